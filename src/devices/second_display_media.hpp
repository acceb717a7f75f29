#pragma once
// The welcome media of the second display's slideshow: the media files of
// a folder and one of them by name. Only regular files that lie directly in
// the folder and carry one of the media extensions are listed or served.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/core/files.hpp"
#include "shared/json.hpp"

namespace vontrel::devices {

// {"files": [{"name", "type"}, ...]} in the listing's order; an unusable
// folder lists as empty.
Json second_display_media_list(std::string_view folder);

// The file open for reading, with its size taken when it was opened.
struct MediaFile {
  std::string content_type;
  platform::UniqueFd file;
  std::uint64_t size = 0;
};

// 400: `file` has no last component ("", ending in "..", a bare root).
// 404: anything else that keeps the file from being served.
struct MediaRefusal {
  unsigned status = 404;
};

// The file named by the last component of `file` (either separator) inside
// `folder`, opened. A name that is a link, or whose real path leaves the
// folder, is refused, and so is a file that cannot be opened or described.
std::variant<MediaFile, MediaRefusal> second_display_media_file(std::string_view folder, std::string_view file);

// The last named component of a path with "\" or "/" as separators and "."
// components ignored; none when there is none.
std::optional<std::string> last_path_component(std::string_view file);

}  // namespace vontrel::devices
