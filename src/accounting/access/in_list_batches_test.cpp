#include "accounting/access/in_list_batches.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace vontrel::accounting {
namespace {

std::vector<std::int64_t> keys_from_one(std::size_t count) {
  std::vector<std::int64_t> keys(count);
  std::iota(keys.begin(), keys.end(), 1);
  return keys;
}

// How many keys each list holds, and the first and last key of the last
// list: every key once, in order.
TEST(InListBatches, EveryKeyOnceInOrderInListsOfAtMostTheLimit) {
  struct Case {
    std::size_t keys;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {0, {}}, {1, {1}}, {999, {999}}, {1000, {1000}}, {1001, {1000, 1}}, {2000, {1000, 1000}}, {2001, {1000, 1000, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const std::vector<std::int64_t> keys = keys_from_one(c.keys);
    const std::vector<std::string> lists = in_list_batches(keys);
    ASSERT_EQ(lists.size(), c.sizes.size());
    std::vector<std::string> expected;
    std::size_t next = 0;
    for (std::size_t size : c.sizes) {
      std::string list;
      for (std::size_t i = 0; i < size; ++i) list += (i ? "," : "") + std::to_string(keys[next++]);
      expected.push_back(list);
    }
    EXPECT_EQ(lists, expected);
  }
}

TEST(InListBatches, NegativeKeysAndASmallerLimit) {
  const std::vector<std::int64_t> keys = {-3, 0, 7, 9223372036854775807, -9223372036854775807 - 1};
  EXPECT_EQ(in_list_batches(keys, 2),
            (std::vector<std::string>{"-3,0", "7,9223372036854775807", "-9223372036854775808"}));
  EXPECT_EQ(in_list_batches(keys, 5), (std::vector<std::string>{"-3,0,7,9223372036854775807,-9223372036854775808"}));
  // A limit of 0 would never end: it is taken as 1.
  EXPECT_EQ(in_list_batches(std::vector<std::int64_t>{4, 5}, 0), (std::vector<std::string>{"4", "5"}));
}

// Texts are quoted as literals, a quote inside doubled, and cut at the limit
// exactly as keys are.
TEST(InListBatches, TextsAreQuotedLiteralsInListsOfAtMostTheLimit) {
  const std::vector<std::string> texts = {"CS-1", "CS-1-2", "O'BRIEN", ""};
  EXPECT_EQ(in_list_text_batches(texts), (std::vector<std::string>{"'CS-1','CS-1-2','O''BRIEN',''"}));
  EXPECT_EQ(in_list_text_batches(texts, 3), (std::vector<std::string>{"'CS-1','CS-1-2','O''BRIEN'", "''"}));
  EXPECT_EQ(in_list_text_batches(std::vector<std::string>{}), std::vector<std::string>{});
  EXPECT_EQ(in_list_text_batches(std::vector<std::string>{"A", "B"}, 0), (std::vector<std::string>{"'A'", "'B'"}));
  const std::vector<std::string> many(1001, "X");
  const std::vector<std::string> lists = in_list_text_batches(many);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[1], "'X'");
  EXPECT_EQ(std::count(lists[0].begin(), lists[0].end(), ','), 999);
}

}  // namespace
}  // namespace vontrel::accounting
