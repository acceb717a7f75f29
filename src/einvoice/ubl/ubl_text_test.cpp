#include "einvoice/ubl/ubl_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "einvoice/ubl/xml_check_test_support.hpp"
#include "shared/json_fields.hpp"

namespace vontrel::einvoice {
namespace {

TEST(UblAmount, RoundsTheExactBinaryValueTiesToEven) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.125, "0.12"},  // exact tie, down to the even digit
      {0.375, "0.38"},  // exact tie, up to the even digit
      {2.675, "2.67"},  // the double lies below the half
      {1.005, "1.00"},  // likewise below
      {1.015, "1.01"},  // and below again
      {0.005, "0.01"},  // the double lies above the half
      {-0.001, "-0.00"},
      {-0.0, "-0.00"},
      {1, "1.00"},
      {-2.5, "-2.50"},
      {1e20, "100000000000000000000.00"},
      {std::numeric_limits<double>::infinity(), "0.00"},
      {-std::numeric_limits<double>::infinity(), "0.00"},
      {std::numeric_limits<double>::quiet_NaN(), "0.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(ubl_amount_text(c.value), c.text) << c.value;
}

TEST(UblAmount, TextsThatReadAsInfinityOrNotANumberAreZero) {
  for (const char* text : {"inf", "-Infinity", "NaN", "nan"}) {
    Json row = {{"amount", text}};
    EXPECT_EQ(ubl_amount_text(shared::json_number_field(row, "amount")), "0.00") << text;
  }
}

TEST(UblQuantity, FourDecimalsAtMostAndTwoAtLeast) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {2, "2.00"},          {1.5, "1.50"},      {1.255, "1.255"}, {0.125, "0.125"},
      {1.23456, "1.2346"},  // rounded to four decimals first
      {1.00004, "1.00"},    // the fourth-decimal rounding leaves zeros only
      {12.3456, "12.3456"}, {-1.255, "-1.255"}, {-2, "-2.00"},    {std::numeric_limits<double>::quiet_NaN(), "0.00"},
  };
  for (const Case& c : cases) {
    std::string text;
    append_ubl_quantity(text, c.value);
    EXPECT_EQ(text, c.text) << c.value;
  }
}

TEST(XmlEscape, EscapesTheFourMarkupCharactersOnly) {
  EXPECT_EQ(xml_escape(R"(A&B <C> "D" 'E')"), "A&amp;B &lt;C&gt; &quot;D&quot; 'E'");
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(xml_escape("Kedai Ém 日本"), "Kedai Ém 日本");
}

// XML 1.0 has no form for most control characters: they are left out, and
// the three white-space controls stay.
TEST(XmlEscape, DropsTheCharactersXmlForbids) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
    std::string removed;  // the same characters left out, markup kept
  };
  std::vector<Case> cases = {
      {"tab, LF and CR stay", "a\tb\nc\rd", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"U+FFFE and U+FFFF go", "x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz", "xyz"},
      {"U+FFFD and U+FFFC stay", "x\xEF\xBF\xBDy\xEF\xBF\xBCz", "x\xEF\xBF\xBDy\xEF\xBF\xBCz",
       "x\xEF\xBF\xBDy\xEF\xBF\xBCz"},
      {"a cut U+FFFF at the end stays as given", "x\xEF\xBF", "x\xEF\xBF", "x\xEF\xBF"},
      {"controls among markup", "A\x01&\x0C<B>", "A&amp;&lt;B&gt;", "A&<B>"},
      {"space and DEL stay", " \x7F", " \x7F", " \x7F"},
      {"a document number",
       "CS\x01"
       "000422",
       "CS000422", "CS000422"},
  };
  for (int c = 0; c < 0x20; ++c) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    cases.push_back({"C0 control", "a" + std::string(1, static_cast<char>(c)) + "b", "ab", "ab"});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(xml_escape(c.text), c.escaped) << c.name << " " << ::testing::PrintToString(c.text);
    EXPECT_EQ(xml_forbidden_removed(c.text), c.removed) << c.name << " " << ::testing::PrintToString(c.text);
  }
}

// Cents are the amount format's own digits, so that a total summed in cents
// is the sum of the amounts as written.
TEST(UblCents, AreTheDigitsTheAmountFormatWrites) {
  struct Case {
    double value;
    std::int64_t cents;
    const char* text;
  };
  const Case cases[] = {
      {0.125, 12, "0.12"},
      {0.375, 38, "0.38"},
      {2.675, 267, "2.67"},
      {1.005, 100, "1.00"},
      {0.005, 1, "0.01"},
      {-0.005, -1, "-0.01"},
      {-2.5, -250, "-2.50"},
      {-0.001, 0, "0.00"},
      {106, 10600, "106.00"},
      {std::numeric_limits<double>::quiet_NaN(), 0, "0.00"},
      {std::numeric_limits<double>::infinity(), 0, "0.00"},
      // Beyond what the accounting amount columns hold: held at their largest.
      {1e20, 999'999'999'999'999'999, "9999999999999999.99"},
      {-1e300, -999'999'999'999'999'999, "-9999999999999999.99"},
  };
  for (const Case& c : cases) {
    const UblCents cents = ubl_cents(c.value);
    EXPECT_TRUE(cents == c.cents) << c.value;
    std::string text;
    append_ubl_cents(text, cents);
    EXPECT_EQ(text, c.text) << c.value;
  }
  std::string small;
  append_ubl_cents(small, -7);
  EXPECT_EQ(small, "-0.07");
}

TEST(IssueDateTime, IsOneMinuteBeforeNowInUtc) {
  IssueDateTime at_eight = einvoice_issue_datetime(testing::fixed_clock());
  EXPECT_EQ(at_eight.date, "2025-03-01");
  EXPECT_EQ(at_eight.time, "07:59:00Z");
  IssueDateTime midnight = einvoice_issue_datetime(std::chrono::sys_days{std::chrono::year{2025} / 3 / 1});
  EXPECT_EQ(midnight.date, "2025-02-28");
  EXPECT_EQ(midnight.time, "23:59:00Z");
}

TEST(TaxCategory, FollowsTheSignOfTheRate) {
  EXPECT_EQ(tax_category_code(6), "01");
  EXPECT_EQ(tax_category_code(0), "06");
  EXPECT_EQ(tax_category_code(-0.0), "06");
  EXPECT_EQ(tax_category_code(-1), "E");
  EXPECT_EQ(tax_category_code(std::numeric_limits<double>::quiet_NaN()), "E");
}

TEST(TelephoneDigits, DropsWhiteSpaceAndDashesAnywhere) {
  EXPECT_EQ(telephone_digits(" 03-1234 5678\t"), "0312345678");
  EXPECT_EQ(telephone_digits("012\u00A0345\u3000678"), "012345678");
  EXPECT_EQ(telephone_digits(" - - "), "");
}

}  // namespace
}  // namespace vontrel::einvoice
