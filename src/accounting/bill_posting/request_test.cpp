// The posting body read into its record: defaults, refusals in their order,
// the point redemption reconcile at the cent boundaries, the close-counter
// identity, and the row lists of lines, payments and serial numbers.
#include "accounting/bill_posting/request.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace vontrel::accounting::bill_posting {
namespace {

Json body_with(Json extra) {
  Json body = {{"billNo", "CS-1"}, {"sl_cs", {{"docno", "CS-1"}, {"code", "300-C0001"}, {"docamt", 10}}}};
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  return body;
}

TEST(BillPostingRequest, RefusalsComeInTheirOrder) {
  struct Case {
    const char* name;
    Json body;
    const char* refusal;
  };
  const Case cases[] = {
      {"no header", Json{{"billNo", "CS-1"}}, "Invalid Command"},
      {"no number anywhere", Json{{"sl_cs", {{"docno", "  "}}}}, "Missing billNo"},
      {"sales account switched on but empty", body_with({{"withPostSalesAccount", true}, {"postSalesAccount", " "}}),
       "Post 1 Sales Account only requires a Sales Account Code"},
      {"vouchers not a list", body_with({{"vouchers", Json::object()}}), "Voucher redemptions must be a list"},
      {"vouchers null", body_with({{"vouchers", nullptr}}), "Voucher redemptions must be a list"},
      {"missing customer null", body_with({{"newCustomerIfMissing", nullptr}}),
       "Missing-customer details must use the bill's exact Customer Code"},
      {"missing customer in other letter case", body_with({{"newCustomerIfMissing", {{"code", "300-c0001"}}}}),
       "Missing-customer details must use the bill's exact Customer Code"},
      {"reconcile comes before the vouchers",
       body_with({{"sl_cs", {{"docno", "CS-1"}, {"docamt", 9}}},
                  {"sl_csdtl", Json::array({{{"amount", 10}}, {{"itemcode", "_REDEMPTPOINT"}, {"amount", -2}}})},
                  {"vouchers", 5}}),
       "Point redemption does not reconcile with the bill total and details. Check the bill before posting."},
      {"tax amount as the text infinity", body_with({{"sl_cs", {{"docno", "CS-1"}, {"taxamt", "Infinity"}}}}),
       "Bill field sl_cs.taxamt is not a finite number"},
      {"line tax amount not finite", body_with({{"sl_csdtl", Json::array({{{"amount", 10}, {"taxamt", "-inf"}}})}}),
       "Bill field sl_csdtl[0].taxamt is not a finite number"},
      {"quantity times rate too large",
       body_with({{"sl_csdtl", Json::array({{{"amount", 10}}, {{"qty", 200000}, {"rate", 100000}}})}}),
       "Bill field sl_csdtl[1].qty times rate is too large: 2e+10 (at most 9999999999.99)"},
      {"e-invoice status too large", body_with({{"sl_cs", {{"docno", "CS-1"}, {"irbm_status", 1e19}}}}),
       "Bill field sl_cs.irbm_status is too large: 1e+19 (at most 9999999999.99)"},
      {"a NUL in a voucher number",
       body_with({{"vouchers", Json::array({{{"number", std::string("V1") + '\0'}, {"itemCode", "V"}}})}}),
       "Bill field vouchers[0].number holds a NUL character"},
      {"a NUL in a serial number",
       body_with({{"st_tr_sn", Json::array({{{"serialnumber", "SN1"}}, {{"serialnumber", std::string(1, '\0')}}})}}),
       "Bill field st_tr_sn[1].serialnumber holds a NUL character"},
      {"a NUL in the bill number", Json{{"billNo", std::string("CS-1") + '\0' + "X"}, {"sl_cs", Json::object()}},
       "Bill field billNo holds a NUL character"},
  };
  for (const auto& c : cases) {
    auto parsed = bill_posting_request_parse(c.body);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().message, c.refusal) << c.name;
  }
}

