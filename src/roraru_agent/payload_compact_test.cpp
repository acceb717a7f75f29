#include "roraru_agent/payload_compact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "records/json_answer.hpp"
#include "records/json_text.hpp"
#include "roraru_agent/downsync.hpp"
#include "shared/json_writer.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// Characters of one to four bytes, quotes, backslashes and control bytes,
// repeated past several parts so that part ends fall inside characters
// (written into the texts in their shortest JSON spelling).
std::string mixed_text(std::size_t at_least) {
  const std::string unit = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"\\\n\x01/";
  std::string text;
  while (text.size() < at_least) text += unit;
  return text;
}

// The same characters as the received text may spell them: \u escapes, a
// surrogate pair and an escaped slash.
std::string escaped_text(std::size_t at_least) {
  const std::string unit = R"(a\u00e9\u20ac\ud83d\ude00\"\\\n\u0001\/)";
  std::string text;
  while (text.size() < at_least) text += unit;
  return text;
}

TEST(PayloadCompact, PartsJoinToTheWholeValuesCompactTextAndStaySmall) {
  const std::string long_mixed = shared::json_quote(mixed_text(1 << 20));
  const std::string long_escaped = escaped_text(1 << 20);
  const std::string ascii(300'000, 'q');
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"a long value in a row", R"({"tables":{"t":[{"id":1,"VALUE":)" + long_mixed + R"(,"n":1E2},{"id":2}]}})"},
      {"a long escaped value in a row",
       R"( { "tables" : { "t" : [ { "id" : 1 , "VALUE" : ")" + long_escaped + R"(" } ] } } )"},
      {"a long string alone", long_mixed},
      {"long strings in an array", R"([")" + ascii + R"(",-0.0,")" + long_escaped + R"(",{"k":")" + ascii + R"("}])"},
      {"a long key and a repeated key", R"({")" + ascii + R"(":1,"a":2,"a":")" + ascii + R"("})"},
      {"a long value replaced by a later short one",
       R"({"a":")" + ascii + R"(","b":")" + ascii + R"(","a":2,"c":[1,")" + long_escaped + R"("]})"},
      {"short values only", R"({"tables":{"t":[{"id":1,"v":1.5e-7,"w":[true,null]}],"u":{}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(records::check_json_text(c.text).has_value());
    auto value = records::read_json_text(c.text);
    ASSERT_TRUE(value.has_value());
    const std::string whole = roraru_payload_text(*value);
    std::string joined;
    std::size_t largest = 0;
    write_payload_compact(records::JsonPlace::of_checked(c.text), [&](std::string_view part) {
      joined += part;
      largest = std::max(largest, part.size());
    });
    EXPECT_EQ(joined, whole);
    // A long text goes out in pieces: none holds a quarter of a whole of a
    // mebibyte or more.
    if (whole.size() >= (1U << 20)) {
      EXPECT_LT(largest, whole.size() / 4);
    }
  }
}

}  // namespace
}  // namespace vontrel::roraru_agent
