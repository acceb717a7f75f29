// The cloud document of a bill: the number texts at their rounding
// boundaries, which payment travels inside the sale, the header keys in
// order, the detail rows of a sale and of a return, the "cancelled"
// normaliser and the code values.
#include "accounting/bill_posting/cloud_document.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "shared/json_writer.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

BillPostingRequest parsed(const Json& body) {
  auto request = bill_posting_request_parse(body);
  EXPECT_TRUE(request) << request.error().message;
  return request.value_or(BillPostingRequest{});
}

Json payment(const std::string& name, const std::string& account, double amount, const std::string& type = "") {
  return {{"payment_name", name},
          {"account_code", account},
          {"payment_type", type.empty() ? name : type},
          {"amount", amount}};
}

Json bill(double docamt, Json payments, Json lines = Json::array()) {
  return {
      {"billNo", "CS-0009"},
      {"sl_cs", {{"docno", "CS-0009"}, {"docdate", "2024-06-01 10:11:12"}, {"code", "300-C0001"}, {"docamt", docamt}}},
      {"sl_csdtl", std::move(lines)},
      {"payment_received", std::move(payments)}};
}

TEST(CloudDocument, NumberTextsRoundTheStoredDoubleWithTiesToEven) {
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {2.675, 2, "2.67"},  // the stored double lies below 2.675
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {-12.5, 2, "-12.50"},
      {2, 4, "2.0000"},
      {3.5, 8, "3.50000000"},
      {-3.5, 8, "-3.50000000"},
      {1234567.891, 2, "1234567.89"},
      {-0.0, 2, "0.00"},
      {std::numeric_limits<double>::infinity(), 2, "0.00"},
      {std::nan(""), 4, "0.0000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cloud_number_text(c.value, c.decimals), c.text) << c.value;
  }
}