TEST(BillPostingRequest, LenientReadingAndDefaults) {
  Json body = {{"billNo", 1001},
               {"withPostSalesAccount", "true"},
               {"postSalesAccount", ""},
               {"useExecuteBlock", "false"},
               {"onlyIfMissing", true},
               {"repost", true},
               {"voucher", nullptr},
               {"sl_cs",
                {{"docdate", "2024-05-01 14:32:10"},
                 {"country", "MALAYSIA"},
                 {"agent", "   "},
                 {"docamt", "12.50"},
                 {"code", " 300-C0001"},
                 {"cancelled", "yes"}}},
               {"newCustomerIfMissing", {{"code", "300-C0001"}}}};
  auto parsed = bill_posting_request_parse(body);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->billNo, "1001");
  EXPECT_FALSE(parsed->postSalesAccount);
  EXPECT_TRUE(parsed->useExecuteBlock);
  EXPECT_TRUE(parsed->onlyIfMissing);
  EXPECT_FALSE(parsed->repost);
  ASSERT_EQ(parsed->vouchers.size(), 1u);
  EXPECT_TRUE(parsed->vouchers[0].is_null());
  EXPECT_EQ(parsed->sl_cs.docdate, "2024-05-01");
  EXPECT_EQ(parsed->sl_cs.agent, "----");
  EXPECT_EQ(parsed->sl_cs.country, "MY");
  EXPECT_EQ(parsed->sl_cs.docamt, 12.5);
  EXPECT_EQ(parsed->sl_cs.code, "300-C0001");
  EXPECT_TRUE(parsed->sl_cs.cancelled);
  EXPECT_FALSE(parsed->docamtBeforeRedemption);
  EXPECT_FALSE(parsed->sl_pt);

  auto header_text = bill_posting_request_parse(Json{{"billNo", " CS-2 "},
                                                     {"sl_cs", "not an object"},
                                                     {"useExecuteBlock", false},
                                                     {"sl_pt", {{"redeemedPoints", 3}}}});
  ASSERT_TRUE(header_text) << header_text.error().message;
  EXPECT_EQ(header_text->billNo, "CS-2");
  EXPECT_EQ(header_text->sl_cs.docamt, 0);
  EXPECT_EQ(header_text->sl_cs.code, "");
  EXPECT_FALSE(header_text->useExecuteBlock);
  ASSERT_TRUE(header_text->sl_pt);
  EXPECT_EQ((*header_text->sl_pt)["redeemedPoints"], 3);

  auto from_docno = bill_posting_request_parse(Json{{"sl_cs", {{"docno", " CS-3 "}, {"docamt", "abc"}}}});
  ASSERT_TRUE(from_docno);
  EXPECT_EQ(from_docno->billNo, "CS-3");
  EXPECT_EQ(from_docno->sl_cs.docamt, 0);

  // Just below the largest number written, and a rate that is not finite
  // (which reads as 1), still post.
  auto largest = bill_posting_request_parse(
      body_with({{"sl_cs", {{"docno", "CS-1"}, {"docamt", 9999999999.99}}},
                 {"sl_csdtl", Json::array({{{"qty", 1}, {"rate", "nan"}, {"amount", 9999999999.99}}})}}));
  ASSERT_TRUE(largest) << largest.error().message;
  EXPECT_EQ(largest->sl_csdtl[0].rate, 1);
}

TEST(BillPostingRequest, CountryBecomesItsTwoLetterCode) {
  const std::pair<const char*, const char*> cases[] = {
      {"MALAYSIA", "MY"}, {" sgp ", "SG"}, {"BRN", "BN"}, {"sg", "SG"}, {"", "MY"}};
  for (const auto& [sent, code] : cases) {
    auto parsed = bill_posting_request_parse(Json{{"billNo", "CS-1"}, {"sl_cs", {{"country", sent}}}});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->sl_cs.country, code) << sent;
  }
}

