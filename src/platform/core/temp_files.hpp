#pragma once
// Private temporary files: in the system's temporary folder, under a name
// that must be new (never an existing file or a planted link), readable by
// the owner only.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/files.hpp"
#include "shared/error.hpp"

namespace vontrel::platform {

// TMPDIR when set, else /tmp.
std::filesystem::path temp_folder();
std::uint64_t current_process_id();

// Creates the file `name` in the temporary folder with the bytes; fails
// when the name exists. A failed write removes what it created.
Result<std::filesystem::path> write_private_temp_file(std::string_view name, std::string_view bytes);

// A new folder in the temporary folder, named `prefix` and six random
// letters and digits, reachable by the owner only. Errors are the system's
// own texts.
Result<std::filesystem::path> create_private_temp_folder(std::string_view prefix);

// Opens (creating when missing, never through a link) a lock file and takes
// an exclusive lock on it without waiting; fails while another open handle
// holds it. Closing the handle releases the lock.
Result<UniqueFd> open_exclusive_lock_file(const std::filesystem::path& path);

}  // namespace vontrel::platform
