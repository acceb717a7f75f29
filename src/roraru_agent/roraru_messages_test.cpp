/*
 * Hands single messages to the handler with a fake center behind it and checks what can be seen
 * from outside: the returned error, the downsync calls, the sessions opened and the line logged. A
 * second test makes the downsync fail and expects its error text to come back unchanged.
 */
#include "roraru_agent/roraru_messages.hpp"

#include <gtest/gtest.h>

#include "roraru_agent/roraru_session.hpp"
#include "roraru_agent/test_support.hpp"

namespace vontrel::roraru_agent {
namespace {

using testing::FakeReply;

TEST(RoraruHandleMessage, EachMessageDoesWhatItsTypeAsks) {
  // Exactly 32 characters. substr(1) leaves 31 for the length test; adding "G" makes 32 again, so
  // that case is refused for its character and not its length.
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    std::string message;
    std::string error;  // "" for success
    std::size_t pending_calls;
    std::size_t sessions;  // opened by the handling
    std::string log;       // the one line logged, "" for none
  };
  const Case cases[] = {
      {"not JSON", "{type:auth_ok}", "", 0, 0, ""},
      {"an array", R"([{"type":"auth_ok"}])", "", 0, 0, ""},
      {"a type in other letter case", R"({"type":"Sync_Available"})", "", 0, 0, ""},
      {"a type that is no string", R"({"type":1})", "", 0, 0, ""},
      {"an unknown type", R"({"type":"hello"})", "", 0, 0, ""},
      {"auth_ok runs the downsync", R"({"type":"auth_ok","dataset":"x"})", "", 1, 0, ""},
      {"sync_available runs the downsync", R"({"type":"sync_available"})", "", 1, 0, ""},
      {"an unknown data set with a bad ID says nothing",
       R"({"type":"upload_request","dataset":"nope","requestId":"x"})", "", 0, 0, ""},
      {"a 31-digit ID", R"({"type":"upload_request","dataset":"users","requestId":")" + id.substr(1) + "\"}", "", 0, 0,
       "ignored invalid snapshot upload request ID"},
      {"an ID that is no string", R"({"type":"upload_request","dataset":"users","requestId":7})", "", 0, 0,
       "ignored invalid snapshot upload request ID"},
      {"a settings upload", R"({"type":"upload_request","dataset":"settings","requestId":")" + id + "\"}", "", 0, 1,
       "settings snapshot uploaded"},
      {"a users upload", R"({"type":"upload_request","dataset":"users","requestId":")" + id + "\"}", "", 0, 1,
       "users snapshot uploaded"},
      {"a posting request with a bad ID", R"({"type":"posting_request","requestId":")" + id.substr(1) + "G\"}", "", 0,
       0, ""},
      {"a posting request with no command waiting", R"({"type":"posting_request","requestId":")" + id + "\"}", "", 0, 0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so calls, tokens and log lines of one case don't count in the next.
    PairedCounter counter;
    auto client = make_client();
    const AgentConfig config = counter.config();
    // This session supplies the connection's token and is the 1 in "1 + c.sessions" below: after a
    // users upload the center has issued 2 tokens, after auth_ok just this one.
    auto token = roraru_open_session(*client, config);
    ASSERT_TRUE(token.has_value());
    auto handled = roraru_handle_message(*client, config, *token, c.message);
    if (c.error.empty()) {
      EXPECT_TRUE(handled.has_value()) << handled.error().message;
    } else {
      ASSERT_FALSE(handled.has_value());
      EXPECT_EQ(handled.error().message, c.error);
    }
    EXPECT_EQ(counter.center.bearer_calls("/vontrel_pending_downsync").size(), c.pending_calls);
    EXPECT_EQ(counter.center.issued_tokens().size(), 1 + c.sessions);
    // A handler that logs nothing may leave no log file at all, which is read as an empty log.
    const std::string log = std::filesystem::exists(counter.home.log_file()) ? counter.home.log_text() : "";
    if (c.log.empty()) {
      EXPECT_EQ(log, "");
    } else {
      // Only the end is compared because each line starts with text that the case doesn't state.
      // The first newline being the last character shows that there is exactly one line.
      EXPECT_TRUE(log.ends_with(" " + c.log + "\n")) << log;
      EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
    }
    // The fake center collects its own complaints about the requests it got; there must be none,
    // even where the handler succeeded.
    EXPECT_EQ(counter.center.problems(), std::vector<std::string>{});
  }
}

TEST(RoraruHandleMessage, AFailedDownsyncEndsTheSessionWithItsText) {
  PairedCounter counter;
  // The reply has HTTP status 200, so the error has to come from its body and not from the status.
  counter.center.pending_downsync_reply(FakeReply{200, "application/json", R"({"status":"ok"})", false});
  auto client = make_client();
  const AgentConfig config = counter.config();
  auto token = roraru_open_session(*client, config);
  ASSERT_TRUE(token.has_value());
  auto handled = roraru_handle_message(*client, config, *token, R"({"type":"auth_ok"})");
  ASSERT_FALSE(handled.has_value());
  EXPECT_EQ(handled.error().message, "pending downsync response was not OK");
}

}  // namespace
}  // namespace vontrel::roraru_agent
