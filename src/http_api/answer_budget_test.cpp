#include "http_api/answer_budget.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>

namespace vontrel::http_api {
namespace {

// Growing an answer's text needs its old room and its new one at once; the
// budget holds both while the text moves and the new room afterwards.
TEST(AnswerRoom, GrowthHoldsBothRoomsWhileTheTextMoves) {
  struct Case {
    const char* name;
    std::size_t budget;
    std::size_t announced;
    bool made;
  } cases[] = {
      // A head of 10 bytes, a text whose room of 1000 is full.
      {"doubling: old and new room fit exactly", 10 + 1000 + 2000, 0, true},
      {"doubling: one byte short of both rooms", 10 + 1000 + 2000 - 1, 0, false},
      {"announced length: both rooms fit exactly", 10 + 1000 + 5000, 5000, true},
      {"announced length: one byte short", 10 + 1000 + 5000 - 1, 5000, false},
  };
  for (const Case& c : cases) {
    AnswerBudget budget(c.budget);
    AnswerBytes bytes(budget);
    std::string text;
    text.reserve(1000);
    text.assign(text.capacity(), 'x');
    const std::size_t room = text.capacity();
    ASSERT_EQ(room, 1000u);
    ASSERT_TRUE(bytes.hold(10 + room)) << c.name;
    const bool made = answer_room_make(text, 1, c.announced, 1 << 20, 10, bytes);
    EXPECT_EQ(made, c.made) << c.name;
    const std::size_t expected_held = c.made ? 10 + text.capacity() : 10 + room;
    EXPECT_EQ(bytes.held(), expected_held) << c.name;
    EXPECT_EQ(budget.in_flight(), expected_held) << c.name;
    if (c.made) {
      EXPECT_EQ(text.capacity(), c.announced ? c.announced : 2 * room) << c.name;
    } else {
      EXPECT_EQ(text.capacity(), room) << c.name;
    }
    bytes.release();
    EXPECT_EQ(budget.in_flight(), 0u) << c.name;
  }
}

// The bytes belong to one text and move with it: a copy would hold nothing
// while its text is held.
static_assert(!std::is_copy_constructible_v<AnswerBytes> && !std::is_copy_assignable_v<AnswerBytes>);
static_assert(std::is_nothrow_move_constructible_v<AnswerBytes> && std::is_nothrow_move_assignable_v<AnswerBytes>);

// A text read in place keeps its bytes held for as long as someone holds the
// text: the answer while it lives, or the caller when the text is refused
// and stays with it (for its message or log).
TEST(AnswerReadInPlace, ATextsBytesStayHeldWhileItIsHeld) {
  AnswerBudget budget(1000);
  {
    AnswerBytes bytes(budget);
    ASSERT_TRUE(bytes.hold(100));
    std::string text = "not json";
    auto answer = answer_read_in_place(std::move(text), std::move(bytes));
    ASSERT_FALSE(answer);
    EXPECT_EQ(text, "not json");
    EXPECT_EQ(bytes.held(), 100u);
    EXPECT_EQ(budget.in_flight(), 100u);
  }
  EXPECT_EQ(budget.in_flight(), 0u);

  std::optional<records::JsonAnswer> kept;
  {
    AnswerBytes bytes(budget);
    ASSERT_TRUE(bytes.hold(100));
    auto answer = answer_read_in_place(std::string(R"({"a":1})"), std::move(bytes));
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(bytes.held(), 0u);
    kept.emplace(std::move(*answer));
  }
  EXPECT_EQ(budget.in_flight(), 100u);
  EXPECT_EQ(kept->root()["a"].text(), "1");
  kept.reset();
  EXPECT_EQ(budget.in_flight(), 0u);
}

}  // namespace
}  // namespace vontrel::http_api
