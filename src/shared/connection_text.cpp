/*
 * Walks the text from semicolon to semicolon, masks each item on its own and appends it with its
 * separator, so the number and order of items stay as they were.
 */
#include "shared/connection_text.hpp"

#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::shared {
namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string masked_item(std::string_view item) {
  const std::string_view head = trim_start(item);
  // Tested apart from the scan below because here the leading white space is dropped with the
  // value.
  if (starts_with_ignore_ascii_case(head, "pwd=")) return "PWD=***";
  if (starts_with_ignore_ascii_case(head, "password=")) return "PASSWORD=***";
  for (std::size_t i = 0; i < item.size(); ++i) {
    // A key counts only at the start of a word: "[PWD=x" becomes "[PWD=***", while "mypwd=x" stays
    // whole.
    if (i > 0 && is_word_char(item[i - 1])) continue;
    const std::string_view rest = item.substr(i);
    if (starts_with_ignore_ascii_case(rest, "pwd=")) return std::string(item.substr(0, i)) + "PWD=***";
    if (starts_with_ignore_ascii_case(rest, "password=")) return std::string(item.substr(0, i)) + "PASSWORD=***";
  }
  return std::string(item);
}

}  // namespace

std::string semicolon_list_join(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(';', start);
    const std::string_view item = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    out += masked_item(item);
    if (end == std::string_view::npos) break;
    out.push_back(';');
    start = end + 1;
  }
  return out;
}

}  // namespace vontrel::shared
