#include "localdb/database_file_names.hpp"

#include <vector>

#include "shared/utf8.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

fs::path database_folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  // A bare root or an empty path has no folder of its own.
  if (parent.empty() || path == path.root_path()) return fs::path(".");
  return parent;
}

fs::path companion_path(const fs::path& path, std::string_view suffix) {
  std::string text = path.native();
  text.append(suffix);
  return fs::path(std::move(text));
}

std::string path_text(const fs::path& path) { return shared::utf8_lossy(path.native()); }

namespace {

// Path components as the comparison sees them: repeated separators, a
// trailing separator and "." after the first component make no difference.
std::vector<std::string> path_components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty()) continue;
    if (text == "." && !parts.empty()) continue;
    parts.push_back(text);
  }
  return parts;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

}  // namespace vontrel::localdb
