/*
 * Pins what a client sees when a body or query is extracted: the values read, or the exact status
 * and text of the rejection. Bodies go through the header check, the reader and the mapping of
 * errors in one call, so a change in any of these shows up here. Expected texts carry line and
 * column, both part of the contract: columns count from 1, and an error is placed at the last
 * character the reader had taken or looked at.
 */
#include "records/http_body.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/api_bodies.hpp"
#include "records/query_records.hpp"

namespace vontrel::records {
namespace {

constexpr std::string_view json_type = "application/json";
const std::string parse_prefix = "Failed to parse the request body as JSON: ";
const std::string data_prefix = "Failed to deserialize the JSON body into the target type: ";

// Gives arrays nested to the given depth, the innermost one empty: 2 gives "[[]]". The count must
// not be negative, since the cast would turn it into a huge length.
std::string nested_arrays(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(JsonContentType, AcceptsJsonAndPlusJsonWithParameters) {
  struct Case {
    std::optional<std::string_view> header;
    bool json;
  };
  // The refused headers fail at different points: "text/json" on its type, "application/jsonx" on
  // its subtype, "application/" on an empty subtype and "application json" on the missing slash.
  const Case cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON", true},
      {"application/vnd.api+json", true},
      {"application/problem+json; charset=\"utf-8\"", true},
      {"text/plain", false},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/", false},
      {"application json", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_json_content_type(c.header), c.json) << (c.header ? *c.header : "<none>");
  }
}

TEST(JsonBody, WrongContentTypeIs415AndBodyIsNotRead) {
  auto r = extract_json_body<OpenUrlRequest>(std::string_view("text/plain"), "{\"url\":\"http://a\"}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (Rejection{415, "Expected request with `Content-Type: application/json`"}));
  // This body would give 400 if it were parsed, so a 415 shows that the header is judged first.
  auto none = extract_json_body<OpenUrlRequest>(std::nullopt, "not even json");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().status, 415u);
}

TEST(JsonBody, ReadsObjectArrayAndIgnoresWhatFollows) {
  auto a = extract_json_body<OpenUrlRequest>(json_type, R"({"url":"https://x.test/a","target":"_blank"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->url, "https://x.test/a");
  // A record may also come as an array, its fields taken by position.
  auto b = extract_json_body<OpenUrlRequest>(std::string_view("application/json; charset=utf-8"),
                                             R"(["https://x.test/b"])");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->url, "https://x.test/b");
  auto c = extract_json_body<OpenUrlRequest>(json_type, "{\"url\":\"u\"}\nmore text that is not JSON");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->url, "u");
}

// One refused body with its full answer. The name becomes part of the test's name, so it must be
// unique within the suite and hold only letters, digits and underscores.
struct RejectCase {
  const char* name;
  std::string body;
  unsigned status;
  std::string text;
};

class OpenUrlRejections : public testing::TestWithParam<RejectCase> {};

TEST_P(OpenUrlRejections, AnswerStatusAndText) {
  const auto& c = GetParam();
  auto r = extract_json_body<OpenUrlRequest>(json_type, c.body);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, c.status);
  EXPECT_EQ(r.error().text, c.text);
}

// Errors come in reading order, so the first one met decides the status. In
// "cut_short_after_bad_value" the 5 at column 9 is refused before the missing brace is noticed,
// giving 422, while "cut_short" has a good value and gives 400 at the end of the text. In
// "duplicate" the position is the closing quote of the second key: the brace is column 1, the
// first pair and its comma run to 11, and the second "url" fills 12 to 16. An array with too few
// elements gives 422, but one with too many gives 400.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenUrlRejections,
    testing::Values(
        RejectCase{"empty_body", "", 400, parse_prefix + "EOF while parsing a value at line 1 column 0"},
        RejectCase{"empty_object", "{}", 422, data_prefix + "missing field `url` at line 1 column 2"},
        RejectCase{"empty_array", "[]", 422,
                   data_prefix + "invalid length 0, expected struct OpenUrlRequest with 1 element at line 1 column 2"},
        RejectCase{"duplicate", R"({"url":"a","url":"b"})", 422,
                   data_prefix + "duplicate field `url` at line 1 column 16"},
        RejectCase{"capital_key", R"({"URL":"a"})", 422, data_prefix + "missing field `url` at line 1 column 11"},
        RejectCase{"number", R"({"url": 5})", 422,
                   data_prefix + "url: invalid type: integer `5`, expected a string at line 1 column 9"},
        RejectCase{"cut_short_after_bad_value", R"({"url": 5)", 422,
                   data_prefix + "url: invalid type: integer `5`, expected a string at line 1 column 9"},
        RejectCase{"cut_short", R"({"url": "a")", 400,
                   parse_prefix + "EOF while parsing an object at line 1 column 11"},
        RejectCase{
            "string_body", R"("http://a")", 422,
            data_prefix + "invalid type: string \"http://a\", expected struct OpenUrlRequest at line 1 column 10"},
        RejectCase{"null_body", "null", 422,
                   data_prefix + "invalid type: null, expected struct OpenUrlRequest at line 1 column 4"},
        RejectCase{"long_array", R"(["a","b"])", 400, parse_prefix + "trailing characters at line 1 column 6"},
        RejectCase{"trailing_comma", R"(["a",])", 400, parse_prefix + "trailing comma at line 1 column 6"},
        RejectCase{"second_line", "{\n  \"url\": true\n}", 422,
                   data_prefix + "url: invalid type: boolean `true`, expected a string at line 2 column 13"},
        RejectCase{"malformed", "{url}", 400, parse_prefix + "key must be a string at line 1 column 2"}),
    [](const testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

TEST(JsonBody, ZoomTakesAnyNumberAndRefusesTextAndOverflow) {
  auto one = extract_json_body<SecondDisplayZoomRequest>(json_type, R"({"zoom":1})");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->zoom, 1.0);
  auto text = extract_json_body<SecondDisplayZoomRequest>(json_type, R"({"zoom":"1.2"})");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().status, 422u);
  EXPECT_EQ(text.error().text, data_prefix + "zoom: invalid type: string \"1.2\", expected f64 at line 1 column 13");
  // 1e400 is valid JSON grammar but too large for a double. It is refused as a number, with 400,
  // and not as a mismatch of type, with 422.
  auto huge = extract_json_body<SecondDisplayZoomRequest>(json_type, R"({"zoom":1e400})");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().status, 400u);
  EXPECT_EQ(huge.error().text, parse_prefix + "zoom: number out of range at line 1 column 13");
}

