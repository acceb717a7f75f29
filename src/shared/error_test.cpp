/*
 * Checks that a Result holds either its value or the failure's exact text, using a halving
 * function that refuses odd numbers.
 */
#include "shared/error.hpp"

#include <gtest/gtest.h>

namespace vontrel {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return fail("odd number");
  return n / 2;
}

TEST(ErrorTest, ResultCarriesValueOrText) {
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().message, "odd number");
}

}  // namespace
}  // namespace vontrel
