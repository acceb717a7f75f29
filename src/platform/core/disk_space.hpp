#pragma once
// Free space of the file system that holds a folder.
#include <cstdint>
#include <filesystem>

#include "shared/error.hpp"

namespace vontrel::platform {

// Bytes this user may still write there (the reserve kept for the
// administrator does not count). The error is the system's own text.
Result<std::uint64_t> free_disk_space(const std::filesystem::path& folder);

}  // namespace vontrel::platform