TEST(JsonBody, NttProxyTimeoutAndArrayForm) {
  struct Case {
    std::string body;
    unsigned status;  // 0: reads
    std::string text;
  };
  // In an object the timeout may be left out or null, but the array form needs all three elements,
  // with null standing for no timeout. 18446744073709551616 is 2 to the power 64, one more than a
  // u64 holds, so it is read as floating point and refused for its type.
  const Case cases[] = {
      {R"({"ip":"a","command":"c"})", 0, ""},
      {R"({"ip":"a","command":"c","timeout":null})", 0, ""},
      {R"({"ip":"a","command":"c","timeout":-1})", 422,
       data_prefix + "timeout: invalid value: integer `-1`, expected u64 at line 1 column 36"},
      {R"({"ip":"a","command":"c","timeout":1.5})", 422,
       data_prefix + "timeout: invalid type: floating point `1.5`, expected u64 at line 1 column 37"},
      {R"({"ip":"a","command":"c","timeout":18446744073709551616})", 422,
       data_prefix + "timeout: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 54"},
      {R"(["a","c"])", 422,
       data_prefix + "invalid length 2, expected struct NttProxyRequest with 3 elements at line 1 column 9"},
      {R"(["a","c",null])", 0, ""},
      {R"(["a","c",null,1])", 400, parse_prefix + "trailing characters at line 1 column 15"},
      {R"(["a","c","9"])", 422, data_prefix + "[2]: invalid type: string \"9\", expected u64 at line 1 column 12"},
  };
  for (const auto& c : cases) {
    auto r = extract_json_body<NttProxyRequest>(json_type, c.body);
    if (c.status == 0) {
      // The message after << is evaluated only when the check fails, so error() is not called on a
      // result that holds a record.
      EXPECT_TRUE(r) << c.body << " -> " << r.error().text;
      // EXPECT_TRUE lets the test go on after a failure, so the record must be tested again before
      // it is used.
      if (r) {
        EXPECT_EQ(r->ip, "a");
        EXPECT_FALSE(r->timeout);
      }
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().status, c.status) << c.body;
      EXPECT_EQ(r.error().text, c.text) << c.body;
    }
  }
}

