// The center's answers against their limits: the body's limit counts the
// body alone, and the head has a bound of its own, so a session answer of
// exactly its limit comes whole whatever its head holds.
#include "roraru_agent/center_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fake_tls_server.hpp"
#include "http_api/http_client.hpp"
#include "testing/endless_http_peer.hpp"
#include "testing/environment.hpp"

namespace vontrel::roraru_agent {
namespace {

std::shared_ptr<CenterClient> client_trusting(const testing::FakeTlsServer& center) {
  testing::ScopedEnvironment ca{center_ca_file_variable, center.ca_file()};
  auto client = CenterClient::create();
  EXPECT_TRUE(client.has_value());
  return client ? *client : nullptr;
}

TEST(CenterClient, ABodyExactlyAtItsLimitComesWholeAndOneByteOverIsRefused) {
  struct Case {
    std::size_t limit;
    std::size_t body;
    bool comes;
  };
  const Case cases[] = {
      {center_session_answer_limit, center_session_answer_limit, true},
      {center_session_answer_limit, center_session_answer_limit + 1, false},
      {4096, 4096, true},
      {4096, 4097, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.body << " bytes against " << c.limit);
    testing::FakeTlsServer center([&](const testing::FakeRequest&) {
      return testing::FakeReply{200, "application/json", std::string(c.body, 'c'), false, false, false, false,
                                {{"X-Padding", std::string(2000, 'p')}}};
    });
    auto client = client_trusting(center);
    ASSERT_TRUE(client);
    auto reply = client->post_json(center.base_url() + "/session", {}, "{}", c.limit);
    if (c.comes) {
      ASSERT_TRUE(reply.has_value()) << reply.error().message;
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body.size(), c.body);
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message, "response exceeds " + std::to_string(c.limit) + " bytes");
    }
  }
}

// A head near its bound comes with a body whose limit it passes many times
// over; a head past it ends the request with its own text.
TEST(CenterClient, AHeadPastItsOwnBoundIsRefused) {
  for (const auto& [fields, refusal] : {std::pair<int, std::string>{7, ""}, {9, "response head exceeds 65536 bytes"}}) {
    SCOPED_TRACE(::testing::Message() << fields << " wide fields");
    testing::FakeTlsServer center(
        [fields](const testing::FakeRequest&) { return testing::reply_with_wide_head(fields, "application/json", "{}"); });
    auto client = client_trusting(center);
    ASSERT_TRUE(client);
    auto reply = client->post_json(center.base_url() + "/session", {}, "{}", 1024);
    if (refusal.empty()) {
      ASSERT_TRUE(reply.has_value()) << reply.error().message;
      EXPECT_EQ(reply->body, "{}");
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message, refusal);
    }
  }
}

// The head's bound counts every byte of the head as it arrives: the status
// line, each field and the blank line that ends it.
TEST(CenterClient, AHeadOfExactlyItsBoundComesAndOneByteMoreIsRefused) {
  for (const auto& [head, refusal] : {std::pair<std::size_t, std::string>{http_api::answer_head_limit, ""},
                                      {http_api::answer_head_limit + 1, "response head exceeds 65536 bytes"}}) {
    SCOPED_TRACE(::testing::Message() << "a head of " << head << " bytes");
    const std::string answer = testing::answer_with_head_of(head, "{}");
    ASSERT_EQ(answer.find("\r\n\r\n") + 4, head);
    testing::EndlessHttpPeer center(testing::EndlessHttpPeer::GivenAnswer{answer});
    ASSERT_TRUE(center.ok());
    auto client = CenterClient::create();
    ASSERT_TRUE(client.has_value()) << client.error().message;
    auto reply = (*client)->post_json(center.url("/session"), {}, "{}", 1024);
    if (refusal.empty()) {
      ASSERT_TRUE(reply.has_value()) << reply.error().message;
      EXPECT_EQ(reply->body, "{}");
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message, refusal);
    }
  }
}

// A body sent in chunks announces no length, so the client's own count of
// what has come is all that holds it to the limit.
TEST(CenterClient, AChunkedBodyOfExactlyItsLimitComesAndOneByteMoreIsRefused) {
  struct Case {
    std::size_t limit;
    std::size_t body;
    bool comes;
  };
  const Case cases[] = {
      {center_session_answer_limit, center_session_answer_limit, true},
      {center_session_answer_limit, center_session_answer_limit + 1, false},
      {4096, 4096, true},
      {4096, 4097, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.body << " bytes in chunks against " << c.limit);
    testing::EndlessHttpPeer center(testing::EndlessHttpPeer::GivenAnswer{testing::chunked_answer_of(c.body)});
    ASSERT_TRUE(center.ok());
    auto client = CenterClient::create();
    ASSERT_TRUE(client.has_value()) << client.error().message;
    auto reply = (*client)->post_json(center.url("/session"), {}, "{}", c.limit);
    if (c.comes) {
      ASSERT_TRUE(reply.has_value()) << reply.error().message;
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, std::string(c.body, 'c'));
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message, "response exceeds " + std::to_string(c.limit) + " bytes");
    }
  }
}

}  // namespace
}  // namespace vontrel::roraru_agent
