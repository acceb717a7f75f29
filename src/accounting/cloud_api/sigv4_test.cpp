/*
 * Holds the signer against stored reference cases and against the fake service's own checker, then
 * pins down the encoding rules with small tables. The canonical path and query are tested alone
 * first and then through whole signed requests, where the URL shows how the parts join.
 */
#include "accounting/cloud_api/sigv4.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fake_ardeno_api.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

// The file's place is set when the test is built. If it cannot be read the text stays empty and
// parse throws, so a missing file fails the test.
nlohmann::json references() {
  std::ifstream in(VONTREL_SIGV4_REFERENCES);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

// Signatures made by botocore's signer for the same requests: the client's
// signer and the fake's checker must both give them.
TEST(SigV4, MatchesTheReferenceSignatures) {
  const auto cases = references();
  // An empty list would skip the loop and pass without comparing anything.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // Null stands for no body; an empty string would count as a body and bring the content type
    // into the signed headers.
    const bool has_body = !c["body"].is_null();
    const std::string body = has_body ? c["body"].get<std::string>() : std::string();
    // These copies must outlive the call below, because the signer's input holds only views of
    // them.
    const std::string method = c["method"], path = c["path"], host = c["host"], access = c["access_key"],
                      secret = c["secret_key"], region = c["region"], service = c["service"], time = c["request_time"];
    // The query stays inside the path text here; separate pairs are left at their empty default.
    const SignedRequest signed_request =
        sigv4_sign(SigV4Input{method, path, body, has_body, host, access, secret, {region, service}, time});
    EXPECT_EQ(signed_request.canonical_request, c["canonical_request"].get<std::string>());
    EXPECT_EQ(signed_request.signature, c["signature"].get<std::string>());
    EXPECT_EQ(signed_request.url, c["url"].get<std::string>());
    EXPECT_EQ(signed_request.authorization,
              "AWS4-HMAC-SHA256 Credential=" + access + "/" + time.substr(0, 8) + "/" + region + "/" + service +
                  "/aws4_request, SignedHeaders=" + (has_body ? "content-type;host;x-amz-date" : "host;x-amz-date") +
                  ", Signature=" + c["signature"].get<std::string>());

    // The fake's own checker, from what arrives on the wire.
    const std::string url = c["url"];
    // Cutting off the scheme and host leaves the encoded path and query, so the checker works from
    // the encoded form and not from the raw path of the case.
    const std::string target = url.substr(std::string("https://").size() + host.size());
    const std::size_t question = target.find('?');
    vontrel::testing::SigV4Check check{method,
                                       target.substr(0, question),
                                       question == std::string::npos ? "" : target.substr(question + 1),
                                       {},
                                       body,
                                       time,
                                       region,
                                       service};
    // The headers are added in alphabetical order, the content type only with a body, as in the
    // signer's own list.
    if (has_body) check.signed_header_values.emplace_back("content-type", "application/json");
    check.signed_header_values.emplace_back("host", host);
    check.signed_header_values.emplace_back("x-amz-date", time);
    EXPECT_EQ(vontrel::testing::sigv4_expected_signature(check, secret), c["signature"].get<std::string>());
    // A secret one character longer must give another signature, which shows that the checker
    // really depends on the secret.
    EXPECT_NE(vontrel::testing::sigv4_expected_signature(check, secret + "x"), c["signature"].get<std::string>());
  }
}