TEST(JsonBody, BmProxyBodyAliasNullAndDepth) {
  // The key "payload" fills the same field as "body".
  auto payload = extract_json_body<BmProxyRequest>(json_type, R"({"ip":"h","payload":{"a":[1,2]}})");
  ASSERT_TRUE(payload);
  ASSERT_TRUE(payload->body);
  EXPECT_EQ(*payload->body, Json::parse(R"({"a":[1,2]})"));
  EXPECT_FALSE(payload->method);
  EXPECT_FALSE(payload->timeout);

  // Both spellings in one object count as a repeated field, reported under the name "body" at the
  // end of the second key, column 28.
  auto both = extract_json_body<BmProxyRequest>(json_type, R"({"ip":"h","body":1,"payload":2})");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().text, data_prefix + "duplicate field `body` at line 1 column 28");

  // A null body reads as no body at all, not as a JSON null held in the field.
  auto null_body = extract_json_body<BmProxyRequest>(json_type, R"({"ip":"h","body":null})");
  ASSERT_TRUE(null_body);
  EXPECT_FALSE(null_body->body);

  auto no_ip = extract_json_body<BmProxyRequest>(json_type, R"({"body":[1]})");
  ASSERT_FALSE(no_ip);
  EXPECT_EQ(no_ip.error().text, data_prefix + "missing field `ip` at line 1 column 12");

  // The record's object is level 1, so `body` may open 126 more levels.
  auto deep_ok = extract_json_body<BmProxyRequest>(json_type, "{\"ip\":\"h\",\"body\":" + nested_arrays(126) + "}");
  ASSERT_TRUE(deep_ok) << deep_ok.error().text;
  // With the record's own object, 127 arrays make 128 levels, one more than allowed.
  auto too_deep = extract_json_body<BmProxyRequest>(json_type, "{\"ip\":\"h\",\"body\":" + nested_arrays(127) + "}");
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().status, 400u);
  // The path names the 126 arrays already entered; the 127th bracket is refused before it adds a
  // step. The text before the first bracket is 17 characters long, so the refused one stands at
  // column 17 + 127 = 144.
  std::string path = "body" + std::string();
  for (int i = 0; i < 126; ++i) path += "[0]";
  EXPECT_EQ(too_deep.error().text,
            parse_prefix + path + ": recursion limit exceeded at line 1 column " + std::to_string(17 + 127));

  // The reader expects the "e" of "true" and meets the closing bracket at column 29. The path
  // leads through the free value down to the element that failed.
  auto inner = extract_json_body<BmProxyRequest>(json_type, R"({"ip":"h","body":{"k":[1,tru]}})");
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().text, parse_prefix + "body.k[1]: expected ident at line 1 column 29");
}

TEST(JsonBody, FreeJsonValue) {
  auto v = extract_json_value_body(json_type, R"( {"b":1,"a":[true,null]} tail)");
  ASSERT_TRUE(v);
  // The dump has "b" before "a", so a free value keeps its members in the order they were written.
  EXPECT_EQ(v->dump(), R"({"b":1,"a":[true,null]})");
  auto bad = extract_json_value_body(json_type, "[1,]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (Rejection{400, parse_prefix + "trailing comma at line 1 column 4"}));
  EXPECT_EQ(extract_json_value_body(std::string_view("text/html"), "{}").error().status, 415u);
}

TEST(QueryExtraction, MediaAndCallbackQueries) {
  // Both %20 and a plus decode to a space, and the unknown key "x" is passed over.
  auto media = extract_query<MediaFileQuery>("folder=C%3A%5Cmedia&file=my%20clip+1.mp4&x=1");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->folder, "C:\\media");
  EXPECT_EQ(media->file, "my clip 1.mp4");

  EXPECT_EQ(extract_query<MediaFileQuery>("folder=a").error(),
            (Rejection{400, "Failed to deserialize query string: missing field `file`"}));
  EXPECT_EQ(extract_query<MediaFileQuery>("folder=a&folder=b&file=c").error(),
            (Rejection{400, "Failed to deserialize query string: duplicate field `folder`"}));

  // An empty query reads when the record's fields are all optional. A key with nothing after "="
  // is different from an absent one: it gives a present, empty string.
  auto none = extract_query<OAuthCallbackQuery>("");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->code);
  EXPECT_FALSE(none->state);
  EXPECT_FALSE(none->error);
  auto empty_code = extract_query<OAuthCallbackQuery>("code=");
  ASSERT_TRUE(empty_code);
  ASSERT_TRUE(empty_code->code);
  EXPECT_EQ(*empty_code->code, "");

  auto view = extract_query<EinvoiceViewQuery>("utm=1&url=https%3A%2F%2Fx.test%2Fd");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->url, "https://x.test/d");
}

}  // namespace
}  // namespace vontrel::records
