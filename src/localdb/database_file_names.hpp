#pragma once
// The names around a database file: its folder, its companions' names and
// its path as text. They read no file and call nothing of the program.
#include <filesystem>
#include <string>
#include <string_view>

namespace vontrel::localdb {

// The parent folder, "." when the path has none.
std::filesystem::path database_folder_of(const std::filesystem::path& path);

// The path text immediately followed by the suffix ("-wal", "-journal", ...).
std::filesystem::path companion_path(const std::filesystem::path& path, std::string_view suffix);

// The path as text for replies: bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Exact comparison, component by component (no case folding: the file
// system here is case-sensitive).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vontrel::localdb
