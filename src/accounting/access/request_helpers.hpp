#pragma once
// Small helpers that request handlers and their bodies share: the "limit"
// argument and JSON values as statement parameters.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/column_value.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting {

// "limit" of a list request: 100 when absent or null, else an integer 0..1000.
Result<std::uint64_t> limit_param(const Json& request);

// The first value of a request that cannot become an SQL literal as it
// is: a text holding a NUL character (the statement text would end there)
// or a number no literal carries (sql_number_literal_fits; an integer
// beyond the signed 64-bit range too). The refusal names the field by its
// path, such as "lines[2].qty": "Field {} holds a NUL character" or "Field
// {} holds a number out of range: {}". Keys themselves are not judged.
Result<void> request_literals_check(const Json& request);

// The same for the members `keys` of a request object that the route reads
// as numbers also when sent as text: a text that reads as a finite number
// (trimmed) no literal carries is refused as that number would be, "Field
// {} holds a number out of range: {}" with the text as sent.
Result<void> request_number_texts_check(const Json& request, std::span<const std::string> keys);

// A JSON scalar as the parameter of its kind; an unsigned number beyond the
// signed 64-bit range becomes a float, an array or object its compact text.
SqlParam json_to_accounting_param(const Json& value);
// The request's "params" array as statement parameters (empty when absent or
// not an array).
std::vector<SqlParam> json_sql_params(const Json& request);

}  // namespace vontrel::accounting
