#include "shared/state_registry.hpp"

#include <gtest/gtest.h>

namespace vontrel {
namespace {

struct Counter {
  int value = 0;
};
struct Name {
  const char* text = "";
};

TEST(StateRegistry, FindsEachObjectByItsType) {
  StateRegistry registry;
  Counter counter{7};
  EXPECT_EQ(registry.find<Counter>(), nullptr);
  registry.add(counter);
  EXPECT_EQ(registry.find<Name>(), nullptr);
  ASSERT_EQ(registry.find<Counter>(), &counter);
  registry.get<Counter>().value = 9;
  EXPECT_EQ(counter.value, 9);

  Counter other{1};
  registry.add(other);
  EXPECT_EQ(&registry.get<Counter>(), &other);
}

TEST(StateRegistryDeathTest, UnregisteredTypeEndsTheProgram) {
  StateRegistry registry;
  EXPECT_DEATH(registry.get<Name>(), "was never registered");
}

}  // namespace
}  // namespace vontrel
