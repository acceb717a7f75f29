/*
 * Holds an environment variable at a value for one scope and then restores the earlier one; the
 * time zone guard does this for TZ.
 */
#include "testing/environment.hpp"

#include <ctime>

#include "platform/core/environment.hpp"

namespace vontrel::testing {

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Has to be read before set() overwrites it.
  previous_ = platform::environment_variable(name_);
  set(value);
}

ScopedEnvironment::~ScopedEnvironment() { set(previous_); }

void ScopedEnvironment::set(const std::optional<std::string>& value) {
  (void)platform::set_environment_variable(name_, value);
}

TimeZoneGuard::TimeZoneGuard(const std::string& zone) {
  // Set before tzset, which takes the zone from TZ.
  variable_.emplace("TZ", zone);
  ::tzset();
}

TimeZoneGuard::~TimeZoneGuard() {
  // The old value goes back before tzset reads it.
  variable_.reset();
  ::tzset();
}

}  // namespace vontrel::testing
