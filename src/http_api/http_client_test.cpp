#include "http_api/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "fake_tls_server.hpp"
#include "testing/endless_http_peer.hpp"
#include "testing/resident_memory.hpp"

namespace vontrel::http_api {
namespace {

using testing::EndlessHttpPeer;

constexpr std::size_t kib = 1024;
constexpr std::size_t mib = 1024 * kib;

bool abandoned_seen(const EndlessHttpPeer& peer) {
  for (int look = 0; look < 1000 && peer.abandoned() == 0; ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return peer.abandoned() == 1;
}

ClientRequest get_of(std::string url) {
  ClientRequest request;
  request.method = "GET";
  request.url = std::move(url);
  // Far beyond what the peer needs to send past the limit: only the limit
  // may end these calls.
  request.timeout = std::chrono::minutes(5);
  return request;
}

// The call ends at the limit while the peer is still sending, with the
// answer's status, and the process never holds much more than the limit.
TEST(HttpClient, AnAnswerPastTheLimitEndsTheCallWhileThePeerStillSends) {
  struct Case {
    const char* name;
    EndlessHttpPeer::Form form;
    bool status_variant;
  };
  const Case cases[] = {
      {"no length", EndlessHttpPeer::Form::unannounced, false},
      {"chunked", EndlessHttpPeer::Form::chunked, false},
      {"announced length", EndlessHttpPeer::Form::announced, false},
      {"status variant, no length", EndlessHttpPeer::Form::unannounced, true},
      {"status variant, announced", EndlessHttpPeer::Form::announced, true},
  };
  for (const Case& c : cases) {
    EndlessHttpPeer peer(c.form, 202);
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(testing::resident_peak_reset());
    const std::size_t idle = testing::resident_bytes("VmRSS:");
    auto reply = c.status_variant ? http_send_collect_status(get_of(peer.url()), mib)
                                  : http_send_collect(get_of(peer.url()), mib);
    const std::size_t peak = testing::resident_bytes("VmHWM:");
    ASSERT_FALSE(reply.has_value()) << c.name;
    EXPECT_EQ(reply.error().kind, ClientFailureKind::too_large) << c.name;
    EXPECT_EQ(reply.error().text, "response exceeds 1048576 bytes") << c.name;
    EXPECT_TRUE(reply.error().after_head) << c.name;
    EXPECT_EQ(reply.error().status, 202) << c.name;
    EXPECT_TRUE(reply.error().client_built) << c.name;
    EXPECT_LT(peak, idle + 16 * mib) << c.name;
    EXPECT_TRUE(abandoned_seen(peer)) << c.name << ": the call did not end while the peer was sending";
  }
}

TEST(HttpClient, AnEndlessAnswerOverTlsEndsAtTheLimitToo) {
  testing::FakeTlsServer fake([](const testing::FakeRequest&) {
    testing::FakeReply reply;
    reply.endless = true;
    return reply;
  });
  ClientRequest request = get_of(fake.base_url() + "/endless");
  request.ca_file = fake.ca_file();
  auto reply = http_send_collect(request, 64 * kib);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().text, "response exceeds 65536 bytes");
  EXPECT_EQ(reply.error().status, 200);
}

// Within the limit the answer comes whole; valid text as it came, broken
// UTF-8 repaired.
TEST(HttpClient, AnAnswerWithinTheLimitComesWhole) {
  struct Case {
    const char* name;
    std::string body;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"well within", std::string(1000, 'a'), 64 * kib, std::string(1000, 'a')},
      {"broken UTF-8",
       "a\xff"
       "b",
       64 * kib,
       "a\xef\xbf\xbd"
       "b"},
      {"empty", "", 1 * kib, ""},
  };
  for (const Case& c : cases) {
    testing::FakeTlsServer fake([&](const testing::FakeRequest&) {
      return testing::FakeReply{200, "text/plain", c.body};
    });
    ClientRequest request = get_of(fake.base_url() + "/");
    request.ca_file = fake.ca_file();
    auto reply = http_send_collect(request, c.limit);
    ASSERT_TRUE(reply.has_value()) << c.name << ": " << reply.error().text;
    EXPECT_EQ(reply->text, c.expected) << c.name;
  }
}

// The limit is the body's alone: a body exactly at it comes whole, one byte
// more is refused, whatever the head holds. A body sent in chunks announces
// no length for libcurl to refuse first, so the client's own count of what
// has come is all that holds it to the limit.
TEST(HttpClient, ABodyExactlyAtItsLimitComesWholeAndOneByteOverIsRefused) {
  struct Case {
    std::size_t limit;
    std::size_t body;
    bool chunked;
    bool comes;
  };
  const Case cases[] = {
      {4096, 4096, false, true},         {4096, 4097, false, false},
      {16 * mib, 16 * mib, false, true}, {16 * mib, 16 * mib + 1, false, false},
      {4096, 4096, true, true},          {4096, 4097, true, false},
      {16 * mib, 16 * mib, true, true},  {16 * mib, 16 * mib + 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.body << " bytes against " << c.limit << (c.chunked ? ", in chunks" : ""));
    std::optional<testing::FakeTlsServer> fake;
    std::optional<EndlessHttpPeer> chunking;
    ClientRequest request;
    if (c.chunked) {
      chunking.emplace(EndlessHttpPeer::GivenAnswer{testing::chunked_answer_of(c.body)});
      ASSERT_TRUE(chunking->ok());
      request = get_of(chunking->url());
    } else {
      fake.emplace([&](const testing::FakeRequest&) {
        return testing::FakeReply{200,
                                  "text/plain",
                                  std::string(c.body, 'c'),
                                  false,
                                  false,
                                  false,
                                  false,
                                  {{"X-Padding", std::string(2000, 'p')}}};
      });
      request = get_of(fake->base_url() + "/");
      request.ca_file = fake->ca_file();
    }
    auto reply = http_send_collect(request, c.limit);
    if (c.comes) {
      ASSERT_TRUE(reply.has_value()) << reply.error().text;
      EXPECT_EQ(reply->text, std::string(c.body, 'c'));
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().kind, ClientFailureKind::too_large);
      EXPECT_EQ(reply.error().text, "response exceeds " + std::to_string(c.limit) + " bytes");
      EXPECT_EQ(reply.error().status, 200);
    }
  }
}

