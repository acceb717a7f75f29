// The center's answers against their limits: the body's limit counts the
// body alone, and the head has a bound of its own, so a session answer of
// exactly its limit comes whole whatever its head holds.
#include "roraru_agent/center_client.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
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

// A body sent in chunks announces no length for libcurl to refuse first, so
// the client's own count of what has come is all that holds it to the limit.
TEST(CenterClient, ABodyExactlyAtItsLimitComesWholeAndOneByteOverIsRefused) {
  struct Case {
    std::size_t limit;
    std::size_t body;
    bool chunked;
    bool comes;
  };
  const Case cases[] = {
      {center_session_answer_limit, center_session_answer_limit, false, true},
      {center_session_answer_limit, center_session_answer_limit + 1, false, false},
      {4096, 4096, false, true},
      {4096, 4097, false, false},
      {center_session_answer_limit, center_session_answer_limit, true, true},
      {center_session_answer_limit, center_session_answer_limit + 1, true, false},
      {4096, 4096, true, true},
      {4096, 4097, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.body << " bytes against " << c.limit << (c.chunked ? ", in chunks" : ""));
    std::optional<testing::FakeTlsServer> center;
    std::optional<testing::EndlessHttpPeer> chunking;
    std::shared_ptr<CenterClient> client;
    std::string url;
    if (c.chunked) {
      chunking.emplace(testing::EndlessHttpPeer::GivenAnswer{testing::chunked_answer_of(c.body)});
      ASSERT_TRUE(chunking->ok());
      auto created = CenterClient::create();
      ASSERT_TRUE(created.has_value()) << created.error().message;
      client = *created;
      url = chunking->url("/session");
    } else {
      center.emplace([&](const testing::FakeRequest&) {
        return testing::FakeReply{200,
                                  "application/json",
                                  std::string(c.body, 'c'),
                                  false,
                                  false,
                                  false,
                                  false,
                                  {{"X-Padding", std::string(2000, 'p')}}};
      });
      client = client_trusting(*center);
      url = center->base_url() + "/session";
    }
    ASSERT_TRUE(client);
    auto reply = client->post_json(url, {}, "{}", c.limit);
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

// A head within its bound gives the body "{}"; one past it fails with
// `refusal`, the head's own text (empty: the head is within its bound).
void head_bound_outcome_check(const Result<CenterReply>& reply, const std::string& refusal) {
  if (refusal.empty()) {
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(reply->body, "{}");
  } else {
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message, refusal);
  }
}

// A head near its bound comes with a body whose limit it passes many times
// over; a head past it ends the request with its own text.
TEST(CenterClient, AHeadPastItsOwnBoundIsRefused) {
  for (const auto& [fields, refusal] : {std::pair<int, std::string>{7, ""}, {9, "response head exceeds 65536 bytes"}}) {
    SCOPED_TRACE(::testing::Message() << fields << " wide fields");
    testing::FakeTlsServer center([fields](const testing::FakeRequest&) {
      return testing::reply_with_wide_head(fields, "application/json", "{}");
    });
    auto client = client_trusting(center);
    ASSERT_TRUE(client);
    head_bound_outcome_check(client->post_json(center.base_url() + "/session", {}, "{}", 1024), refusal);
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
    head_bound_outcome_check((*client)->post_json(center.url("/session"), {}, "{}", 1024), refusal);
  }
}

}  // namespace
}  // namespace vontrel::roraru_agent
