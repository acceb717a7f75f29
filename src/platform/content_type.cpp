/*
 * Looks up a path's content type by its extension in a fixed table, ignoring case, with a generic
 * binary type as the fallback.
 */
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "platform/shell.hpp"

namespace vontrel::platform {

std::string content_type_for_path(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".ini", "text/plain; charset=utf-8"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".sqlite", "application/vnd.sqlite3"},
      {".wasm", "application/wasm"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
  };
  auto slash = path.rfind('/');
  // Dots in folder names must not count: "/dir.v2/file" is cut to "file", which has no extension.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // The last dot is kept because the table's suffixes include it, so "app.min.js" gives ".js".
    std::string ext(name.substr(dot));
    // The suffixes are lower case. Taking unsigned char keeps bytes above 127 from reaching
    // tolower as negative values, which is undefined.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Whole extensions are compared, so ".htm" cannot match ".html" and the table's order is free.
    for (const auto& [suffix, type] : types)
      if (ext == suffix) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace vontrel::platform
