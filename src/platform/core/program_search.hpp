#pragma once
// Finding an outside program by name along PATH, for the programs the user's
// desktop provides (the link opener) rather than the program ships.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vontrel::platform {

// The first executable file called `name` in the folders of PATH; none when
// PATH has none (or is unset).
std::optional<std::filesystem::path> program_on_path(std::string_view name);

}  // namespace vontrel::platform
