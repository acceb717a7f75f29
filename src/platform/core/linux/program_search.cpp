#include "platform/core/program_search.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vontrel::platform {

std::optional<std::filesystem::path> program_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view folders(path);
  while (true) {
    const auto end = folders.find(':');
    const std::string_view folder = folders.substr(0, end);
    // An empty entry is not the working folder here: only named folders count.
    if (!folder.empty()) {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code ignored;
      if (std::filesystem::is_regular_file(candidate, ignored) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (end == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(end + 1);
  }
}

}  // namespace vontrel::platform
