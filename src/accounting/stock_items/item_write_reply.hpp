#pragma once
// What the stock item writes share: their small JSON answers and the way
// they read a number from a request.
#include <cstdint>
#include <optional>
#include <string_view>

#include "shared/json.hpp"

namespace vontrel::accounting::stock_items {

// {"status": <integer>, "error_message": <text>}, the keys in this order.
Json item_write_reply(std::int64_t status, std::string_view error_message);

// {"status": "error", "error_message": <text>}: a write that changed no row.
Json item_write_refusal(std::string_view error_message);

// A number of a write request: a JSON number as it is, a text trimmed and
// read as a decimal float; a text that is no number, any other value and an
// absent key give none.
std::optional<double> request_number(const Json& body, std::string_view key);

// The number as a value to bind: infinities and NaN (the texts "inf" and
// "nan" read as numbers) go in as null.
Json finite_or_null(double value);

}  // namespace vontrel::accounting::stock_items
