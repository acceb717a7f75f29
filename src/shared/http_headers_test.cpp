#include "shared/http_headers.hpp"

#include <gtest/gtest.h>

namespace vontrel::shared {
namespace {

TEST(HeaderListTest, KeepsArrivalOrderAndFindsIgnoringCase) {
  HeaderList headers{{"Content-Type", "a"}, {"X-Empty", ""}};
  headers.add("content-type", "b");
  headers.add("X-One", "1");

  const std::vector<HeaderList::Field> walked(headers.begin(), headers.end());
  EXPECT_EQ(walked, (std::vector<HeaderList::Field>{
                        {"Content-Type", "a"}, {"X-Empty", ""}, {"content-type", "b"}, {"X-One", "1"}}));
  EXPECT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers.find("CONTENT-TYPE"), "a");
  EXPECT_EQ(headers.find("x-one"), "1");
  EXPECT_EQ(headers.find("x-empty"), "");
  EXPECT_EQ(headers.find("x-on"), std::nullopt);

  headers.clear();
  EXPECT_TRUE(headers.empty());
  EXPECT_EQ(headers.find("x-one"), std::nullopt);
}

TEST(HttpHeaderTextTest, TrimsAndRefusesBytesOutsidePrintableAscii) {
  const HeaderList headers{{"A", "  v  "}, {"B", "caf\xC3\xA9"}, {"C", "a\tb"}, {"a", "second"},
                           {"D", " ~x~ "}, {"E", "a\x7F"},       {"F", "a\x01"}};
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"a", "v"}, {"b", ""}, {"c", "a\tb"}, {"missing", ""}, {"d", "~x~"}, {"e", ""}, {"f", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(http_header_text(headers, c.name), c.text) << c.name;
}

TEST(TextTrimOwnedTest, DropsOneEnclosingPairOfBrackets) {
  EXPECT_EQ(text_trim_owned("  [ x ]  "), "x");
  EXPECT_EQ(text_trim_owned("[[x]]"), "[x]");
  EXPECT_EQ(text_trim_owned("[x"), "[x");
  EXPECT_EQ(text_trim_owned("[]"), "");
}

TEST(TextOrDefaultTest, BracketsAndBlanks) {
  EXPECT_EQ(text_or_default(" [ADMIN] ", "sysdba"), "ADMIN");
  EXPECT_EQ(text_or_default("[]", "sysdba"), "sysdba");
  EXPECT_EQ(text_or_default("   ", " d "), " d ");
}

}  // namespace
}  // namespace vontrel::shared
