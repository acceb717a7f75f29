/*
 * Checks that a reply reaches its callback once, whether it is answered repeatedly or dropped, and
 * that paths map to the expected content types. The reply tests collect what the callback receives
 * in a vector that outlives the reply's scope.
 */
#include "platform/bridge.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/shell.hpp"

namespace vontrel::platform {
namespace {

struct Answer {
  bool ok;
  std::string text;
};

TEST(Reply, AnswersOnceWhicheverComesFirst) {
  std::vector<Answer> answers;
  {
    Reply reply([&](bool ok, std::string text) { answers.push_back({ok, text}); });
    // Both copies share one answer, so resolving this one makes the original's later calls do
    // nothing.
    Reply copy = reply;
    copy.resolve_json("{\"ok\":true}");
    reply.reject("late");
    reply.resolve_json("1");
    EXPECT_TRUE(reply.answered());
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].text, "{\"ok\":true}");
}

TEST(Reply, DroppedCallIsRejected) {
  std::vector<Answer> answers;
  { Reply reply([&](bool ok, std::string text) { answers.push_back({ok, text}); }); }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].text, "The command ended without an answer");
}

TEST(ContentType, FollowsTheExtension) {
  // "app.CSS" needs a match that ignores case, and the only dot in "/dir.v2/file" belongs to a
  // folder.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/_app/immutable/chunks/BIHI7g3E.js", "text/javascript; charset=utf-8"},
      {"/_app/immutable/assets/app.CSS", "text/css; charset=utf-8"},
      {"/_app/version.json", "application/json"},
      {"/icons/vontrel.svg", "image/svg+xml"},
      {"/icons/icon-192.png", "image/png"},
      {"/templates/StockList.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"/bin/sqlite3.exe", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for_path(path), type) << path;
}

}  // namespace
}  // namespace vontrel::platform
