#pragma once
// Copies the receipt designs of one local database into another database
// file: every design of type Receipt except "Receipt 80mm F&B" updates the
// target's design of the same name, or is added beside the others.
#include <cstdint>
#include <filesystem>

#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

// The number of formats written. The source is only read; the target is
// changed in one transaction (fully, or not at all) and never created.
Result<std::int64_t> receipt_formats_sync(Connection& source, const std::filesystem::path& target);

}  // namespace vontrel::localdb
