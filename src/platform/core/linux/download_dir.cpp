#include <fmt/format.h>

#include <system_error>

#include "platform/core/paths.hpp"
#include "platform/core/whole_file.hpp"

namespace vontrel::platform {

namespace fs = std::filesystem;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One line's value when it reads <key>="...": quoted, a backslash
// taking the next character as it is, "$HOME" or a leading "$HOME/" for the
// home folder and otherwise an absolute path.
std::optional<fs::path> user_dirs_line_value(std::string_view line, std::string_view key, const fs::path& home) {
  std::size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (line.substr(i, key.size()) != key) return std::nullopt;
  i += key.size();
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i >= line.size() || line[i] != '=') return std::nullopt;
  ++i;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i >= line.size() || line[i] != '"') return std::nullopt;
  ++i;
  std::string value;
  bool closed = false;
  for (; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (line[i] == '"') {
      closed = true;
      break;
    } else {
      value += line[i];
    }
  }
  if (!closed) return std::nullopt;
  if (value == "$HOME") return home;
  if (value.starts_with("$HOME/")) return home / value.substr(6);
  if (!value.starts_with('/')) return std::nullopt;
  return fs::path(value);
}

fs::path user_dirs_file(const fs::path& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path folder = config != nullptr && config[0] == '/' ? fs::path(config) : home / ".config";
  return folder / "user-dirs.dirs";
}

}  // namespace

std::optional<fs::path> user_dirs_value(std::string_view file_text, std::string_view key, const fs::path& home) {
  std::optional<fs::path> found;
  while (!file_text.empty()) {
    const std::size_t end = file_text.find('\n');
    std::string_view line = file_text.substr(0, end);
    file_text = end == std::string_view::npos ? std::string_view{} : file_text.substr(end + 1);
    // The last setting of the name counts, as in the convention's reader.
    if (auto value = user_dirs_line_value(line, key, home)) found = std::move(value);
  }
  return found;
}

std::optional<fs::path> user_dirs_download_dir(std::string_view file_text, const fs::path& home) {
  return user_dirs_value(file_text, "XDG_DOWNLOAD_DIR", home);
}

namespace {

// The user-dirs file's setting of `key`, else <home>/<fallback>.
Result<fs::path> user_dir(std::string_view key, std::string_view fallback) {
  auto home = home_dir();
  if (!home) return home;
  fs::path folder = *home / fallback;
  if (auto text = read_whole_file(user_dirs_file(*home), user_dirs_file_limit)) {
    if (auto configured = user_dirs_value(*text, key, *home)) folder = std::move(*configured);
  }
  return folder;
}

}  // namespace

Result<fs::path> desktop_dir() { return user_dir("XDG_DESKTOP_DIR", "Desktop"); }

Result<fs::path> user_config_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return fs::path(config);
  auto home = home_dir();
  if (!home) return home;
  return *home / ".config";
}

Result<fs::path> autostart_dir() {
  auto config = user_config_dir();
  if (!config) return config;
  return *config / "autostart";
}

Result<fs::path> download_dir() {
  auto found = user_dir("XDG_DOWNLOAD_DIR", "Downloads");
  if (!found) return found;
  fs::path folder = std::move(*found);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec))
    return fail(fmt::format("Cannot create the Downloads folder {}: {}", folder.string(),
                            ec ? ec.message() : "it is not a folder"));
  return folder;
}

}  // namespace vontrel::platform
