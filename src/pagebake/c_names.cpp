/*
 * Turns paths and other texts into pieces of C source: identifiers, array names and string literal
 * contents.
 */
#include "pagebake/c_names.hpp"

namespace vontrel::pagebake {
namespace {

constexpr std::size_t kNameSource = 32;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string c_name_make(std::string_view text, std::uint32_t number, NameCase mode) {
  std::string out;
  // The cut counts source characters, so the number comes on top; substr accepts shorter and empty
  // texts.
  for (char c : text.substr(0, kNameSource)) {
    if (is_ascii_alpha(c)) {
      if (mode == NameCase::upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (mode == NameCase::lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      out += c;
    } else if (is_ascii_digit(c)) {
      out += c;
    } else {
      out += '_';
    }
  }
  if (number != 0) out += std::to_string(number);
  return out;
}

std::string array_name_make(std::string_view path, std::uint32_t index) {
  std::string out;
  for (char c : path.substr(0, kNameSource)) {
    // Works byte by byte, so a two-byte UTF-8 letter gives "__".
    out += (is_ascii_alpha(c) || is_ascii_digit(c) || c == '_') ? c : '_';
  }
  out += std::to_string(index);
  return out;
}

std::string c_string_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The backslash goes in front and the character itself still follows: a\b becomes a\\b.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace vontrel::pagebake
