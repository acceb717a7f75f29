#include "testing/environment.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

namespace vontrel::testing {
namespace {

constexpr const char* variable = "VONTREL_TESTING_PROBE";

std::optional<std::string> current() {
  const char* value = ::getenv(variable);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedEnvironment, RestoresTheValueOrTheAbsence) {
  struct Case {
    std::optional<std::string> before;
    std::optional<std::string> inside;
  };
  const Case cases[] = {
      {std::nullopt, "set"}, {std::nullopt, std::nullopt}, {"old", "new"}, {"old", std::nullopt}, {"", "x"},
  };
  for (const auto& c : cases) {
    ::unsetenv(variable);
    if (c.before) ::setenv(variable, c.before->c_str(), 1);
    {
      ScopedEnvironment scope(variable, c.inside);
      EXPECT_EQ(current(), c.inside);
      // A later change within the scope is undone as well.
      scope.set("changed");
      EXPECT_EQ(current(), "changed");
    }
    EXPECT_EQ(current(), c.before) << c.before.value_or("(unset)") << " -> " << c.inside.value_or("(unset)");
  }
  ::unsetenv(variable);
}

// The local hour at 2025-01-01 00:00 UTC, as the C library sees it now.
int local_hour_at_new_year_utc() {
  const std::time_t when = 1735689600;
  std::tm local{};
  ::localtime_r(&when, &local);
  return local.tm_hour;
}

TEST(TimeZoneGuard, ReachesTheCLibraryAndRestoresTheOuterZone) {
  TimeZoneGuard outer("UTC0");
  EXPECT_EQ(local_hour_at_new_year_utc(), 0);
  {
    TimeZoneGuard inner("Asia/Kuala_Lumpur");
    EXPECT_STREQ(::getenv("TZ"), "Asia/Kuala_Lumpur");
    EXPECT_EQ(local_hour_at_new_year_utc(), 8);
  }
  EXPECT_STREQ(::getenv("TZ"), "UTC0");
  EXPECT_EQ(local_hour_at_new_year_utc(), 0);
}

TEST(TimeZoneGuard, AnUnsetZoneIsUnsetAgain) {
  ScopedEnvironment no_zone("TZ", std::nullopt);
  {
    TimeZoneGuard zone("Asia/Kuala_Lumpur");
    EXPECT_EQ(local_hour_at_new_year_utc(), 8);
  }
  EXPECT_EQ(::getenv("TZ"), nullptr);
}

}  // namespace
}  // namespace vontrel::testing
