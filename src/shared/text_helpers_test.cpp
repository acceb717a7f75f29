#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shared/ascii.hpp"
#include "shared/case_mapping.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::shared {
namespace {

TEST(WhiteSpaceTest, TrimsTheUnicodeWhiteSpaceSet) {
  struct Case {
    std::string input;
    std::string trimmed;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\rx\r\n", "x"},
      {"\xc2\x85x\xc2\xa0", "x"},                                  // U+0085, U+00A0
      {"\xe1\x9a\x80x\xe2\x80\x80\xe2\x80\x8a", "x"},              // U+1680, U+2000, U+200A
      {"\xe2\x80\xa8\xe2\x80\xa9x\xe2\x80\xaf\xe2\x81\x9f", "x"},  // U+2028, U+2029, U+202F, U+205F
      {"\xe3\x80\x80x\xe3\x80\x80", "x"},                          // U+3000
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // U+200B is not White_Space
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},                          // nor is the byte order mark
      {" \xff ", "\xff"},                                          // ill-formed bytes stay
      {" \xa0", "\xa0"},                                           // a lone continuation byte is not U+00A0
      {"\xe3\x80", "\xe3\x80"},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.input), c.trimmed) << c.input;
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
}

TEST(AsciiTest, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_upper("code_\xc3\xa9z"), "CODE_\xc3\xa9Z");
  EXPECT_EQ(ascii_lower("CODE_\xc3\x89Z"), "code_\xc3\x89z");
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Code", "CODE", true}, {"Code", "Code ", false},        {"", "", true},         {"a[", "A{", false},
      {"@", "`", false},      {"\xc3\xa9", "\xc3\x89", false}, {"x1_Y", "X1_y", true},
  };
  for (const Case& c : cases) EXPECT_EQ(eq_ignore_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
  EXPECT_TRUE(starts_with_ignore_ascii_case("PWD=secret", "pwd="));
  EXPECT_FALSE(starts_with_ignore_ascii_case("PW", "pwd="));
}

TEST(CaseMappingTest, UsesFullUnicodeMappings) {
  struct Case {
    std::string input;
    std::string upper;
    std::string lower;
  };
  const Case cases[] = {
      {"stra\xc3\x9f"
       "e",
       "STRASSE",
       "stra\xc3\x9f"
       "e"},                                   // ß -> SS
      {"\xef\xac\x81", "FI", "\xef\xac\x81"},  // ﬁ ligature
      {"Caf\xc3\xa9", "CAF\xc3\x89", "caf\xc3\xa9"},
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\x9f\xce\x94\xce\x9f\xce\xa3",
       "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},        // ΟΔΟΣ -> οδος with final sigma
      {"istanbul I", "ISTANBUL I", "istanbul i"},  // no Turkish dotted I
      {"\xe4\xbd\xa0\xe5\xa5\xbd 123", "\xe4\xbd\xa0\xe5\xa5\xbd 123", "\xe4\xbd\xa0\xe5\xa5\xbd 123"},
      {"a\xff"
       "b",
       "A\xef\xbf\xbd"
       "B",
       "a\xef\xbf\xbd"
       "b"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_upper(c.input), c.upper) << c.input;
    EXPECT_EQ(to_lower(c.input), c.lower) << c.input;
  }
}

TEST(CaseMappingTest, GrowsPastTheInputLength) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "\xc3\x9f";
  EXPECT_EQ(to_upper(text), std::string(200, 'S'));
}

TEST(NumberTextTest, ParsesSignedIntegersStrictly) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-7", -7},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_i64_text(c.text), c.value) << c.text;
}

TEST(NumberTextTest, ParsesPortNumbers) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"0", 0},
      {"8080", 8080},
      {"+81", 81},
      {"065535", 65535},
      {"65536", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"8 0", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_u16_text(text), value) << text;
}

TEST(NumberTextTest, ParsesDecimalFloats) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"12.50", 12.5},
      {"+1", 1.0},
      {"-0.5", -0.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"2.5e+2", 250.0},
      {"inf", inf},
      {"-Infinity", -inf},
      {"+INF", inf},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0},
      {"0.000e999999", 0.0},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"e5", std::nullopt},
      {"12,50", std::nullopt},
      {"1,000", std::nullopt},
      {"0x1A", std::nullopt},
      {"12abc", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"++1", std::nullopt},
      {"infinit", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_f64_text(c.text), c.value) << c.text;
  ASSERT_TRUE(parse_f64_text("NaN").has_value());
  EXPECT_TRUE(std::isnan(*parse_f64_text("nan")));
  EXPECT_TRUE(std::signbit(*parse_f64_text("-0")));
}

}  // namespace
}  // namespace vontrel::shared
