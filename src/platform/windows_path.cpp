#include "platform/windows_path.hpp"

namespace vontrel::platform::windows_path {

namespace {

bool is_drive_letter_prefix(std::string_view p) {
  return p.size() >= 2 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}

// "\\server\share" style: two separators and then a server name.
bool is_unc(std::string_view p) {
  return p.size() > 2 && is_separator(p[0]) && is_separator(p[1]) && !is_separator(p[2]);
}

}  // namespace

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_absolute(std::string_view p) {
  if (p.starts_with(verbatim_prefix)) return true;
  if (p.starts_with("\\\\.\\")) return true;  // device namespace
  if (is_unc(p)) return true;
  return is_drive_letter_prefix(p) && p.size() >= 3 && is_separator(p[2]);
}

bool has_root_without_prefix(std::string_view p) { return !p.empty() && is_separator(p[0]) && !is_absolute(p); }

bool is_drive_relative(std::string_view p) { return p.size() >= 2 && p[1] == ':' && !is_absolute(p); }

std::string join(std::string_view base, std::string_view relative) {
  std::string out(base);
  if (!out.empty() && !is_separator(out.back()) && !(out.size() == 2 && out[1] == ':')) out += '\\';
  out += relative;
  return out;
}

std::string strip_verbatim_prefix(std::string_view p) {
  if (p.starts_with(verbatim_unc_prefix)) return "\\\\" + std::string(p.substr(verbatim_unc_prefix.size()));
  if (p.starts_with(verbatim_prefix)) return std::string(p.substr(verbatim_prefix.size()));
  return std::string(p);
}

}  // namespace vontrel::platform::windows_path
