#include "accounting/access/connection.hpp"

#include <fmt/format.h>

#include <cctype>
#include <string>
#include <vector>

#include "accounting/access/native_connection.hpp"
#include "shared/ascii.hpp"
#include "shared/utf8.hpp"

namespace vontrel::accounting {
namespace {

// Describes the first invalid sequence the way readers of the message know
// it from other tools: "invalid utf-8 sequence of 1 bytes from index 3".
std::string utf8_failure(std::string_view bytes) {
  std::size_t index = 0;
  while (index < bytes.size()) {
    const shared::Utf8Step step = shared::utf8_step(bytes.substr(index));
    if (!step.valid) {
      // A valid start whose sequence the text cuts short is "incomplete".
      const unsigned char lead = static_cast<unsigned char>(bytes[index]);
      const std::size_t needed = lead >= 0xF5 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
      if (needed > 0 && index + step.length == bytes.size() && bytes.size() - index < needed) {
        return fmt::format("incomplete utf-8 byte sequence from index {}", index);
      }
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", step.length, index);
    }
    index += step.length;
  }
  return {};
}

bool is_version_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

namespace native_client {

Result<void> check_text(std::string_view bytes) {
  if (!shared::utf8_is_valid(bytes)) {
    return fail(fmt::format("error: Found column with an invalid UTF-8 string: {}", utf8_failure(bytes)));
  }
  return {};
}

Result<std::string> checked_text(std::string bytes) {
  if (auto checked = check_text(bytes); !checked) return std::unexpected(checked.error());
  return bytes;
}

}  // namespace native_client

std::string ods_version_rewrite(std::string_view text) {
  if (shared::ascii_lower(text).find("unsupported on-disk structure") == std::string::npos) {
    return std::string(text);
  }
  // Pieces: a word with the one white-space character that ends it.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::isspace(static_cast<unsigned char>(text[i])) != 0) {
      pieces.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));

  std::string out;
  std::string_view previous_word;
  for (std::string_view piece : pieces) {
    std::string_view word = piece;
    while (!word.empty() && std::isspace(static_cast<unsigned char>(word.back())) != 0) word.remove_suffix(1);
    const bool after_keyword = shared::eq_ignore_ascii_case(previous_word, "support") ||
                               shared::eq_ignore_ascii_case(previous_word, "found");
    std::string replaced(piece);
    if (after_keyword) {
      std::size_t run = 0;
      while (run < piece.size() && is_version_char(piece[run])) ++run;
      const std::string_view number = piece.substr(0, run);
      const char* product = nullptr;
      if (number == "12.0") product = "Firebird 3.0";
      // Firebird 4.0 writes on-disk structure 13.0 and 5.0 writes 13.1: a
      // 13.0 file named as 5.0's would send the technician to a server that
      // is not the one that wrote it.
      if (number == "13.0") product = "Firebird 4.0";
      if (number == "13.1") product = "Firebird 5.0";
      if (product != nullptr) replaced = std::string(product) + std::string(piece.substr(run));
    }
    out += replaced;
    if (!word.empty()) previous_word = word;
  }
  return out;
}

}  // namespace vontrel::accounting
