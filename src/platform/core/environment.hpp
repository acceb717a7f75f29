#pragma once
// This process's environment variables. Setting or removing one is not safe
// while another thread reads the environment: do it at start-up, before any
// thread starts.
#include <optional>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::platform {

// The value of the variable; none when it is unset (an empty value is a
// value).
std::optional<std::string> environment_variable(std::string_view name);

// Sets the variable, replacing its value; with none, removes it. Errors are
// the system's texts (a name with "=" in it is refused).
Result<void> set_environment_variable(std::string_view name, const std::optional<std::string>& value);

}  // namespace vontrel::platform
