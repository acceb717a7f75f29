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
  // An unmatched lookup is a normal answer with status 0, not a failure.
  const std::string not_found = R"({"status":0,"found":false})";
  // Each pair is a request body and its expected answer. Sequence and code length may be numbers
  // or digit texts, so 12 and "12" find the same row, and " 05 " is trimmed to "05". Number texts
  // are not trimmed or cut short: " 12", "12a" and the fraction form 12.0 find nothing. Without
  // codeLength the lookup uses 0, which matches neither the 6-digit nor the 7-digit row of "05".
  // The row of department "5" shows empty columns: the mode stays null, while product and unit
  // become "".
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
  // Checks the key order of the answer: "categories" has to come first.
  EXPECT_EQ(answer.begin().key(), "categories");
  // A missing description stays null when it is read from the database; the cloud answers further
  // down give "" instead.
  EXPECT_EQ(answer["categories"].dump(),
            R"([{"CODE":"LAIN","DESCRIPTION":null},{"CODE":"KUIH","DESCRIPTION":"Kuih-muih"},)"
            R"({"CODE":"MINUM","DESCRIPTION":"Minuman"}])");
  Json items = answer["itemCategories"];
  // Sorted by code before comparing, so this test does not depend on the order in which the
  // assignments are returned. The categories above are compared as they come.
  std::sort(items.begin(), items.end(), [](const Json& a, const Json& b) { return a["CODE"] < b["CODE"]; });
  EXPECT_EQ(items.dump(), R"([{"CODE":"K500","CATEGORY":"MINUM"},{"CODE":"O'NEIL","CATEGORY":"KUIH"}])");

  // An "ardenoapi" object that is not enabled leaves the database in charge.
  reply = post("/st_category", R"({"ardenoapi":{"enabled":false,"accessKey":"a","secretKey":"s"}})");
  EXPECT_EQ(reply.status, 200);

  // The COMMIT is needed for the route, which reads over another connection, to see the rows gone.
  // Empty tables must then give two empty arrays, not null or missing keys.
  isql("DELETE FROM ST_ITEM_CATEGORY; DELETE FROM ST_CATEGORY; COMMIT;");
  EXPECT_EQ(post("/st_category", "{}").text, R"({"categories":[],"itemCategories":[]})");
}

TEST_F(StockApi, StockCategoriesFailures) {
  auto reply = server->call("POST", "/st_category", accounting_headers("4"), "{}");
  EXPECT_EQ(reply.status, 400);
  // This route has a failure form of its own, a single "error" key, unlike the frame's two forms.
  EXPECT_EQ(reply.text, R"({"error":"Unsupported Ardeno Accounting database connection mode."})");

  reply = post("/st_category", R"({"ardenoapi":{"enabled":true,"accessKey":"a","secretKey":"s"}})");
  EXPECT_EQ(reply.status, 500);
  // The prefix names the API, which shows that "enabled": true took the cloud path and did not
  // drop back to the database, although the headers and the database would have served.
  EXPECT_EQ(Json::parse(reply.text)["error"].get<std::string>().rfind("Fail to load Ardeno API stock categories: ", 0),
            0u)
      << reply.text;

  // The categories were read, but the assignments cannot be.
  isql("DROP TABLE ST_ITEM_CATEGORY; COMMIT;");
  reply = post("/st_category", "{}");
  EXPECT_EQ(reply.status, 500);
  const std::string error = Json::parse(reply.text)["error"].get<std::string>();
  // The part after the route's prefix names the read that failed, here the second of the two. The
  // categories already read are dropped: the answer is a 500, not half a result.
  EXPECT_EQ(error.rfind("Fail to load Ardeno Accounting stock categories: stock item categories: ", 0), 0u) << error;
  EXPECT_NE(error.find("ST_ITEM_CATEGORY"), std::string::npos) << error;
}

TEST_F(StockApi, StockCategoriesIgnoreAFailingAlternateWhileThePrimaryWorks) {
  AccountingDbSettings settings = db->settings();
  // This alternate cannot be opened, so an error from it would show if it were tried or merged in
  // although the primary had answered.
  settings.alternates = {alternate_for("/nonexistent/none.fdb")};
  auto with_alternate = stock_categories_query(settings);
  auto without = stock_categories_query(db->settings());
  ASSERT_TRUE(with_alternate) << with_alternate.error().message;
  ASSERT_TRUE(without) << without.error().message;
  EXPECT_EQ(with_alternate->dump(), without->dump());
}

}  // namespace
}  // namespace vontrel::accounting::stock_documents