TEST(SigV4, CanonicalPathAndQuery) {
  struct Case {
    const char* input;
    const char* canonical;
  };
  // In "/%41%4a%zz%4" the first two escapes decode to "AJ", while "%zz" and "%4" are malformed and
  // stay text, so each "%" becomes "%25". A "+" is a plain character in a path, not a blank, and
  // becomes "%2B".
  for (const Case& c :
       {Case{"/stockgroup/", "/stockgroup/"}, Case{"//a", "//a"}, Case{"", "/"}, Case{"stockitem", "/stockitem"},
        Case{"/a%7eb", "/a~b"}, Case{"/a b/c", "/a%20b/c"}, Case{"/%ff", "/%25ff"}, Case{"/x%2Fy", "/x%2Fy"},
        Case{"/%41%4a%zz%4", "/AJ%25zz%254"}, Case{"/a+b%20c", "/a%2Bb%20c"}, Case{"/%C3%A9", "/%C3%A9"}}) {
    EXPECT_EQ(sigv4_canonical_path(c.input), c.canonical) << c.input;
  }
  // Unlike a path, a query is never decoded first: "q=%20" means the three characters "%20" and
  // becomes "q=%2520". A key without "=" still gets one, so "b=2&&a" gives "a=&b=2".
  for (const Case& c :
       {Case{"", ""}, Case{"  ", ""}, Case{"offset=20&limit=5", "limit=5&offset=20"}, Case{"b=2&&a", "a=&b=2"},
        Case{"q=a b/c", "q=a%20b%2Fc"}, Case{"q=%20", "q=%2520"}, Case{"a=2&a=1", "a=1&a=2"},
        // A value can never add or change a parameter: its "&" and "=" stay inside it once encoded.
        Case{"docno=CS%26offset%3D9", "docno=CS%2526offset%253D9"}}) {
    EXPECT_EQ(sigv4_canonical_query(c.input), c.canonical) << c.input;
  }
  // Pairs keep a raw value whole, "&" and "=" included.
  EXPECT_EQ(sigv4_canonical_query_of({{"docno", "CS&x=1"}, {"a", "b c"}}), "a=b%20c&docno=CS%26x%3D1");
  EXPECT_EQ(sigv4_canonical_query_of({}), "");
}

// The signed path and query keep "~" and encode "*" and the blank, unlike
// a form.
TEST(SigV4, PathAndQueryKeepTheUnreservedSet) {
  const std::pair<const char*, const char*> cases[] = {{"~", "~"}, {"*", "%2A"}, {" ", "%20"}, {"+", "%2B"}};
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(sigv4_canonical_query_of({{"k", text}}), std::string("k=") + encoded) << text;
    // The letters around the text keep the blank inside the path, where trimming cannot remove it.
    EXPECT_EQ(sigv4_canonical_path(std::string("/a") + text + "b"), std::string("/a") + encoded + "b") << text;
  }
}

// The pair is given after the query of the path but sorts before it, as "code" comes before
// "offset". The "#" has to become "%23", since a bare one would end the query and start a
// fragment.
TEST(SigV4, QueryPairsAreEncodedWholeAndJoinThePathQuery) {
  EXPECT_EQ(sigv4_canonical_query_of({{"code", "A&dockey=5"}, {"b c", "x/y"}}), "b%20c=x%2Fy&code=A%26dockey%3D5");
  const std::vector<QueryPair> pairs = {{"code", "A100 #2"}};
  const SignedRequest signed_request = sigv4_sign(SigV4Input{"GET",
                                                             "/stockitem/*?offset=50",
                                                             "",
                                                             false,
                                                             "h.test",
                                                             "AK",
                                                             "SK",
                                                             {"ap-southeast-5", "ardenoaccount"},
                                                             "20250131T083005Z",
                                                             pairs});
  EXPECT_EQ(signed_request.url, "https://h.test/stockitem/%2A?code=A100%20%232&offset=50");
}

// A path of only "?a=1" signs "/" as its resource. The empty line in the expected text follows the
// header block, and the last line is the SHA-256 of empty input.
TEST(SigV4, RequestWithoutBodySignsTheEmptyPayloadAndTwoHeaders) {
  const SignedRequest signed_request = sigv4_sign(SigV4Input{
      "GET", "?a=1", "", false, "h.test", "AK", "SK", {"ap-southeast-5", "ardenoaccount"}, "20250131T083005Z"});
  EXPECT_EQ(signed_request.url, "https://h.test/?a=1");
  EXPECT_EQ(signed_request.canonical_request,
            "GET\n/\na=1\nhost:h.test\nx-amz-date:20250131T083005Z\n\nhost;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace vontrel::accounting::cloud_api
