#pragma once
// Environment variables and the time zone changed for one scope and put back
// as they were afterwards, also when the test fails halfway.
#include <optional>
#include <string>

namespace vontrel::testing {

class ScopedEnvironment {
 public:
  // Sets the variable; none removes it.
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  // Restores the value (or the absence) the variable had before.
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // Changes the variable again within the scope; none removes it.
  void set(const std::optional<std::string>& value);

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// The C library reads TZ only in tzset, so a change of the variable alone
// leaves localtime and mktime in the old zone: this guard sets both, and
// restores both.
class TimeZoneGuard {
 public:
  // An Olson name ("Asia/Kuala_Lumpur") or a POSIX rule ("UTC0").
  explicit TimeZoneGuard(const std::string& zone);
  ~TimeZoneGuard();
  TimeZoneGuard(const TimeZoneGuard&) = delete;
  TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

 private:
  std::optional<ScopedEnvironment> variable_;
};

}  // namespace vontrel::testing