TEST(CloudDocument, OnlyOneCountedPaymentOfACashSaleTravelsInsideIt) {
  const struct {
    const char* name;
    Json body;
    bool is_sales_return;
    const char* p_docno;
    const char* p_paymentmethod;
    const char* p_amount;
  } cases[] = {
      {"no payment", bill(10, Json::array()), false, "", "", "0.00"},
      {"only credit term", bill(10, Json::array({payment("CREDIT TERM", "", 10)})), false, "", "", "0.00"},
      {"one payment of -50", bill(50, Json::array({payment("CASH", "320-000", -50)})), false, "CS-0009", "320-000",
       "50.00"},
      {"credit term in lower case beside cash", bill(10, {payment("x", "", 4, "credit term"), payment("CASH", "", 6)}),
       false, "CS-0009", "CASH", "6.00"},
      {"a payment of 0.004 is not counted", bill(10, {payment("VISA", "310", 0.004), payment("CASH", "", 10)}), false,
       "CS-0009", "CASH", "10.00"},
      {"a payment of -0.004 is not counted", bill(10, {payment("VISA", "310", -0.004), payment("CASH", "", 10)}), false,
       "CS-0009", "CASH", "10.00"},
      {"a payment without name or account is not counted", bill(10, {payment("", "", 3), payment("CASH", "", 7)}),
       false, "CS-0009", "CASH", "7.00"},
      {"two counted payments", bill(10, {payment("CASH", "", 4), payment("VISA", "310", 6)}), false, "", "", "0.00"},
      {"a sales return with one refund", bill(-10, Json::array({payment("CASH", "", -10)})), true, "", "", "0.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json doc = bill_cloud_payload_build(parsed(c.body), c.is_sales_return);
    EXPECT_EQ(doc["p_docno"], c.p_docno);
    EXPECT_EQ(doc["p_paymentmethod"], c.p_paymentmethod);
    EXPECT_EQ(doc["p_amount"], c.p_amount);
    EXPECT_EQ(doc["p_paidamount"], c.p_amount);
  }
  Json cancelled = bill(10, Json::array({payment("CASH", "", 10)}));
  cancelled["sl_cs"]["cancelled"] = true;
  const Json doc = bill_cloud_payload_build(parsed(cancelled), false);
  EXPECT_EQ(doc["cancelled"], true);
  EXPECT_EQ(doc["p_docno"], "");
  EXPECT_EQ(doc["p_amount"], "0.00");
}

TEST(CloudDocument, HeaderKeysInTheCloudsOrder) {
  Json body = bill(-12.5, Json::array({payment("CASH", "", -12.5)}), Json::array());
  body["sl_cs"].update({{"companyname", "Ah Kow"},
                        {"docref1", std::string(48, 'a') + "\xC3\xA9\xC3\xA9xx"},
                        {"docref4", std::string(60, 'd')},
                        {"idtype", " 01 "},
                        {"submissiontype", "NRIC"},
                        {"agent", ""},
                        {"country", ""},
                        {"p_chequenumber", "CHQ1"},
                        {"project", "P1"}});
  const Json doc = bill_cloud_payload_build(parsed(body), true);
  std::vector<std::string> keys;
  for (const auto& member : doc.items()) keys.push_back(member.key());
  const std::vector<std::string> expected_keys = {"dockey",
                                                  "docno",
                                                  "docnoex",
                                                  "docdate",
                                                  "postdate",
                                                  "taxdate",
                                                  "code",
                                                  "companyname",
                                                  "address1",
                                                  "address2",
                                                  "address3",
                                                  "address4",
                                                  "postcode",
                                                  "city",
                                                  "state",
                                                  "country",
                                                  "phone1",
                                                  "mobile",
                                                  "fax1",
                                                  "attention",
                                                  "area",
                                                  "agent",
                                                  "project",
                                                  "terms",
                                                  "currencycode",
                                                  "currencyrate",
                                                  "description",
                                                  "cancelled",
                                                  "docamt",
                                                  "localdocamt",
                                                  "d_amount",
                                                  "p_docno",
                                                  "p_paymentmethod",
                                                  "p_chequenumber",
                                                  "p_paymentproject",
                                                  "p_amount",
                                                  "p_paidamount",
                                                  "p_bankcharge",
                                                  "p_bankchargeaccount",
                                                  "docref1",
                                                  "docref2",
                                                  "docref3",
                                                  "docref4",
                                                  "branchname",
                                                  "tin",
                                                  "idtype",
                                                  "idno",
                                                  "tourismno",
                                                  "salestaxno",
                                                  "submissiontype",
                                                  "transferable",
                                                  "sdsdocdetail"};
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(doc["dockey"], 0);
  EXPECT_EQ(doc["docdate"], "2024-06-01");
  EXPECT_EQ(doc["taxdate"], "2024-06-01");
  EXPECT_EQ(doc["country"], "MY");
  EXPECT_EQ(doc["agent"], "----");
  EXPECT_EQ(doc["description"], "Sales Return posted from Vontrel");
  EXPECT_EQ(doc["docamt"], "12.50");
  EXPECT_EQ(doc["localdocamt"], "12.50");
  EXPECT_EQ(doc["p_chequenumber"], "CHQ1");
  EXPECT_EQ(doc["p_paymentproject"], "P1");
  EXPECT_EQ(doc["docref1"], std::string(48, 'a') + "\xC3\xA9\xC3\xA9");  // 50 characters, not bytes
  EXPECT_EQ(doc["docref4"], std::string(60, 'd'));
  EXPECT_EQ(doc["idtype"], 1);
  EXPECT_EQ(doc["submissiontype"], "NRIC");
  EXPECT_EQ(doc["sdsdocdetail"], Json::array());
  EXPECT_EQ(doc["currencyrate"], "1.00");
  EXPECT_EQ(doc["transferable"], true);
}

TEST(CloudDocument, DocumentAmountFallsBackToTheLines) {
  const Json lines = {{{"itemcode", "A"}, {"amount", 10}}, {{"itemcode", "B"}, {"amount", -3}}};
  EXPECT_EQ(bill_cloud_payload_build(parsed(bill(0, Json::array(), lines)), false)["docamt"], "7.00");
  EXPECT_EQ(bill_cloud_payload_build(parsed(bill(0.004, Json::array(), lines)), false)["docamt"], "7.00");
  EXPECT_EQ(bill_cloud_payload_build(parsed(bill(0, Json::array())), false)["localdocamt"], "0.00");
  EXPECT_EQ(bill_cloud_payload_build(parsed(bill(2.675, Json::array(), lines)), false)["docamt"], "2.67");
}

TEST(CloudDocument, DetailRowsOfASaleAndOfAReturn) {
  const Json line = {{"itemcode", "A100"},   {"qty", 2},    {"unitprice", 3.5}, {"amount", 7},  {"taxamt", 0.42},
                     {"uom", "UNIT"},        {"tax", "SV"}, {"taxrate", "6%"},  {"disc", "5%"}, {"taxinclusive", true},
                     {"remark2", "not sent"}};
  Json body = bill(7, Json::array(), Json::array({line}));
  body["withPostSalesAccount"] = true;
  body["postSalesAccount"] = "500-000";
  const Json sale = bill_cloud_detail_rows(parsed(body), false);
  ASSERT_EQ(sale.size(), 1u);
  EXPECT_EQ(shared::to_compact_json(sale[0]),
            R"({"dtlkey":0,"dockey":0,"seq":1,"itemcode":"A100","location":"","batch":"","project":"",)"
            R"("description":"","description3":"","qty":"2.0000","uom":"UNIT","rate":1.0,"sqty":2.0,"suomqty":0,)"
            R"("unitprice":"3.50000000","disc":"5%","amount":"7.00","localamount":"7.00","tax":"SV","taxrate":"6%",)"
            R"("taxinclusive":true,"taxamt":"0.42","localtaxamt":"0.42","taxableamt":"6.58","account":"500-000",)"
            R"("printable":true,"transferable":true})");

  const Json returned = {{"itemcode", "A100"}, {"qty", -2}, {"unitprice", -3.5}, {"amount", -7}, {"taxamt", -0.42}};
  const Json back = bill_cloud_detail_rows(parsed(bill(-7, Json::array(), Json::array({returned}))), true);
  EXPECT_EQ(back[0]["qty"], "2.0000");
  EXPECT_EQ(back[0]["sqty"], 2.0);
  EXPECT_EQ(back[0]["amount"], "7.00");
  EXPECT_EQ(back[0]["taxamt"], "0.42");
  EXPECT_EQ(back[0]["taxableamt"], "6.58");
  EXPECT_EQ(back[0]["unitprice"], "-3.50000000");
  EXPECT_EQ(back[0]["account"], "");

  const Json rows = bill_cloud_detail_rows(
      parsed(bill(10, Json::array(),
                  {{{"itemcode", "R"}, {"qty", -1}, {"amount", -5}},
                   {{"itemcode", "CTN"}, {"qty", 3}, {"rate", 12}, {"amount", 0.125}},
                   {{"itemcode", "_REDEMPTPOINT"}, {"qty", 1}, {"amount", 0}}})),
      false);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["qty"], "-1.0000");  // a returned line inside a cash sale keeps its sign
  EXPECT_EQ(rows[0]["amount"], "-5.00");
  EXPECT_EQ(rows[0]["taxableamt"], "-5.00");
  EXPECT_EQ(rows[1]["sqty"], 36.0);
  EXPECT_EQ(rows[1]["suomqty"], 0);
  EXPECT_EQ(rows[1]["amount"], "0.12");      // ties to even in the number text...
  EXPECT_EQ(rows[1]["taxableamt"], "0.13");  // ...but away from zero in the taxable amount
  EXPECT_EQ(rows[2]["itemcode"], "_REDEMPTPOINT");
  EXPECT_EQ(rows[2]["seq"], 3);
}

TEST(CloudDocument, CancelledFlagsAreJudgedAtEveryDepth) {
  Json value = Json::parse(R"([{"Cancelled":" YES "},{"x":{"CANCELLED":2,"keep":"1"}},{"cancelled":1.0}])");
  cancelled_flags_normalise(value);
  EXPECT_EQ(shared::to_compact_json(value),
            R"([{"Cancelled":true},{"x":{"CANCELLED":true,"keep":"1"}},{"cancelled":false}])");
  Json others = Json::parse(R"({"cancelled":null,"a":[{"cancelled":"n"},{"cancelled":18446744073709551615}]})");
  cancelled_flags_normalise(others);
  EXPECT_EQ(shared::to_compact_json(others), R"({"cancelled":false,"a":[{"cancelled":false},{"cancelled":false}]})");
}

TEST(CloudDocument, CodeTextValues) {
  const struct {
    const char* text;
    Json value;
  } cases[] = {
      {"", 0},          {"  ", 0},  {" 1 ", 1},
      {"01", 1},        {"+5", 5},  {"-", "-"},
      {"NRIC", "NRIC"}, {"-7", -7}, {"9223372036854775808", "9223372036854775808"},
      {"12a", "12a"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_text_value(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting
