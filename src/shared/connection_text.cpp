#include "shared/connection_text.hpp"

#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::shared {

std::string semicolon_list_join(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(';', start);
    const std::string_view item = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    const std::string_view head = trim_start(item);
    if (starts_with_ignore_ascii_case(head, "pwd=")) {
      out += "PWD=***";
    } else if (starts_with_ignore_ascii_case(head, "password=")) {
      out += "PASSWORD=***";
    } else {
      out += item;
    }
    if (end == std::string_view::npos) break;
    out.push_back(';');
    start = end + 1;
  }
  return out;
}

}  // namespace vontrel::shared
