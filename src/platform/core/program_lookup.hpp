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

}  // namespace vontrel::platform
