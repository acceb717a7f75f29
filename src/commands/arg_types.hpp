#pragma once
// Decoders of command argument values, with the record layer's detail texts
// ("invalid type: {}, expected {}" and the like).
#include <string>

#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::commands {

Result<std::string> text_arg(const Json& value);
Result<bool> bool_arg(const Json& value);
// Any JSON value, taken unchanged.
Result<Json> json_arg(const Json& value);

}  // namespace vontrel::commands
