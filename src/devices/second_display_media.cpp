/*
 * Lists the media files of a folder and opens one of them for sending. Listing and opening share
 * the same tests of extension and location. To open, the requested path is cut down to its last
 * name, joined to the folder, checked, opened and then checked again on the open file.
 */
#include "devices/second_display_media.hpp"

#include <nlohmann/json.hpp>

#include "shared/utf8.hpp"
#include "shell/second_display_rules.hpp"

namespace vontrel::devices {

namespace fs = std::filesystem;

namespace {

// A regular file whose real path lies directly inside `folder`: a link
// that leads out of the folder does not count.
bool is_plain_file_in(const fs::path& folder, const fs::path& path) {
  // The status follows links, so a link counts as what it points to. Both paths are then resolved,
  // which lets a folder that is itself reached through a link still match its own files.
  std::error_code ec;
  auto own = fs::status(path, ec);
  if (ec || !fs::is_regular_file(own)) return false;
  fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return false;
  fs::path real_file = fs::canonical(path, ec);
  if (ec) return false;
  return real_file.parent_path() == real_folder;
}

}  // namespace

Json second_display_media_list(std::string_view folder) {
  Json files = Json::array();
  fs::path dir{std::string(folder)};
  std::error_code ec;
  if (!folder.empty() && fs::is_directory(dir, ec)) {
    fs::directory_iterator entries(dir, ec);
    if (!ec) {
      // An error while stepping ends the listing, and the entries found so far are kept.
      for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        // JSON text must be UTF-8, and the library throws by default when it writes out a string
        // that is not.
        if (!shared::utf8_is_valid(name) || !shell::is_supported_media_file(name)) continue;
        if (!is_plain_file_in(dir, it->path())) continue;
        Json entry = Json::object();
        entry["name"] = name;
        entry["type"] = std::string(shell::media_kind_of_path(name));
        files.push_back(std::move(entry));
      }
    }
  }
  Json reply = Json::object();
  reply["files"] = std::move(files);
  return reply;
}

std::optional<std::string> last_path_component(std::string_view file) {
  std::optional<std::string> last;
  std::size_t start = 0;
  // After a trailing separator `start` equals the size, which gives one empty part that is
  // ignored. A ".." clears the name without bringing back the one before it: "../a.png" gives
  // "a.png", but "a/b/.." gives none.
  while (start <= file.size()) {
    std::size_t end = file.find_first_of("\\/", start);
    std::string_view part = file.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..")
      last.reset();
    else if (!part.empty() && part != ".")
      last = std::string(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A drive ("C:") is no name.
  if (last && last->size() == 2 && last->back() == ':') last.reset();
  return last;
}

std::variant<MediaFile, MediaRefusal> second_display_media_file(std::string_view folder, std::string_view file) {
  auto name = last_path_component(file);
  if (!name) return MediaRefusal{400};
  fs::path dir{std::string(folder)};
  fs::path path = dir / *name;
  auto type = shell::media_content_type(*name);
  if (!type || !is_plain_file_in(dir, path)) return MediaRefusal{404};
  auto opened = platform::open_for_reading(path);
  if (!opened) return MediaRefusal{404};
  // Asked of the open descriptor and not of the path, so kind and size belong to the file that
  // will be sent, even if the name was replaced in between.
  auto status = platform::open_file_status(opened->get());
  if (!status || status->kind != platform::FileStatus::Kind::regular) return MediaRefusal{404};
  return MediaFile{std::string(*type), std::move(*opened), status->size};
}

}  // namespace vontrel::devices
