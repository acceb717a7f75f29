#include "shared/white_space.hpp"

#include "shared/utf8.hpp"

namespace vontrel::shared {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    const Utf8Step step = utf8_step(text);
    if (!step.valid || !is_white_space(step.scalar)) break;
    text.remove_prefix(step.length);
  }
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    // The last scalar starts at the last byte that is not a continuation
    // byte (at most four back); it counts only when it is well formed and
    // ends exactly at the end of the text.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Utf8Step step = utf8_step(text.substr(start));
    if (!step.valid || start + step.length != text.size() || !is_white_space(step.scalar)) break;
    text.remove_suffix(step.length);
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace vontrel::shared