TEST(BillPostingRequest, RedemptionReconcileReplacesTheTotalSentBeforeRedemption) {
  auto parsed = bill_posting_request_parse(
      body_with({{"sl_csdtl", Json::array({{{"amount", 10}}, {{"itemcode", "_REDEMPTPOINT"}, {"amount", -2}}})}}));
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->sl_cs.docamt, 8.0);
  ASSERT_TRUE(parsed->docamtBeforeRedemption);
  EXPECT_EQ(*parsed->docamtBeforeRedemption, 10.0);
}

TEST(PointRedemptionReconcile, ComparesWholeCents) {
  const auto lines = [](double first, double redemption, const char* code = "_REDEMPTPOINT") {
    std::vector<BillLineRow> rows(2);
    rows[0].amount = first;
    rows[1].itemcode = code;
    rows[1].amount = redemption;
    return rows;
  };
  const std::string refusal =
      "Point redemption does not reconcile with the bill total and details. Check the bill before posting.";
  struct Case {
    const char* name;
    double docamt;
    std::vector<BillLineRow> lines;
    std::optional<double> answer;  // none: refused
  };
  const Case cases[] = {
      {"total before redemption", 10.0, lines(10, -2), 8.0},
      {"total already agrees", 8.0, lines(10, -2), 8.0},
      {"neither", 9.0, lines(10, -2), std::nullopt},
      {"lower-case item is no redemption", 9.0, lines(10, -2, "_redemptpoint"), 9.0},
      {"refund is never reconciled", -5.0, lines(10, -2), -5.0},
      {"no lines", 3.0, {}, 3.0},
      // Amounts are rounded to cents on the double product, halves away from
      // zero: 10.125 and -2.125 are exact halves; 4.015 x 100 comes out just
      // below its half (401 cents), 10.005 x 100 just above (1001 cents).
      {"exact half cent rounds up", 10.125, lines(10.125, -2), 8.13},
      {"negative exact half cent rounds down", 12.13, lines(12.13, -2.125), 10.0},
      {"4.015 counts as 401 cents", 4.015, lines(4.02, -2), std::nullopt},
      {"10.005 counts as 1001 cents", 10.005, lines(10.01, -2), 8.01},
      {"10.015 counts as 1002 cents", 10.015, lines(10.02, -2), 8.02},
      {"lines below zero", 1.0, lines(1, -3), std::nullopt},
  };
  for (const auto& c : cases) {
    auto answered = point_redemption_reconcile_check(c.docamt, c.lines);
    if (!c.answer) {
      ASSERT_FALSE(answered) << c.name;
      EXPECT_EQ(answered.error().message, refusal) << c.name;
      continue;
    }
    ASSERT_TRUE(answered) << c.name << ": " << answered.error().message;
    EXPECT_DOUBLE_EQ(*answered, *c.answer) << c.name;
  }
}

TEST(PreviousPostingIdentity, AllConditionsMustHold) {
  const Json valid = {
      {"repost", true},
      {"billNo", "CC-1"},
      {"sl_cs", {{"docno", "CC-1"}, {"description", "Close Counter 2024-05-01"}}},
      {"previousPosting",
       {{"docno", "CC-1"}, {"docdate", "2024-05-01"}, {"code", " 300-C0001 "}, {"docamt", 12.5}, {"docref4", 7}}}};
  auto parsed = previous_posting_identity_parse(valid);
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(*parsed);
  EXPECT_EQ((*parsed)->docdate, "2024-05-01");
  EXPECT_EQ((*parsed)->code, " 300-C0001 ");
  EXPECT_EQ((*parsed)->docref4, "");
  EXPECT_EQ((*parsed)->docamt, 12.5);

  auto absent = previous_posting_identity_parse(Json{{"billNo", "CC-1"}});
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  const auto changed = [&](const char* name, auto change) {
    Json body = valid;
    change(body);
    auto result = previous_posting_identity_parse(body);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message, "Invalid previous close counter posting identity") << name;
  };
  changed("repost as text", [](Json& b) { b["repost"] = "true"; });
  changed("billNo as number", [](Json& b) { b["billNo"] = 1; });
  changed("other previous docno", [](Json& b) { b["previousPosting"]["docno"] = "CC-2"; });
  changed("no close counter description", [](Json& b) { b["sl_cs"]["description"] = "Close Counter"; });
  changed("short date", [](Json& b) { b["previousPosting"]["docdate"] = "2024-5-1"; });
  changed("blank code", [](Json& b) { b["previousPosting"]["code"] = "  "; });
  changed("amount as text", [](Json& b) { b["previousPosting"]["docamt"] = "12.5"; });
}

