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

// A value with bytes goes to the answer sink as it is read; a reply without
// one gets the same text whole; a rejection still goes to the plain sink.
TEST(Reply, AValueWithBytesReachesTheAnswerSinkUnwritten) {
  const std::string expected = R"({"ok":true,"data":[0,255]})";
  std::vector<Answer> plain;
  std::vector<std::string> streamed;
  Reply streaming(
      [&](bool ok, std::string text) {
        plain.push_back({ok, text});
      },
      [&](shared::AnswerText answer) { streamed.push_back(std::move(answer).whole()); });
  streaming.resolve(Json{{"ok", true}, {"data", Json::binary({0, 255})}});
  streaming.reject("late");
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(streamed, std::vector<std::string>{expected});

  Reply whole([&](bool ok, std::string text) { plain.push_back({ok, text}); });
  whole.resolve(Json{{"ok", true}, {"data", Json::binary({0, 255})}});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_TRUE(plain[0].ok);
  EXPECT_EQ(plain[0].text, expected);

  Reply refused(
      [&](bool ok, std::string text) {
        plain.push_back({ok, text});
      },
      [&](shared::AnswerText answer) { streamed.push_back(std::move(answer).whole()); });
  refused.reject("no");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_FALSE(plain[1].ok);
  EXPECT_EQ(streamed.size(), 1u);
}

}  // namespace
}  // namespace vontrel