// A head within its bound gives the body "small" and the head's fields (the
// field `filled` holds 8,000 bytes); one past it fails with the head's own
// refusal.
void head_bound_outcome_check(const std::expected<CollectedReply, ClientFailure>& reply, bool comes,
                              const std::string& filled) {
  if (comes) {
    ASSERT_TRUE(reply.has_value()) << reply.error().text;
    EXPECT_EQ(reply->text, "small");
    const auto field = reply->headers.find(filled);
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(field->size(), 8000u);
  } else {
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, ClientFailureKind::too_large);
    EXPECT_EQ(reply.error().text, "response head exceeds 65536 bytes");
  }
}

// The head has a bound of its own: a head near it comes with a small body
// whose limit it would pass many times over, and a head past it ends the
// call with its own text.
TEST(HttpClient, AHeadPastItsOwnBoundIsRefused) {
  struct Case {
    int fields;  // of 8000 bytes each
    bool comes;
  };
  const Case cases[] = {{7, true}, {9, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fields << " fields");
    const testing::FakeReply answer = testing::reply_with_wide_head(c.fields, "text/plain", "small");
    testing::FakeTlsServer fake([&](const testing::FakeRequest&) { return answer; });
    ClientRequest request = get_of(fake.base_url() + "/");
    request.ca_file = fake.ca_file();
    auto reply = http_send_collect(request, kib);
    head_bound_outcome_check(reply, c.comes, "X-Field-0");
  }
}

// The head's bound counts every byte of the head as it arrives: the status
// line, each field and the blank line that ends it.
TEST(HttpClient, AHeadOfExactlyItsBoundComesAndOneByteMoreIsRefused) {
  struct Case {
    std::size_t head;
    bool comes;
  };
  const Case cases[] = {{answer_head_limit, true}, {answer_head_limit + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "a head of " << c.head << " bytes");
    const std::string answer = testing::answer_with_head_of(c.head, "small");
    ASSERT_EQ(answer.find("\r\n\r\n") + 4, c.head);
    EndlessHttpPeer peer(EndlessHttpPeer::GivenAnswer{answer});
    ASSERT_TRUE(peer.ok());
    auto reply = http_send_collect(get_of(peer.url()), kib);
    head_bound_outcome_check(reply, c.comes, "X-Fill-7");
  }
}

// A call that would take the program past its budget of answer bytes fails
// at once; the bytes of an answer come back when its reply goes, and the
// same call then succeeds.
TEST(HttpClient, AnswersPastTheProgramsBudgetAreRefusedUntilHeldAnswersGo) {
  AnswerBudget& budget = outside_answer_budget();
  ASSERT_EQ(budget.in_flight(), 0u);
  testing::FakeTlsServer fake([](const testing::FakeRequest& request) {
    return testing::FakeReply{200, "text/plain", std::string(request.target == "/small" ? 100 * kib : 200 * kib, 's')};
  });
  auto call = [&](const char* path) {
    ClientRequest request = get_of(fake.base_url() + path);
    request.ca_file = fake.ca_file();
    return http_send_collect(request, mib);
  };
  // Others hold all but 300 KiB.
  AnswerBytes others(budget);
  ASSERT_TRUE(others.hold(budget.bytes() - 300 * kib));

  auto held = call("/small");
  ASSERT_TRUE(held.has_value()) << held.error().text;
  auto refused = call("/large");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ClientFailureKind::too_large);
  EXPECT_EQ(refused.error().text, "Outside answers exceed the program's memory budget (268435456 bytes)");
  EXPECT_EQ(refused.error().status, 200);

  held = std::unexpected(ClientFailure{});
  auto after = call("/large");
  ASSERT_TRUE(after.has_value()) << after.error().text;
  EXPECT_EQ(after->text.size(), 200 * kib);
  after = std::unexpected(ClientFailure{});
  others.release();
  EXPECT_EQ(budget.in_flight(), 0u);
}

}  // namespace
}  // namespace vontrel::http_api
