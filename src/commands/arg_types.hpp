#pragma once
// Decoders of command argument values, with the record layer's detail texts
// ("invalid type: {}, expected {}" and the like).
#include <cstdint>
#include <string>
#include <vector>

#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::commands {

Result<std::string> text_arg(const Json& value);
Result<bool> bool_arg(const Json& value);
// Any JSON number, as a 64-bit float.
Result<double> f64_arg(const Json& value);
// Whole numbers within the type's range (a fraction or exponent is refused).
Result<std::int64_t> i64_arg(const Json& value);
Result<std::uint64_t> u64_arg(const Json& value);
Result<std::uint32_t> u32_arg(const Json& value);
Result<std::vector<std::string>> text_list_arg(const Json& value);
// An array of numbers 0 to 255.
Result<std::vector<std::uint8_t>> bytes_arg(const Json& value);
// Any JSON value, taken unchanged.
Result<Json> json_arg(const Json& value);

}  // namespace vontrel::commands
