#include "accounting/access/in_list_batches.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "accounting/access/sql_literals.hpp"

namespace vontrel::accounting {

std::vector<std::string> in_list_batches(std::span<const std::int64_t> keys, std::size_t most) {
  std::vector<std::string> lists;
  most = std::max<std::size_t>(most, 1);
  for (std::size_t first = 0; first < keys.size(); first += most) {
    lists.push_back(fmt::format("{}", fmt::join(keys.subspan(first, std::min(most, keys.size() - first)), ",")));
  }
  return lists;
}

std::vector<std::string> in_list_text_batches(std::span<const std::string> texts, std::size_t most) {
  std::vector<std::string> lists;
  most = std::max<std::size_t>(most, 1);
  for (std::size_t first = 0; first < texts.size(); first += most) {
    std::string list;
    for (const std::string& text : texts.subspan(first, std::min(most, texts.size() - first))) {
      if (!list.empty()) list += ',';
      list += sql_quote(text);
    }
    lists.push_back(std::move(list));
  }
  return lists;
}

}  // namespace vontrel::accounting
