#pragma once
// Windows path rules as plain text: the product's home platform writes
// database folders as drive paths, UNC shares or extended-length paths. These
// functions never touch a file system.
#include <string>
#include <string_view>

namespace vontrel::platform::windows_path {

// "\\?\" and "\\?\UNC\".
inline constexpr std::string_view verbatim_prefix = "\\\\?\\";
inline constexpr std::string_view verbatim_unc_prefix = "\\\\?\\UNC\\";

bool is_separator(char c);
// A drive letter with a separator (C:\x), a UNC path (\\server\share) or a
// path with the extended-length prefix.
bool is_absolute(std::string_view path);
// Begins with a separator but names no drive or server (\data).
bool has_root_without_prefix(std::string_view path);
// Second character ":" but not absolute (C:data).
bool is_drive_relative(std::string_view path);
// base joined with a relative path, with one backslash between them.
std::string join(std::string_view base, std::string_view relative);
// "\\?\UNC\server\share" → "\\server\share"; "\\?\C:\x" → "C:\x"; else
// unchanged.
std::string strip_verbatim_prefix(std::string_view path);

}  // namespace vontrel::platform::windows_path
