#include "shared/text_tests.hpp"

#include <string>

#include "shared/ascii.hpp"

namespace vontrel::shared {

bool is_iso_date_text(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool separator = i == 4 || i == 7;
    if (separator ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

bool unique_value_insert(std::string_view error_text, std::string_view index_name) {
  const std::string text = ascii_lower(error_text);
  return text.find("attempt to store duplicate value") != std::string::npos &&
         text.find("unique index") != std::string::npos && text.find(ascii_lower(index_name)) != std::string::npos;
}

}  // namespace vontrel::shared
