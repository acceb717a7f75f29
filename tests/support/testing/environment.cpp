#include "testing/environment.hpp"

#include <stdlib.h>

#include <ctime>

namespace vontrel::testing {

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* old = ::getenv(name_.c_str())) previous_ = old;
  set(value);
}

ScopedEnvironment::~ScopedEnvironment() { set(previous_); }

void ScopedEnvironment::set(const std::optional<std::string>& value) {
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

TimeZoneGuard::TimeZoneGuard(const std::string& zone) {
  variable_.emplace("TZ", zone);
  ::tzset();
}

TimeZoneGuard::~TimeZoneGuard() {
  // The old value goes back before tzset reads it.
  variable_.reset();
  ::tzset();
}

}  // namespace vontrel::testing
