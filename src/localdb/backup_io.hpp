#pragma once
// Small file helpers of the backup, restore and recovery code: file
// descriptors, whole writes and flushes (from the platform core) and the
// clocks their file names use.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/core/files.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

// The file primitives live in the platform core; these names keep the
// backup code's spelling.
using platform::create_new_file;
using platform::create_new_owner_only_file;
using platform::create_or_truncate;
using platform::create_or_truncate_owner_only;
using platform::link_file;
using platform::open_for_reading;
using platform::read_full;
using platform::read_some;
using platform::sync_file;
using platform::sync_folder;
using platform::system_error_text;
using platform::UniqueFd;
using platform::write_all;

// Nanoseconds since 1970-01-01 UTC; 0 before 1970.
std::int64_t unix_time_nanos();
std::int64_t unix_time_millis();
std::int64_t unix_time_seconds();
// The local date and time now in a strftime format (at most 63 characters
// of output).
std::string local_date_text(const char* format);
// The same for a time in nanoseconds since 1970-01-01 UTC.
std::string local_time_text(std::int64_t unix_ns, const char* format);

}  // namespace vontrel::localdb
