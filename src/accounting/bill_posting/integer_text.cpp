/*
 * Sorts a header text into empty, integer or other text, and turns that choice into the matching
 * database value.
 */
#include "accounting/bill_posting/integer_text.hpp"

#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::bill_posting {

IntegerText text_i64_parse(std::string_view text) {
  const std::string_view trimmed = shared::trim(text);
  if (trimmed.empty()) return std::monostate{};
  // The integer keeps no leading zeros: 0042 is written as 42, while 42A stays text.
  if (auto value = shared::parse_i64_text(trimmed)) return *value;
  return std::string(trimmed);
}

AccValue integer_text_value(const IntegerText& value) {
  if (const std::int64_t* integer = std::get_if<std::int64_t>(&value)) return AccValue::Int(*integer);
  if (const std::string* text = std::get_if<std::string>(&value)) return AccValue::Text(*text);
  return AccValue::Null();
}

}  // namespace vontrel::accounting::bill_posting
