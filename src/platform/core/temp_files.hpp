#pragma once
// Private temporary files: in the system's temporary folder, under a name
// that must be new (never an existing file or a planted link), readable by
// the owner only.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::platform {

// TMPDIR when set, else /tmp.
std::filesystem::path temp_folder();
std::uint64_t current_process_id();

// Creates the file `name` in the temporary folder with the bytes; fails
// when the name exists. A failed write removes what it created.
Result<std::filesystem::path> write_private_temp_file(std::string_view name, std::string_view bytes);

}  // namespace vontrel::platform
