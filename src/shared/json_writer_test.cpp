/*
 * Pins the exact text of the compact JSON writer: float layouts, escapes, member order and checked
 * text passed through. Most tests run a table of cases and stream a text of the row into the
 * expectation, so a failure shows which row broke. Two tests read the output back instead and
 * compare values, which shows that nothing is lost on the way.
 */
#include "shared/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace vontrel::shared {
namespace {

// The two expected texts differ only where the exponent is positive, as in 1e16 and 1e+16; a
// negative exponent looks the same in both layouts.
struct FloatCase {
  double value;
  const char* plain;
  const char* signed_form;
};

// Many rows sit on a border of the layout rules. 1e-5 is still written out while 9.99e-6 takes an
// exponent, and 9999999999999998.0 is the last plain value before 1e16. 9007199254740991.0 is the
// largest number on the whole-number shortcut; the next one, 2^53, goes through the shortest
// digits and must come out in the same form.
TEST(FloatTextTest, LaysOutShortestRoundTrip) {
  const FloatCase cases[] = {
      {0.0, "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0"},
      {10.0, "10.0", "10.0"},
      {1e3, "1000.0", "1000.0"},
      {2.50, "2.5", "2.5"},
      {-0.5, "-0.5", "-0.5"},
      {12.5, "12.5", "12.5"},
      {0.1, "0.1", "0.1"},
      {0.001, "0.001", "0.001"},
      {1e-5, "0.00001", "0.00001"},
      {1.5e-7, "1.5e-7", "1.5e-7"},
      {9.99e-6, "9.99e-6", "9.99e-6"},
      {1e16, "1e16", "1e+16"},
      {-1e16, "-1e16", "-1e+16"},
      {1.25e17, "1.25e17", "1.25e+17"},
      {9999999999999998.0, "9999999999999998.0", "9999999999999998.0"},
      {-48.0, "-48.0", "-48.0"},
      {120.0, "120.0", "120.0"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {9007199254740991.0, "9007199254740991.0", "9007199254740991.0"},
      {9007199254740992.0, "9007199254740992.0", "9007199254740992.0"},
      {9007199254740994.0, "9007199254740994.0", "9007199254740994.0"},
      {4503599627370495.5, "4503599627370495.5", "4503599627370495.5"},
      {2.5e300, "2.5e300", "2.5e+300"},
      {123456.789, "123456.789", "123456.789"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
      {5e-324, "5e-324", "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308", "1.7976931348623157e+308"},
  };
  for (const FloatCase& c : cases) {
    // Called without a layout, so this also fixes plain_exponent as the default.
    EXPECT_EQ(float_text(c.value), c.plain) << c.plain;
    EXPECT_EQ(float_text(c.value, FloatLayout::signed_exponent), c.signed_form) << c.signed_form;
  }
}

TEST(FloatTextTest, NonFiniteValuesHaveWords) {
  EXPECT_EQ(float_text(std::nan("")), "NaN");
  EXPECT_EQ(float_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(float_text(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(FloatTextTest, TextReadsBackToTheSameValue) {
  // Values with no short exact binary form, in both plain and exponent layout. The comparison
  // below is exact, so one digit too few in the text fails it.
  const double values[] = {1.0 / 3.0, 2.0 / 3.0 * 1e20, 6.02214076e23, 1e-300 / 7, 4.35, 100.01};
  for (double value : values) {
    const std::string text = float_text(value);
    EXPECT_EQ(std::stod(text), value) << text;
  }
}

TEST(CompactJsonTest, WritesEveryKindWithoutWhiteSpace) {
  struct Case {
    Json value;
    const char* text;
  };
  // The largest unsigned value would come out as -1 if it were read as signed. 3.0 must keep its
  // ".0" so that it stays a float when read again, and the parsed row has "b" before "a" to show
  // that members aren't sorted.
  const Case cases[] = {
      {Json(nullptr), "null"},
      {Json(true), "true"},
      {Json(false), "false"},
      {Json(std::int64_t{-42}), "-42"},
      {Json(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Json(3.0), "3.0"},
      {Json(1e16), "1e16"},
      {Json(std::nan("")), "null"},
      {Json(-std::numeric_limits<double>::infinity()), "null"},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {Json::parse(R"({ "b" : [1, 2.0, "x"], "a" : { "c" : null } })"), R"({"b":[1,2.0,"x"],"a":{"c":null}})"},
      {Json::binary({0, 7, 255}), "[0,7,255]"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_compact_json(c.value), c.text) << c.text;
}

TEST(CompactJsonTest, KeepsInsertionOrder) {
  Json object = Json::object();
  object["z"] = 1;
  object["a"] = 2;
  // Assigning to an existing key changes its value but not its place, so "z" stays first.
  object["z"] = 3;
  EXPECT_EQ(to_compact_json(object), R"({"z":3,"a":2})");
}

TEST(CompactJsonTest, SignedExponentLayoutReachesNestedNumbers) {
  // The numbers sit in an array inside an object, so the layout has to be handed down through both
  // levels. The parser takes -0 as an integer, which has no negative zero, hence the 0 in the
  // output.
  const Json value = Json::parse(R"({"a":[1e16,1.5e-7,0.001,-0]})");
  EXPECT_EQ(to_compact_json(value, FloatLayout::signed_exponent), R"({"a":[1e+16,1.5e-7,0.001,0]})");
  EXPECT_EQ(to_compact_json(value), R"({"a":[1e16,1.5e-7,0.001,0]})");
}

TEST(CompactJsonTest, IntegersBeyondSixtyFourBitsAreFloats) {
  struct Case {
    const char* input;
    const char* plain;
    const char* signed_form;
  };
  // The first two rows are the outer limits of the 64-bit integers and stay exact. One step below
  // the lower limit the parser falls back to a double, which rounds to -2^63 and is written with
  // its shortest digits, -9.223372036854776e18.
  const Case cases[] = {
      {"18446744073709551615", "18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
      {"100000000000000000000", "1e20", "1e+20"},
      {"-9223372036854775809", "-9.223372036854776e18", "-9.223372036854776e+18"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_compact_json(Json::parse(c.input)), c.plain) << c.input;
    EXPECT_EQ(to_compact_json(Json::parse(c.input), FloatLayout::signed_exponent), c.signed_form) << c.input;
  }
}

TEST(CompactJsonTest, EscapesOnlyWhatJsonNeeds) {
  struct Case {
    std::string text;
    const char* quoted;
  };
  // The row with the NUL byte gives its length, since a plain literal would end at the first zero.
  // The last row is a three-byte character cut after two bytes: the pair becomes one U+FFFD, not
  // two.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"a/b", R"("a/b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
      {"\xe2\x82", "\"\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_quote(c.text), c.quoted) << c.quoted;
    EXPECT_EQ(to_compact_json(Json(c.text)), c.quoted) << c.quoted;
  }
}

TEST(CompactJsonTest, EscapesKeys) {
  Json object = Json::object();
  object["a\"b\n"] = "v";
  EXPECT_EQ(to_compact_json(object), R"({"a\"b\n":"v"})");
}

TEST(CompactJsonTest, OutputParsesBackToTheSameValue) {
  const Json value = Json::parse(R"({"n":[0.1,-7,1e-9,123456789012345678],"s":"\u00e9\u0001"})");
  EXPECT_EQ(Json::parse(to_compact_json(value)), value);
}

TEST(CheckedJsonTest, LeavesOutOnlyTheSpaceBetweenTokens) {
  struct Case {
    const char* checked;
    const char* written;
  } cases[] = {
      {" { \"a\" : [ 1 , 2.50 ,\n\t\"x  y\" ] ,\r\n \"b\":{ } } ", R"({"a":[1,2.50,"x  y"],"b":{}})"},
      {R"([ "a \" b" , "c \\" , " d\\\" e " ])", R"(["a \" b","c \\"," d\\\" e "])"},
      {R"(  "  \u0020 \/ "  )", R"("  \u0020 \/ ")"},
      {"[1e3 , -0.0 ,12345678901234567890, true,false , null]", "[1e3,-0.0,12345678901234567890,true,false,null]"},
      {"\"caf\xc3\xa9 \"", "\"caf\xc3\xa9 \""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The text already in the output must survive, since the function appends.
    std::string out = "<";
    append_checked_json_compact(out, c.checked);
    EXPECT_EQ(out, std::string("<") + c.written) << c.checked;
  }
}

TEST(CheckedJsonTest, AnObjectTakesItsRawMemberInPlace) {
  Json object = Json::object();
  object["ok"] = true;
  // The null only holds the place between "ok" and "after"; the raw text is written there, without
  // its outer spaces.
  object["raw"] = nullptr;
  object["after"] = 2.5;
  EXPECT_EQ(to_compact_json(object, RawJsonMember{"raw", " { \"k\" : [ 1 ] } "}),
            R"({"ok":true,"raw":{"k":[1]},"after":2.5})");
  // A member named nowhere in the object is not written; other values as
  // the plain writer writes them.
  EXPECT_EQ(to_compact_json(object, RawJsonMember{"other", "[1]"}), to_compact_json(object));
  EXPECT_EQ(to_compact_json(Json::array({1}), RawJsonMember{"raw", "[1]"}), "[1]");
}

}  // namespace
}  // namespace vontrel::shared
