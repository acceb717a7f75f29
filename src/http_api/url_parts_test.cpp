/*
 * Pins down how the libcurl wrapper parses, reads, edits and resolves URLs, and what url_parts
 * derives from them. The tests need no network, since the parser works on text alone. Most run a
 * table of cases and print the input on failure, and each parses its own Url, because set, clear
 * and follow change it in place.
 */
#include "http_api/url_parts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vontrel::http_api {
namespace {

TEST(Url, ParsesAbsoluteUrlsOfTheClientsSchemesOrOfAny) {
  struct Case {
    const char* text;
    bool client;  // parses with the client's schemes
    bool any;     // parses with any scheme
  };
  // The upper-case scheme shows that schemes match in either case. A host without a scheme is
  // refused rather than guessed at, and the unclosed IPv6 bracket fails even when any scheme may
  // parse.
  const Case cases[] = {
      {"https://h.test/a", true, true}, {"HTTP://h.test:8080/", true, true}, {"vontrel-x://h.test/p", false, true},
      {"h.test/a", false, false},       {"not a url", false, false},         {"", false, false},
      {"https://[::1/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Url::parse(c.text).has_value(), c.client) << c.text;
    EXPECT_EQ(Url::parse(c.text, Url::Schemes::any).has_value(), c.any) << c.text;
  }
}

TEST(Url, AnswersEachPartOrNoneWhenTheUrlLacksIt) {
  auto url = Url::parse("HTTPS://user:pw@H.test:8443/a%20b/c?x=1&y=2#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->part(UrlPart::scheme), "https");
  EXPECT_EQ(url->part(UrlPart::user), "user");
  EXPECT_EQ(url->part(UrlPart::password), "pw");
  // The parser lowers the scheme but keeps the host's case; lowering the host is left to
  // url_parts.
  EXPECT_EQ(url->part(UrlPart::host), "H.test");
  EXPECT_EQ(url->part(UrlPart::port), "8443");
  EXPECT_EQ(url->part(UrlPart::path), "/a%20b/c");
  EXPECT_EQ(url->part(UrlPart::query), "x=1&y=2");
  EXPECT_EQ(url->part(UrlPart::fragment), "top");
  EXPECT_EQ(url->part(UrlPart::url), "https://user:pw@H.test:8443/a%20b/c?x=1&y=2#top");

  auto bare = Url::parse("https://h.test");
  ASSERT_TRUE(bare);
  for (UrlPart missing :
       {UrlPart::user, UrlPart::password, UrlPart::options, UrlPart::port, UrlPart::query, UrlPart::fragment})
    EXPECT_EQ(bare->part(missing), std::nullopt) << static_cast<int>(missing);
  // The path is the exception among absent parts: the parser answers a slash for it, so it is not
  // in the loop above.
  EXPECT_EQ(bare->part(UrlPart::path), "/");
}

TEST(Url, SetsAndClearsPartsInPlace) {
  auto url = Url::parse("https://h.test/old?q=1#f");
  ASSERT_TRUE(url);
  // The last character is two UTF-8 bytes, so it becomes two escapes, while the slashes stay as
  // separators.
  ASSERT_TRUE(url->set(UrlPart::path, "/a b/\xc3\xbc", UrlEscape::percent));
  url->clear(UrlPart::query);
  url->clear(UrlPart::fragment);
  EXPECT_EQ(url->part(UrlPart::url), "https://h.test/a%20b/%c3%bc");
  ASSERT_TRUE(url->set(UrlPart::host, "other.test"));
  // The URL names no port, so clearing one must leave it as it is.
  url->clear(UrlPart::port);
  EXPECT_EQ(url->part(UrlPart::url), "https://other.test/a%20b/%c3%bc");
  // A value the parser refuses leaves the URL as it was.
  EXPECT_FALSE(url->set(UrlPart::port, "not-a-port"));
  EXPECT_EQ(url->part(UrlPart::url), "https://other.test/a%20b/%c3%bc");
}

TEST(Url, FollowsAReferenceAsARedirectDoes) {
  struct Case {
    const char* reference;
    std::optional<std::string> followed;  // none: refused, the URL unchanged
  };
  // For "../z" the last segment of /x/y/z goes first, then ".." removes y, which leaves /x/z. The
  // base's query is dropped in each accepted case, and "//b.test/p" keeps only the scheme.
  const Case cases[] = {
      {"../z", "https://a.test/x/z"},
      {"/root?k=v", "https://a.test/root?k=v"},
      {"//b.test/p", "https://b.test/p"},
      {"http://c.test/", "http://c.test/"},
      {"?only=query", "https://a.test/x/y/z?only=query"},
      {"https://[::1/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = Url::parse("https://a.test/x/y/z?q=1");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->follow(c.reference), c.followed.has_value()) << c.reference;
    // For a refused reference this expects the starting URL, so a half-applied change would fail
    // too.
    EXPECT_EQ(url->part(UrlPart::url), c.followed.value_or("https://a.test/x/y/z?q=1")) << c.reference;
  }
}

TEST(UrlParts, NormalizesAndFillsTheSchemesDefaultPort) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    long port;
    bool user_info;
  };
  // The ftp case has a user alone and the next one a password alone; either must set the flag.
  // Explicit ports win over the scheme's default.
  const Case cases[] = {
      {"HTTP://Shop.Test/a", "http", "shop.test", 80, false}, {"https://h.test", "https", "h.test", 443, false},
      {"http://h.test:81/", "http", "h.test", 81, false},     {"ftp://u@h.test/", "ftp", "h.test", 21, true},
      {"https://:pw@h.test/", "https", "h.test", 443, true},  {"http://[::1]:3006/", "http", "[::1]", 3006, false},
  };
  for (const auto& c : cases) {
    auto parts = url_parts(c.text);
    ASSERT_TRUE(parts) << c.text;
    EXPECT_EQ(parts->scheme, c.scheme) << c.text;
    EXPECT_EQ(parts->host, c.host) << c.text;
    EXPECT_EQ(parts->port, c.port) << c.text;
    EXPECT_EQ(parts->has_user_info, c.user_info) << c.text;
  }
  // The slash is added by the parser, so normalized can differ from the text given.
  EXPECT_EQ(url_parts("https://h.test")->normalized, "https://h.test/");
  EXPECT_FALSE(url_parts("h.test/a"));
}

}  // namespace
}  // namespace vontrel::http_api
