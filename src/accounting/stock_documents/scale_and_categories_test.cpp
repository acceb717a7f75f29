// The scale barcode lookup and the stock categories over the loopback API
// against the real Firebird server. Department "05" has K500 at sequence 12
// for 7-digit codes and A100 for 6-digit ones; "O'1" holds a quote; "5"
// has a row without item, unit or mode.
#include "accounting/stock_documents/scale_barcode.hpp"
#include "accounting/stock_documents/stock_categories.hpp"

#include <algorithm>

#include "accounting/stock_documents/test_support.hpp"

namespace vontrel::accounting::stock_documents {
namespace {

using test::StockApi;

TEST_F(StockApi, ScaleBarcodeLookupFindsTheDepartmentsItem) {
  const std::string not_found = R"({"status":0,"found":false})";
  expect_answers("/scale_barcode_lookup",
                 {
                     {R"({"seq":12,"department":"05","codeLength":7})",
                      R"({"status":0,"found":true,"scaleMode":2,"product":"K500","uom":"CAWAN"})"},
                     {R"({"seq":"12","department":" 05 ","codeLength":"6"})",
                      R"({"status":0,"found":true,"scaleMode":1,"product":"A100","uom":"UNIT"})"},
                     {R"({"seq":1,"department":"O'1","codeLength":7})",
                      R"({"status":0,"found":true,"scaleMode":1,"product":"O'NEIL","uom":"UNIT"})"},
                     // A number as department is its text; absent numbers are 0.
                     {R"({"department":5})", R"({"status":0,"found":true,"scaleMode":null,"product":"","uom":""})"},
                     {R"({"seq":"12a","department":"05","codeLength":7})", not_found},
                     {R"({"seq":12.0,"department":"05","codeLength":7})", not_found},
                     {R"({"seq":" 12","department":"05","codeLength":7})", not_found},
                     {R"({"seq":12,"department":"05"})", not_found},
                     {R"({"seq":12,"department":"  ","codeLength":7})", not_found},
                     {"[]", not_found},
                 });
}

TEST_F(StockApi, StockCategoriesAnswerBothLists) {
  auto reply = post("/st_category", "{}");
  ASSERT_EQ(reply.status, 200) << reply.text;
  Json answer = Json::parse(reply.text);
  EXPECT_EQ(answer.begin().key(), "categories");
  EXPECT_EQ(answer["categories"].dump(),
            R"([{"CODE":"LAIN","DESCRIPTION":null},{"CODE":"KUIH","DESCRIPTION":"Kuih-muih"},)"
            R"({"CODE":"MINUM","DESCRIPTION":"Minuman"}])");
  Json items = answer["itemCategories"];
  std::sort(items.begin(), items.end(), [](const Json& a, const Json& b) { return a["CODE"] < b["CODE"]; });
  EXPECT_EQ(items.dump(), R"([{"CODE":"K500","CATEGORY":"MINUM"},{"CODE":"O'NEIL","CATEGORY":"KUIH"}])");

  // An "ardenoapi" object that is not enabled leaves the database in charge.
  reply = post("/st_category", R"({"ardenoapi":{"enabled":false,"accessKey":"a","secretKey":"s"}})");
  EXPECT_EQ(reply.status, 200);

  isql("DELETE FROM ST_ITEM_CATEGORY; DELETE FROM ST_CATEGORY; COMMIT;");
  EXPECT_EQ(post("/st_category", "{}").text, R"({"categories":[],"itemCategories":[]})");
}

TEST_F(StockApi, StockCategoriesFailures) {
  auto reply = server->call("POST", "/st_category", accounting_headers("4"), "{}");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.text, R"({"error":"Unsupported Ardeno Accounting database connection mode."})");

  reply = post("/st_category", R"({"ardenoapi":{"enabled":true,"accessKey":"a","secretKey":"s"}})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(Json::parse(reply.text)["error"].get<std::string>().rfind("Fail to load Ardeno API stock categories: ", 0),
            0u)
      << reply.text;

  // The categories were read, but the assignments cannot be.
  isql("DROP TABLE ST_ITEM_CATEGORY; COMMIT;");
  reply = post("/st_category", "{}");
  EXPECT_EQ(reply.status, 500);
  const std::string error = Json::parse(reply.text)["error"].get<std::string>();
  EXPECT_EQ(error.rfind("Fail to load Ardeno Accounting stock categories: stock item categories: ", 0), 0u) << error;
  EXPECT_NE(error.find("ST_ITEM_CATEGORY"), std::string::npos) << error;
}

TEST_F(StockApi, StockCategoriesIgnoreAFailingAlternateWhileThePrimaryWorks) {
  AccountingDbSettings settings = db->settings();
  settings.alternates = {alternate_for("/nonexistent/none.fdb")};
  auto with_alternate = stock_categories_query(settings);
  auto without = stock_categories_query(db->settings());
  ASSERT_TRUE(with_alternate) << with_alternate.error().message;
  ASSERT_TRUE(without) << without.error().message;
  EXPECT_EQ(with_alternate->dump(), without->dump());
}

}  // namespace
}  // namespace vontrel::accounting::stock_documents
