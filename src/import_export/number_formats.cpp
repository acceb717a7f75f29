/*
 * Decides from a number format alone whether a cell holds a plain number, a date-time or a
 * duration. One function compares a built-in id with fixed ranges, the other scans a custom code
 * character by character; they share no state. Whatever they do not recognise counts as a plain
 * number.
 */
#include "import_export/number_formats.hpp"

#include <charconv>

namespace vontrel::import_export {

NumberFormatKind builtin_number_format_kind(std::string_view format_id) {
  unsigned id = 0;
  const auto [end, error] = std::from_chars(format_id.data(), format_id.data() + format_id.size(), id);
  // The whole text must be one unsigned number: an empty id, "14x" or a value that overflows gives
  // a plain number.
  if (error != std::errc() || end != format_id.data() + format_id.size()) return NumberFormatKind::number;
  if (id == 46) return NumberFormatKind::duration;  // [h]:mm:ss
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 47 || (id >= 50 && id <= 58))
    return NumberFormatKind::date_time;
  return NumberFormatKind::number;
}

NumberFormatKind format_code_kind(std::string_view format_code) {
  bool date_letter = false;
  for (std::size_t i = 0; i < format_code.size(); ++i) {
    const char c = format_code[i];
    if (c == '"') {
      const auto close = format_code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const auto close = format_code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      const std::string_view inside = format_code.substr(i + 1, close - i - 1);
      bool elapsed = !inside.empty();
      for (char e : inside)
        if (e != 'h' && e != 'H' && e != 'm' && e != 'M' && e != 's' && e != 'S') elapsed = false;
      // [h]:mm is a duration at once, whatever came before it, while [Red] is skipped whole so
      // that its d does not count as a day.
      if (elapsed) return NumberFormatKind::duration;
      i = close;
    } else if (c == ';') {
      break;  // the first section decides
    } else {
      switch (c) {
        case 'd':
        case 'D':
        case 'm':
        case 'M':
        case 'y':
        case 'Y':
        case 'h':
        case 'H':
        case 's':
        case 'S':
          date_letter = true;
          break;
        default:
          break;
      }
    }
  }
  return date_letter ? NumberFormatKind::date_time : NumberFormatKind::number;
}

}  // namespace vontrel::import_export
