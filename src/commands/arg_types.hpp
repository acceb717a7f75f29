#pragma once
// Decoders of command argument values, with the record layer's detail texts
// ("invalid type: {}, expected {}" and the like).
#include <string>
#include <vector>

#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::commands {

Result<std::string> text_arg(const Json& value);
Result<bool> bool_arg(const Json& value);
// Any JSON number, as a 64-bit float.
Result<double> number_arg(const Json& value);
Result<std::vector<std::string>> text_list_arg(const Json& value);

}  // namespace vontrel::commands
