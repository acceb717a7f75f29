#include "platform/core/environment.hpp"

#include <gtest/gtest.h>

#include "testing/environment.hpp"

namespace vontrel::platform {
namespace {

using vontrel::testing::ScopedEnvironment;

constexpr const char* variable = "VONTREL_ENVIRONMENT_TEST";

TEST(Environment, SetsReadsAndRemovesAVariable) {
  ScopedEnvironment restore(variable, std::nullopt);
  EXPECT_EQ(environment_variable(variable), std::nullopt);
  ASSERT_TRUE(set_environment_variable(variable, "a value"));
  EXPECT_EQ(environment_variable(variable), "a value");
  // An empty value is a value, not an unset variable.
  ASSERT_TRUE(set_environment_variable(variable, ""));
  EXPECT_EQ(environment_variable(variable), "");
  ASSERT_TRUE(set_environment_variable(variable, std::nullopt));
  EXPECT_EQ(environment_variable(variable), std::nullopt);
}

TEST(Environment, RefusesANameWithAnEqualsSign) {
  auto set = set_environment_variable("VONTREL=BAD", "1");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "Invalid argument");
  EXPECT_EQ(environment_variable("VONTREL"), std::nullopt);
}

}  // namespace
}  // namespace vontrel::platform