TEST(BillPostingRows, LinesTakeTheirDefaults) {
  const Json lines = Json::array({
      {{"rate", -2}},
      {{"rate", "abc"}, {"seq", "7"}},
      {{"rate", 0}, {"seq", " 5"}},
      {{"rate", " 2.5 "}, {"seq", 5.0}},
      "not an object",
      {{"RATE", 12}, {"qty", "2.5"}, {"taxinclusive", 1}, {"taxrate", 6}},
      {{"rate", std::numeric_limits<double>::infinity()}, {"qty", true}},
  });
  auto rows = bill_line_rows(lines);
  ASSERT_EQ(rows.size(), 7u);
  const double rates[] = {1, 1, 0, 2.5, 1, 1, 1};
  const std::int64_t seqs[] = {1, 7, 3, 4, 5, 6, 7};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].rate, rates[i]) << i;
    EXPECT_EQ(rows[i].seq, seqs[i]) << i;
  }
  EXPECT_EQ(rows[5].qty, 2.5);
  EXPECT_TRUE(rows[5].taxinclusive);
  EXPECT_EQ(rows[5].taxrate, "6");
  EXPECT_EQ(rows[6].qty, 0);
}

TEST(BillPostingRows, PaymentsAndSerials) {
  auto payments = bill_payment_rows(Json::array({
      {{"amount", 0.004}, {"account_code", "320-000"}},
      {{"amount", -0.005}, {"account_code", "320-000"}},
      {{"amount", 10}, {"payment_name", "CASH"}},
      {{"amount", 10}},
      {{"amount", 5}, {"payment_type", "credit term"}, {"payment_name", "TERM"}},
  }));
  auto postable = payment_rows_postable(payments);
  ASSERT_EQ(postable.size(), 3u);
  EXPECT_EQ(postable[0].amount, -0.005);
  EXPECT_EQ(postable[1].payment_name, "CASH");
  EXPECT_EQ(payment_rows_skip_credit_term(payments).size(), 4u);

  auto serials = bill_serial_rows(Json::array({{{"serialnumber", " SN1 "}, {"usc_dtlseq", "3"}}, 7}));
  ASSERT_EQ(serials.size(), 2u);
  EXPECT_EQ(serials[0].serialnumber, "SN1");
  EXPECT_EQ(serials[0].usc_dtlseq, 3);
  EXPECT_EQ(serials[1].usc_dtlseq, 0);
}

TEST(BillPostingRequest, RedeemedPointsAreKeptAsSent) {
  auto without = bill_posting_request_parse(body_with(Json::object()));
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->redeemedPoints.has_value());
  for (const Json& sent : {Json(" 12.5 "), Json(nullptr), Json(-3)}) {
    auto parsed = bill_posting_request_parse(
        Json{{"billNo", "CS-1"}, {"sl_cs", {{"docno", "CS-1"}, {"docamt", 10}, {"redeemedPoints", sent}}}});
    ASSERT_TRUE(parsed) << sent.dump();
    ASSERT_TRUE(parsed->redeemedPoints.has_value()) << sent.dump();
    EXPECT_EQ(*parsed->redeemedPoints, sent);
  }
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting
