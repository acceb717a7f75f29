#pragma once
// %XX escapes of a URL or a form undone (either case of hex digit). The
// readers differ in what a "+" is and in what they make of a "%" without two
// hex digits or an escape of a NUL byte; each names its choice. Whether the
// bytes must be UTF-8 is the caller's.
#include <optional>
#include <string>
#include <string_view>

namespace vontrel::shared {

struct PercentDecoding {
  // "+" is a blank (application/x-www-form-urlencoded); else it stays "+".
  bool plus_is_blank = false;
  // A "%" without two hex digits after it makes the text unreadable (no
  // result); else it stays as written.
  bool stray_percent_refused = false;
  // "%00" makes the text unreadable; else it is the NUL byte.
  bool nul_refused = false;
};

// The bytes, or none when the text holds what `how` refuses.
std::optional<std::string> percent_decode(std::string_view text, PercentDecoding how);

}  // namespace vontrel::shared