namespace vontrel::accounting::stock_documents::test {
namespace {

// The cloud back end: each case scripts the fake's endpoints (a path left
// out answers 404) and expects the whole answer or the start of the error.
TEST_F(StockApi, StockCategoriesFromTheCloudApi) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> endpoints;
    int status;
    // Compared whole when the status is 200, otherwise only as the start of the error, since the
    // rest depends on the failed request.
    std::string answer;
  };
  // The first case mixes field names (Code and categorycode; itemcode, code and product) and drops
  // a category without a code and TEH, which has no category. In the second the list sits under
  // "data" and the category endpoints answer 404, so the categories are the distinct values in the
  // assignments: X, Y, X gives X and Y, each code doubling as its description. In the third an
  // empty assignment list leads to the items, where B is dropped for lack of a category. The
  // fourth needs that same item fetch and fails without it.
  const std::vector<Case> cases = {
      {"both lists",
       {{"/stockcategory/",
         R"([{"Code":"DRK","Description":"Drinks"},{"categorycode":"FD"},{"description":"no code"}])"},
        {"/stockitemcategory/",
         R"([{"itemcode":"KOPI","category":"DRK"},{"code":"TEH"},{"product":"NASI","stockcategory":"FD"}])"}},
       200,
       R"({"categories":[{"code":"DRK","description":"Drinks"},{"code":"FD","description":""}],)"
       R"("itemCategories":[{"code":"KOPI","category":"DRK"},{"code":"NASI","category":"FD"}]})"},
      {"categories from the assignments when the category endpoints fail",
       {{"/stockitemcategory",
         R"({"data":[{"code":"A","category":"X"},{"code":"B","category":"Y"},{"code":"C","category":"X"}]})"}},
       200,
       R"({"categories":[{"code":"X","description":"X"},{"code":"Y","description":"Y"}],)"
       R"("itemCategories":[{"code":"A","category":"X"},{"code":"B","category":"Y"},{"code":"C","category":"X"}]})"},
      {"assignments from the items when there are none",
       {{"/stockcategory/", R"([{"code":"X","name":"Ex"}])"},
        {"/stockitemcategory/", "[]"},
        {"/stockitem/", R"([{"stock_code":"A","itemcategory":"X"},{"code":"B"}])"}},
       200,
       R"({"categories":[{"code":"X","description":"Ex"}],"itemCategories":[{"code":"A","category":"X"}]})"},
      {"the item fetch failing fails the route",
       {{"/stockcategory/", R"([{"code":"X"}])"}, {"/stockitemcategory/", "[]"}},
       500,
       "Fail to load Ardeno API stock categories: /stockitem/: "},
      {"both list fetches failing",
       {},
       500,
       "Fail to load Ardeno API stock categories: Category and item-category endpoints failed: /stockcategory/: "},
  };
  // The keys are pasted between the quotes unescaped, so they must hold no quote or backslash.
  const std::string body = std::string(R"({"ardenoapi":{"enabled":true,"accessKey":")") +
                           cloud_api::testing::test_access_key + R"(","secretKey":")" +
                           cloud_api::testing::test_secret_key + R"("}})";
  for (const Case& c : cases) {
    // Endpoints of the case before would still answer otherwise; the last case relies on there
    // being none at all.
    cloud.fake.clear_routes();
    for (const auto& [path, reply] : c.endpoints) {
      // An owned copy, which the handler captures by value, so the reply does not depend on the
      // loop variable.
      std::string text = reply;
      cloud.fake.on("GET", path, [text](const auto&) { return vontrel::testing::ardeno_json_reply(text); });
    }
    // A cloud request reads no connection headers: a refused mode must not show.
    auto answer = server->call("POST", "/st_category", accounting_headers("4"), body);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.text;
    if (c.status == 200) {
      EXPECT_EQ(answer.text, c.answer) << c.name;
    } else {
      const std::string error = Json::parse(answer.text)["error"].get<std::string>();
      EXPECT_EQ(error.rfind(c.answer, 0), 0u) << c.name << ": " << error;
    }
  }
}

}  // namespace
}  // namespace vontrel::accounting::stock_documents::test
