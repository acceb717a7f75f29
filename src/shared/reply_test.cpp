#include "shared/reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vontrel {
namespace {

struct Answer {
  bool ok;
  std::string text;
};

TEST(Reply, AnswersOnceWhicheverComesFirst) {
  std::vector<Answer> answers;
  {
    Reply reply([&](bool ok, std::string text) { answers.push_back({ok, text}); });
    Reply copy = reply;
    copy.resolve(Json{{"ok", true}, {"n", 1.5}});
    reply.reject("late");
    reply.resolve_json("1");
    EXPECT_TRUE(reply.answered());
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].text, R"({"ok":true,"n":1.5})");
}

TEST(Reply, DroppedCallIsRejected) {
  std::vector<Answer> answers;
  {
    Reply reply([&](bool ok, std::string text) { answers.push_back({ok, text}); });
    Reply copy = reply;
    EXPECT_FALSE(copy.answered());
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].text, "The command ended without an answer");
}

TEST(Reply, AnEmptyReplyAnswersNowhere) {
  Reply reply;
  reply.resolve_json("1");
  reply.reject("no");
  EXPECT_TRUE(reply.answered());
}

}  // namespace
}  // namespace vontrel
