/*
 * Checks the item lookup through POST requests to /get_stock_item and, for the fallback and one
 * blank code, by calling the functions directly. The fixture supplies the server, a database and
 * its rows, such as items M300, n400 and A100, and the expected values depend on that data. The
 * cases cover how a text is matched to an item, the order of members and lists, a failing price
 * query, and refusals and connection failures.
 */
#include "accounting/stock_items/item_lookup.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounting/stock_items/test_support.hpp"

namespace vontrel::accounting::stock_items {
namespace {

using ItemLookupApi = test::StockItemsApi;

// Turns a missing item into the text "null" so that one string comparison serves both outcomes in
// the case table.
std::string item_code(const Json& answer) {
  return answer.at("item").is_null() ? "null" : answer.at("item").at("CODE").get<std::string>();
}

TEST_F(ItemLookupApi, ByCodeInAnyCaseOrByBarcode) {
  struct Case {
    std::string body;
    std::string code;  // "null" when nothing is found
  };
  // Between them the cases need trimming, case folding in both directions (m300 finds M300, N400
  // finds n400) and quoting, since the apostrophe in O'NEIL would otherwise end the SQL literal
  // early.
  const std::vector<Case> cases = {
      {R"({"code":" m300 "})", "M300"},
      {R"({"code":"N400"})", "n400"},
      {R"({"code":"MB-300"})", "M300"},  // a barcode stored in lower case
      {R"({"code":"9555000000011","barcodeFirst":true})", "A100"},
      {R"({"code":"9555000000011","barcodeFirst":"true"})", "A100"},  // found by the barcode after the code
      {R"({"code":"O'NEIL"})", "null"},
      {R"({"code":"nothing","barcodeFirst":true})", "null"},
  };
  for (const Case& c : cases) {
    auto reply = post("/get_stock_item", c.body);
    ASSERT_EQ(reply.status, 200) << c.body << ": " << reply.text;
    const Json answer = reply_json(reply);
    EXPECT_EQ(answer.at("status"), 0) << c.body;
    EXPECT_EQ(item_code(answer), c.code) << c.body;
    // Compared as raw text to pin the order of the members as well as their values.
    if (c.code == "null") {
      EXPECT_EQ(reply.text, R"({"status":0,"item":null,"uoms":[],"barcodes":[],"prices":[]})");
    }
  }
}

TEST_F(ItemLookupApi, TheItemWithItsListsInOrder) {
  // Asked by barcode, so the lists below can only be right if they are read by the found item's
  // code and not by the text sent.
  const Json answer = reply_json(post("/get_stock_item", R"({"code":"mb-300"})"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.at("item").items()) keys.push_back(key);
  // The lookup first makes the program's columns, so all optional ones come.
  EXPECT_EQ(keys, (std::vector<std::string>{"CODE",
                                            "DESCRIPTION",
                                            "DESCRIPTION2",
                                            "DESCRIPTION3",
                                            "STOCKGROUP",
                                            "DEFUOM_SL",
                                            "DEFUOM_ST",
                                            "DEFUOM_PH",
                                            "ISACTIVE",
                                            "SERIALNUMBER",
                                            "STOCKCONTROL",
                                            "SHELF",
                                            "REMARK1",
                                            "REMARK2",
                                            "SLTAX",
                                            "PHTAX",
                                            "TARIFF",
                                            "UDF_IS_SCALE_ITEM",
                                            "UDF_PRICE_REVERT_QTY",
                                            "UDF_EXPIRETYPEVALUE",
                                            "UDF_POINT",
                                            "UDF_TEMPLATETYPE",
                                            "UDF_EXPIRETYPE",
                                            "IRBM_CLASSIFICATION"}));
  EXPECT_EQ(answer.at("item").at("DESCRIPTION3"), "{\\rtf1\\ansi Hidup Sehat! }");
  std::vector<std::string> units;
  for (const Json& unit : answer.at("uoms")) units.push_back(unit.at("UOM").get<std::string>());
  // Units sort by ISBASE descending and then by name; two rows of the same name both come through.
  EXPECT_EQ(units, (std::vector<std::string>{"GELAS", "JAG", "JAG"}));
  EXPECT_EQ(answer.at("barcodes").dump(),
            R"([{"BARCODE":"9555000000300","UOM":null},{"BARCODE":"mb-300","UOM":"GELAS"}])");
  std::vector<std::int64_t> prices;
  for (const Json& price : answer.at("prices")) prices.push_back(price.at("DTLKEY").get<std::int64_t>());
  EXPECT_EQ(prices, (std::vector<std::int64_t>{37, 36}));

  // A note that only looks like hexadecimal stays as stored.
  EXPECT_EQ(reply_json(post("/get_stock_item", R"({"code":"n400"})")).at("item").at("DESCRIPTION3"), "123456789012");
}

TEST_F(ItemLookupApi, AFailedPriceReadLeavesPricesEmpty) {
  // The price query names DATETO, so dropping the column makes that query fail, while the units
  // query, which does not use it, still returns its three rows.
  isql("ALTER TABLE ST_ITEM_PRICE DROP DATETO; COMMIT;");
  const Json answer = reply_json(post("/get_stock_item", R"({"code":"M300"})"));
  EXPECT_EQ(answer.at("prices").dump(), "[]");
  EXPECT_EQ(answer.at("uoms").size(), 3u);
}

TEST_F(ItemLookupApi, RefusalsAndFailures) {
  // No member, a blank text and a number are all answered with the same 400.
  for (const char* body : {"{}", R"({"code":"  "})", R"({"code":123})"}) {
    auto reply = post("/get_stock_item", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.text, R"({"status":10,"error_message":"Missing stock item code"})") << body;
  }
  // Nothing listens on the port, so the connection itself fails and the answer is a 500 instead of
  // a refusal.
  const std::string server_ip = fmt::format("127.0.0.1/{}", closed_port());
  auto failed = server->call("POST", "/get_stock_item", accounting_headers("2", server_ip), R"({"code":"A100"})");
  EXPECT_EQ(failed.status, 500);
  const Json failure = reply_json(failed);
  EXPECT_EQ(failure.at("status"), 10);
  EXPECT_TRUE(
      failure.at("error_message").get<std::string>().starts_with("Fail to load Ardeno Accounting stock item. ["));
  EXPECT_FALSE(failure.at("detail").get<std::string>().empty());

  // The first settings cannot connect, so an answer with A100 shows that the alternate was used.
  auto from_alternate = stock_item_get_with_fallback(closed_primary_with_working_alternate(), "A100", false,
                                                     udf_fields);
  ASSERT_TRUE(from_alternate) << from_alternate.error().message;
  EXPECT_EQ(item_code(*from_alternate), "A100");
  // Called directly because the endpoint refuses a blank code earlier, with a different message.
  EXPECT_EQ(stock_item_get(db->settings(), " ", false, udf_fields).error().message, "Missing VONTREL_STOCK_CODE");
}

}  // namespace
}  // namespace vontrel::accounting::stock_items
