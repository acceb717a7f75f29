#pragma once
// Finding a program by name along the search path, for the few outside
// tools the program runs (the process runner itself never searches).
#include <filesystem>
#include <optional>
#include <string_view>

namespace vontrel::platform {

// The first executable regular file named `name` in the folders of $PATH,
// or in the system's standard program folders when $PATH is unset.
std::optional<std::filesystem::path> program_on_search_path(std::string_view name);
// The same along `search_path` (folders separated by ':', an empty one being
// the working folder), for a caller that holds its own search path.
std::optional<std::filesystem::path> program_in_folders(std::string_view name, std::string_view search_path);

}  // namespace vontrel::platform
