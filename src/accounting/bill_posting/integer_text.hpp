#pragma once
// A header text that may hold an integer (IDTYPE, SUBMISSIONTYPE): written
// as an integer when it is one, as NULL when empty, else as the text.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "accounting/access/sql_literals.hpp"

namespace vontrel::accounting::bill_posting {

using IntegerText = std::variant<std::monostate, std::int64_t, std::string>;

// Trimmed: empty gives monostate; an optional sign and decimal digits that
// fit 64 bits give the integer; anything else (a lone sign included) the
// trimmed text.
IntegerText text_i64_parse(std::string_view text);
AccValue integer_text_value(const IntegerText& value);

}  // namespace vontrel::accounting::bill_posting
