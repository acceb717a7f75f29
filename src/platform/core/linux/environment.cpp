#include "platform/core/environment.hpp"

#include <cerrno>
#include <cstdlib>

#include "platform/core/files.hpp"

namespace vontrel::platform {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<void> set_environment_variable(std::string_view name, const std::optional<std::string>& value) {
  const std::string key(name);
  const int done = value ? ::setenv(key.c_str(), value->c_str(), 1) : ::unsetenv(key.c_str());
  if (done != 0) return fail(system_error_text(errno));
  return {};
}

}  // namespace vontrel::platform
