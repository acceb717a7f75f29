// The pure parts of the gateway routes: addresses, signatures, amounts,
// trace numbers, time limits and URLs, each as a table of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "payments/bank_gateway_proxy.hpp"
#include "payments/gateway_reply.hpp"
#include "payments/h2h_duitnow.hpp"
#include "payments/terminal_xml_proxy.hpp"
#include "shared/json_writer.hpp"
#include "testing/program_runner.hpp"

namespace vontrel::payments {
namespace {

// An address without a scheme gets https, and one without a port gets 18443, even when it names
// http itself. White space around the address and slashes at its end are dropped before the path
// is joined.
TEST(BankGatewayAddress, SchemePortSlashAndPath) {
  const struct {
    const char* ip;
    const char* path;
    const char* url;
  } cases[] = {
      {"10.0.0.5", "/health", "https://10.0.0.5:18443/health"},
      {"  10.0.0.5\t", "/health", "https://10.0.0.5:18443/health"},
      {"http://10.0.0.5:8080/", "/api/pay?x=1", "http://10.0.0.5:8080/api/pay?x=1"},
      {"https://gw.example:9443///", "/v1", "https://gw.example:9443/v1"},
      {"gw.example", "", "https://gw.example:18443"},
      // A trailing slash without a port must not end up before the port.
      {"gw.example/", "/health", "https://gw.example:18443/health"},
      {"http://gw.example/", "/health", "http://gw.example:18443/health"},
  };
  for (const auto& c : cases) EXPECT_EQ(bank_gateway_url(c.ip, c.path), c.url) << c.ip;
}

// The match is exact: "post" in lower case goes out as GET, just like an unknown or empty method.
TEST(BankGatewayMethod, OnlyPostPutAndDeleteGoOutAsThemselves) {
  const std::pair<const char*, const char*> cases[] = {
      {"POST", "POST"}, {"PUT", "PUT"},  {"DELETE", "DELETE"}, {"GET", "GET"},
      {"PATCH", "GET"}, {"HEAD", "GET"}, {"", "GET"},          {"post", "GET"},
  };
  for (const auto& [method, sent] : cases) EXPECT_EQ(bank_gateway_sent_method(method), sent) << method;
}

// The expected value comes from a separate tool, so an error in the program's own HMAC code can't
// hide in both sides. The key is handed over as text, which makes its 64 characters the 64 key
// bytes.
TEST(BankGatewayHmac, MatchesTheOpensslTool) {
  const std::string key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const struct {
    const char* method;
    const char* path;
    const char* body;
  } cases[] = {
      {"GET", "/health", ""},
      {"POST", "/api/v1/sale?x=1", R"({"amount":12.5,"ref":"R1"})"},
      {"PATCH", "/p", "\"text with \\u00e9\""},
  };
  for (const auto& c : cases) {
    const std::string timestamp = "1700000000";
    const std::string nonce = "00112233445566778899aabbccddeeff";
    // The parts are joined in this order with nothing between them; another order or a separator
    // would give another signature.
    const std::string message = std::string(c.method) + c.path + timestamp + nonce + c.body;
    testing::RunOptions options;
    options.input = message;
    auto tool = testing::run_program("/usr/bin/openssl", {"dgst", "-sha256", "-hmac", key, "-r"}, options);
    ASSERT_TRUE(tool && tool->exit_code == 0) << (tool ? tool->errors : tool.error().message);
    // With -r the tool prints the digest first and the input's name after it, so the first 64
    // characters are the hexadecimal SHA-256 value.
    const std::string expected = tool->output.substr(0, 64);
    EXPECT_EQ(bank_gateway_hmac(key, c.method, c.path, timestamp, nonce, c.body), expected) << c.path;
  }
}

TEST(BankGatewayNonce, DigestOfClockAndCounterNeverRepeats) {
  // SHA-256("5:0") begins with these 16 bytes.
  testing::RunOptions options;
  options.input = "5:0";
  auto tool = testing::run_program("/usr/bin/openssl", {"dgst", "-sha256", "-r"}, options);
  ASSERT_TRUE(tool && tool->exit_code == 0);
  // A nonce is the first half of the digest: 32 hexadecimal digits for 16 bytes.
  EXPECT_EQ(request_nonce_text(5, 0), tool->output.substr(0, 32));

  GatewayState state;
  std::set<std::string> seen;
  // Calls this close together may read the same clock value, so the run relies on the counter to
  // keep the nonces apart. The insert reports false for a text already in the set.
  for (int n = 0; n < 50; ++n) {
    const std::string nonce = request_nonce_make(state);
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(seen.insert(nonce).second) << nonce;
  }
}

// A port counts only if all the text after the colon is a number that fits 16 bits. Otherwise the
// colon stays in the host and the port is 33898: "term.local:65535" is split, "term.local:65536"
// is not. A plus sign is accepted, a minus sign is not.
TEST(TerminalAddress, HostAndPortCases) {
  const struct {
    const char* ip;
    const char* host;
    std::uint16_t port;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20", 33898},
      {"192.168.1.20:8080", "192.168.1.20", 8080},
      {" https://192.168.1.20:8080 ", "192.168.1.20", 8080},
      {"http://term.local", "term.local", 33898},
      {"term.local:abc", "term.local:abc", 33898},
      {"term.local:", "term.local:", 33898},
      {"term.local:+", "term.local:+", 33898},
      {"term.local:+81", "term.local", 81},
      {"term.local:65535", "term.local", 65535},
      {"term.local:65536", "term.local:65536", 33898},
      {"term.local:0", "term.local", 0},
      {"term.local:-1", "term.local:-1", 33898},
      // Removed once, left to right: what the removal joins stays.
      {"hthttp://tp://term", "http://term", 33898},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_address_parse(c.ip), (TerminalAddress{c.host, c.port})) << c.ip;
  }
}

// Amounts are rounded to two places before zeros at the end are cut. 12.499 becomes 1250
// hundredths and so "12.5", and 0.125 is a half that rounds up to "0.13". 1.005 gives "1", because
// its nearest double lies just below the half.
TEST(H2hAmount, TextAndJsonNumber) {
  const struct {
    double amount;
    const char* text;
    const char* json;
  } cases[] = {
      {12.5, "12.5", "12.5"},  {12.50, "12.5", "12.5"}, {12.499, "12.5", "12.5"}, {7, "7", "7"},
      {0.125, "0.13", "0.13"}, {1.005, "1", "1"},       {100, "100", "100"},      {0.01, "0.01", "0.01"},
  };
  for (const auto& c : cases) {
    auto text = h2h_amount_text(c.amount);
    ASSERT_TRUE(text) << c.amount;
    EXPECT_EQ(*text, c.text) << c.amount;
    EXPECT_EQ(shared::to_compact_json(h2h_amount_value(*text, c.amount)), c.json) << c.amount;
  }
  // A text without a decimal point must give an integer type, not a floating-point number that
  // equals 7.
  EXPECT_TRUE(h2h_amount_value("7", 7).is_number_integer());
  // NaN and infinity need cases of their own: neither is caught by a plain comparison with zero.
  for (double refused : {0.0, -1.0, -0.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto text = h2h_amount_text(refused);
    ASSERT_FALSE(text) << refused;
    EXPECT_EQ(text.error().message, "H2H DuitNow amount must be greater than zero.");
  }
}

// A given number from 1 to 999999 is kept; 0 and 1000000 lie outside and are replaced. For count 7
// at 1000 ms the result is 1007 % 999999 + 1 = 1008. The sums 999998 and 999999 show the turn from
// 999999 back to 1, and the last case uses the largest sum that doesn't wrap.
TEST(H2hTrace, GivenOrGenerated) {
  const struct {
    std::optional<std::uint64_t> given;
    std::uint64_t count;
    std::uint64_t epoch_ms;
    std::uint64_t trace;
  } cases[] = {
      {42, 7, 1000, 42},
      {999999, 7, 1000, 999999},
      {1, 7, 1000, 1},
      {0, 7, 1000, 1008},
      {1000000, 7, 1000, 1008},
      {std::nullopt, 0, 999998, 999999},
      {std::nullopt, 1, 999998, 1},
      {std::nullopt, std::numeric_limits<std::uint64_t>::max() - 5, 5,
       std::numeric_limits<std::uint64_t>::max() % 999999 + 1},
  };
  for (const auto& c : cases) EXPECT_EQ(h2h_trace_id_from(c.given, c.count, c.epoch_ms), c.trace) << c.count;

  GatewayState state;
  const std::uint64_t first = h2h_trace_id(std::nullopt, state);
  EXPECT_EQ(h2h_trace_id(123, state), 123u);  // a given number takes no count
  const std::uint64_t second = h2h_trace_id(std::nullopt, state);
  EXPECT_GE(first, 1u);
  EXPECT_LE(second, 999999u);
  // The two generated numbers took counts 0 and 1, so the next count is 2; had the given 123 taken
  // one, it would be 3.
  EXPECT_EQ(state.next_trace_count(), 2u);
}

// The H2H limit is clamped and defaults to 30 seconds. The general gateway limit takes its default
// from the caller, lets 0 through, and caps a value too large for the signed millisecond type,
// which could otherwise turn negative.
TEST(H2hTimeout, ClampedToOneSecondAndTwoMinutes) {
  using std::chrono::milliseconds;
  EXPECT_EQ(h2h_timeout(10), milliseconds(1000));
  EXPECT_EQ(h2h_timeout(500000), milliseconds(120000));
  EXPECT_EQ(h2h_timeout(std::nullopt), milliseconds(30000));
  EXPECT_EQ(h2h_timeout(4500), milliseconds(4500));
  EXPECT_EQ(gateway_timeout(std::nullopt, 65000), milliseconds(65000));
  EXPECT_EQ(gateway_timeout(0, 65000), milliseconds(0));
  EXPECT_EQ(gateway_timeout(std::numeric_limits<std::uint64_t>::max(), 65000),
            milliseconds(std::numeric_limits<milliseconds::rep>::max()));
}

// A given text comes back with its outer spaces; they are trimmed only to decide whether it is
// blank.
TEST(H2hPosDateTime, GivenTextOrFourteenDigits) {
  EXPECT_EQ(h2h_pos_date_time(std::string(" 20250305 ")), " 20250305 ");
  for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
    const std::string now = h2h_pos_date_time(blank);
    EXPECT_EQ(now.size(), 14u);
    EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos) << now;
  }
}

TEST(H2hUrl, OnlyAbsoluteHttps) {
  const std::pair<const char*, bool> cases[] = {
      {"https://h2h.example/oglws/json", true},
      {"HTTPS://h2h.example:8443/x", true},
      {"http://h2h.example/oglws/json", false},
      {"h2h.example/oglws/json", false},
      {"not a url", false},
      {"https://", false},
      {"ftp://h2h.example/", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(h2h_https_url(url), ok) << url;
}

TEST(H2hBase64Url, NoPaddingUrlAlphabet) {
  EXPECT_EQ(base64url_encode(h2h_jose_header), "eyJ0eXAiOiJKV1QiLCJhbGciOiJSUzI1NiJ9");
  // These two bytes give "+/8=" in standard Base64, so one case covers both replaced characters
  // and the dropped padding.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(base64url_encode(""), "");
}

}  // namespace
}  // namespace vontrel::payments
