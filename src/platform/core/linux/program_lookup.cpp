#include "platform/core/program_lookup.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace vontrel::platform {

std::optional<std::filesystem::path> program_on_search_path(std::string_view name) {
  const char* variable = std::getenv("PATH");
  return program_in_folders(name, variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
}

std::optional<std::filesystem::path> program_in_folders(std::string_view name, std::string_view search_path) {
  std::string_view rest = search_path;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : std::string(folder)) / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace vontrel::platform
