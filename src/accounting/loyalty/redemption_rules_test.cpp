// The judge of one voucher and the point rules, on rows as the voucher
// statement reads them: discounts at their cent boundaries, the tolerance
// of the sufficiency test and the points a voucher costs.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/loyalty/point_redemption.hpp"
#include "accounting/loyalty/voucher_check.hpp"

namespace vontrel::accounting::loyalty {
namespace {

// The defaults describe a voucher that passes: no owner, not cancelled, not used, valid now and no
// minimum. Type 1 takes the value as an amount, type 2 as a percentage of the bill.
Json voucher_row(double value, int type, double minimum = 0) {
  return Json{
      {"VOUCHER_NO", "V1"},     {"MEMBER_CODE", nullptr},    {"VOUCHER_KIND", "FREE"},      {"POINTS", 0.0},
      {"VOUCHER_VALUE", value}, {"VALUE_TYPE", type},        {"MIN_BILL_AMOUNT", minimum},  {"OWNER_ONLY", false},
      {"CANCELLED", false},     {"USED_BY_DOC_NO", nullptr}, {"USED_BY_DOC_TYPE", nullptr}, {"VALID_NOW", 1}};
}

// Gives the discount as JSON text, so a whole amount reads "5.0", or else the refusal's message.
std::string judged(const Json& row, double bill, std::string_view member = "", std::string_view bill_number = "") {
  auto result = voucher_redeem_check(row, member, bill, bill_number);
  if (!result) return result.error().message;
  return (*result)["discount"].dump();
}

TEST(VoucherJudge, DiscountsAreRoundedToTheCent) {
  // An amount voucher is capped at the bill: 25 on a bill of 19.99 gives 19.99.
  EXPECT_EQ(judged(voucher_row(25, 1), 19.99), "19.99");
  EXPECT_EQ(judged(voucher_row(12.5, 2), 80), "10.0");
  // 15 % of 33.33 is 4.9995, which rounds up to 5.00.
  EXPECT_EQ(judged(voucher_row(15, 2), 33.33), "5.0");
  EXPECT_EQ(judged(voucher_row(100, 2), 47.15), "47.15");
  // Halves of a cent go away from zero: 10 % of 0.25 is 0.025.
  EXPECT_EQ(judged(voucher_row(10, 2), 0.25), "0.03");
  // 10 % of 0.24 is 0.024, below half a cent, and rounds down.
  EXPECT_EQ(judged(voucher_row(10, 2), 0.24), "0.02");
  // 100 % is the highest percentage accepted, as the case of 47.15 shows.
  EXPECT_EQ(judged(voucher_row(100.5, 2), 80), "Voucher value is invalid");
  EXPECT_EQ(judged(voucher_row(0, 1), 80), "Voucher value is invalid");
  EXPECT_EQ(judged(voucher_row(10, 3), 80), "Voucher value is invalid");
}

TEST(VoucherJudge, TheMinimumHasHalfACentOfTolerance) {
  // 49.996 is 0.004 short and passes; 49.99 is a full cent short and does not.
  EXPECT_EQ(judged(voucher_row(5, 1, 50), 49.996), "5.0");
  EXPECT_EQ(judged(voucher_row(5, 1, 50), 49.99), "Voucher requires a minimum bill amount of 50.00");
}

TEST(VoucherJudge, OnlyTheRecordedBillPassesARedeemedVoucher) {
  Json row = voucher_row(5, 1);
  // The trailing blanks stand for a padded column value and must not stop the match with "CS-100".
  row["USED_BY_DOC_NO"] = "CS-100              ";
  row["USED_BY_DOC_TYPE"] = "CS";
  EXPECT_EQ(judged(row, 20, "", "CS-100"), "5.0");
  EXPECT_EQ(judged(row, 20, "", "CS-101"), "Voucher has already been redeemed");
  // Without a bill number there is nothing to match the recorded bill, so the voucher counts as
  // used.
  EXPECT_EQ(judged(row, 20), "Voucher has already been redeemed");
  // The document type is compared with case, so "cs" does not count as "CS".
  row["USED_BY_DOC_TYPE"] = "cs";
  EXPECT_EQ(judged(row, 20, "", "CS-100"), "Voucher has already been redeemed");
}

TEST(VoucherJudge, ValidityReadsNumbersAndTexts) {
  Json row = voucher_row(5, 1);
  row["VALID_NOW"] = " 1 ";
  EXPECT_EQ(judged(row, 20), "5.0");
  // Zero, a text that is no number and null all count as not valid now.
  for (const Json& invalid : {Json(0), Json("soon"), Json(nullptr)}) {
    row["VALID_NOW"] = invalid;
    EXPECT_EQ(judged(row, 20), "Voucher is outside its valid dates") << invalid.dump();
  }
}

TEST(PointRules, SufficiencyAllowsOnlyRoundingNoise) {
  EXPECT_TRUE(member_points_sufficient(0, 0));
  // The excess is 5e-10, inside the tolerance of 1e-9.
  EXPECT_TRUE(member_points_sufficient(10, 10.0000000005));
  auto short_by_a_little = member_points_sufficient(10, 10.00001);
  ASSERT_FALSE(short_by_a_little);
  // Both figures print as 10.000 because the message keeps three decimals; the comparison uses the
  // full values.
  EXPECT_EQ(short_by_a_little.error().message, "Insufficient member points: required 10.000, available 10.000");
  EXPECT_EQ(member_points_sufficient(0, 12.5).error().message,
            "Insufficient member points: required 12.500, available 0.000");
  EXPECT_EQ(member_points_sufficient(std::nan(""), 1).error().message, "Could not validate member point balance");
  EXPECT_EQ(member_points_sufficient(10, -1).error().message, "Could not validate member point balance");
}

TEST(PointRules, BatchTotals) {
  EXPECT_EQ(redemption_points_total(12.5, 4).value(), 50);
  // Negative zero passes the sign test and its product compares equal to 0.
  EXPECT_EQ(redemption_points_total(-0.0, 3).value(), 0);
  EXPECT_FALSE(redemption_points_total(-1, 3));
  EXPECT_FALSE(redemption_points_total(std::numeric_limits<double>::infinity(), 1));
  // Each factor is valid, but the product overflows to infinity and is caught by the second test.
  EXPECT_FALSE(redemption_points_total(std::numeric_limits<double>::max(), 2));
}

// The rows cover both signs of POINTS, the kind in different letter cases, and ownership. An owned
// voucher of -50 costs its owner 0, while the same voucher without an owner costs 50. The null
// voucher has no fields to read and costs nothing.
TEST(PointRules, WhatAVoucherCostsTheRedeemingMember) {
  struct Case {
    Json voucher;
    std::string member;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {{{"POINTS", -50}, {"VOUCHER_KIND", "points"}}, "M001", "50.0"},
      {{{"POINTS", -50}, {"VOUCHER_KIND", "points"}, {"MEMBER_CODE", "M001"}}, "m001 ", "0.0"},
      {{{"POINTS", -50}, {"VOUCHER_KIND", "points"}, {"MEMBER_CODE", "M001"}},
       "M002",
       "Voucher belongs to a different member"},
      {{{"POINTS", 0}, {"VOUCHER_KIND", "POINTS"}}, "M001", "Voucher redemption points are invalid"},
      {{{"VOUCHER_KIND", "Points"}}, "M001", "Voucher redemption points are invalid"},
      {{{"POINTS", -std::numeric_limits<double>::infinity()}, {"VOUCHER_KIND", "FREE"}},
       "M001",
       "Voucher redemption points are invalid"},
      {{{"POINTS", 0}, {"VOUCHER_KIND", "FREE"}}, "", "0.0"},
      {{{"POINTS", -5}, {"VOUCHER_KIND", "FREE"}}, "  ", "Select a member before redeeming points"},
      {nullptr, "", "0.0"},
  };
  for (const Case& c : cases) {
    auto cost = voucher_required_points(c.voucher, c.member);
    // Dumping the cost as JSON keeps the decimal, hence "50.0" and not "50".
    EXPECT_EQ(cost ? Json(*cost).dump() : cost.error().message, c.answer) << c.voucher.dump();
  }
}

// Quotes that are already doubled are doubled again: the three in the input become six.
TEST(PointRules, QuotesAreDoubled) { EXPECT_EQ(sql_text_escape("O'Brien''s"), "O''Brien''''s"); }

}  // namespace
}  // namespace vontrel::accounting::loyalty
