#include "accounting/stock_items/product_change_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "accounting/access/rows.hpp"
#include "accounting/stock_items/product_record.hpp"
#include "accounting/stock_items/test_support.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::accounting::stock_items {
namespace {

std::vector<std::string> sorted_pairs(const Json& rows, const char* code_key, const char* second_key) {
  std::vector<std::string> pairs;
  for (const Json& row : rows) {
    pairs.push_back(row.at(code_key).get<std::string>() + "/" + row.at(second_key).dump());
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

const Json* record_of(const Json& batch, std::string_view product, std::string_view uom) {
  for (const Json& row : batch.at("rows")) {
    if (row.at("product") == product && row.at("uom") == uom) return &row;
  }
  return nullptr;
}

class ProductListApi : public test::StockItemsApi {
 protected:
  Json product_list(const std::string& body) {
    auto reply = post("/product_list", body);
    EXPECT_EQ(reply.status, 200) << body << ": " << reply.text;
    return reply_json(reply);
  }
};

TEST_F(ProductListApi, WholeListThenBoundedByLastModified) {
  const Json full = product_list("{}");
  EXPECT_EQ(sorted_pairs(full.at("rows"), "product", "uom"),
            (std::vector<std::string>{R"(A100/"UNIT")", R"(B200/"UNIT")", R"(M300/"GELAS")", R"(M300/"JAG")",
                                      R"(n400/"PKT")"}));
  EXPECT_EQ(full.at("count"), 5);
  EXPECT_EQ(full.at("uoms").size(), 7u);  // every unit row, the blank code's and both JAG rows included
  EXPECT_EQ(sorted_pairs(full.at("barcodes"), "barcode", "uom"),
            (std::vector<std::string>{R"(9555000000011/"UNIT")", R"(9555000000300/"PCS")", R"(mb-300/"GELAS")"}));
  EXPECT_EQ(full.at("prices").size(), 4u);
  EXPECT_EQ(full.at("pricetags").dump(),
            R"([{"code":"RETAIL","description":"Harga Runcit","lastmodified":1700000100},)"
            R"({"code":"MEMBER","description":"Harga Ahli","lastmodified":1700000900}])");
  // One second below the newest change seen (the MEMBER price tag).
  EXPECT_EQ(full.at("serverEpoch"), 1700000899);

  const Json* milo = record_of(full, "M300", "GELAS");
  ASSERT_NE(milo, nullptr);
  EXPECT_EQ(milo->at("price").dump(), "4.5");
  EXPECT_EQ(milo->at("refcost").dump(), "1.1");
  EXPECT_EQ(milo->at("isbase"), true);
  EXPECT_EQ(milo->at("isactive"), true);
  EXPECT_EQ(milo->at("itemtype"), "S");
  EXPECT_EQ(milo->at("lastmodified"), 1700000800);
  EXPECT_TRUE(milo->at("description3").is_null());
  EXPECT_EQ(milo->at("udf_point"), 0);
  EXPECT_EQ(milo->at("udf_is_scale_item"), false);
  const Json* jug = record_of(full, "M300", "JAG");
  ASSERT_NE(jug, nullptr);
  EXPECT_EQ(jug->at("price").dump(), "16.0");  // the first of the two JAG rows
  const Json uom_keys = full.at("uoms").at(0);
  std::vector<std::string> keys;
  for (const auto& [key, value] : uom_keys.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "uom", "rate", "refcost", "refprice", "mincost", "maxcost",
                                            "minprice", "maxprice", "isbase"}));

  const Json bounded = product_list(R"({"lastModifiedAfter":1700000400})");
  EXPECT_EQ(sorted_pairs(bounded.at("rows"), "product", "uom"),
            (std::vector<std::string>{R"(B200/"UNIT")", R"(M300/"GELAS")", R"(M300/"JAG")"}));
  EXPECT_EQ(bounded.at("uoms").size(), 4u);
  EXPECT_EQ(bounded.at("barcodes").size(), 2u);
  EXPECT_EQ(sorted_pairs(bounded.at("prices"), "code", "dtlkey"),
            (std::vector<std::string>{"B200/57", "M300/36", "M300/37"}));
  EXPECT_EQ(bounded.at("pricetags").size(), 1u);
  EXPECT_EQ(bounded.at("serverEpoch"), 1700000899);

  const Json nothing = product_list(R"({"lastModifiedAfter":1800000000})");
  EXPECT_EQ(nothing.dump(),
            R"({"rows":[],"count":0,"barcodes":[],"prices":[],"pricetags":[],"uoms":[],"serverEpoch":0})");
}

TEST_F(ProductListApi, AChangeInTheNewestSecondComesWithTheNextCall) {
  const Json first = product_list("{}");
  const std::int64_t epoch = first.at("serverEpoch").get<std::int64_t>();
  // Written after the read, stamped with the same second as the newest.
  isql("UPDATE ST_ITEM SET LASTMODIFIED = 1700000900 WHERE CODE = 'n400'; COMMIT;");
  const Json next = product_list(fmt::format(R"({{"lastModifiedAfter":{}}})", epoch));
  EXPECT_NE(record_of(next, "n400", "PKT"), nullptr) << next.dump();
}

TEST_F(ProductListApi, MoreDescriptionAndScaleMode) {
  const Json described = product_list(R"({"useMoreDescription":true})");
  EXPECT_EQ(record_of(described, "M300", "GELAS")->at("description3"), "{\\rtf1\\ansi Hidup Sehat! }");
  EXPECT_EQ(record_of(described, "n400", "PKT")->at("description3"), "123456789012");

  const Json scale = product_list(R"({"scaleMode":2})");
  EXPECT_EQ(record_of(scale, "B200", "UNIT")->at("udf_is_scale_item"), true);
  EXPECT_EQ(record_of(scale, "B200", "UNIT")->at("udf_templatetype"), 2);
  // Rows older than the added column hold NULL there.
  EXPECT_TRUE(record_of(scale, "M300", "GELAS")->at("udf_expiretype").is_null());
  const Json plain = product_list(R"({"scaleMode":2.5})");
  EXPECT_EQ(record_of(plain, "B200", "UNIT")->at("udf_is_scale_item"), false);
}

TEST_F(ProductListApi, ScaleModeStopsWhenTheColumnsCannotBeMade) {
  isql("ALTER TABLE ST_ITEM DROP UDF_IS_SCALE_ITEM; ALTER TABLE ST_ITEM ADD UDF_IS_SCALE_ITEM NUMERIC(9,2); COMMIT;");
  auto reply = post("/product_list", R"({"scaleMode":3})");
  EXPECT_EQ(reply.status, 500);
  const Json failure = reply_json(reply);
  EXPECT_TRUE(failure.at("error").get<std::string>().starts_with("Fail to load Ardeno Accounting product list. ["));
  EXPECT_TRUE(failure.at("detail").get<std::string>().starts_with(
      "Scale barcode sync cannot check/create Ardeno Accounting Stock Item DIY fields.\nPlease add these DIY fields"))
      << failure.dump();
  // Below scale mode the same database still lists its products.
  EXPECT_EQ(product_list("{}").at("count"), 5);
}

TEST_F(ProductListApi, FailedSideReadsFailTheListButMissingTablesCountAsEmpty) {
  isql("DROP TABLE ST_PRICETAG; ALTER TABLE ST_ITEM_PRICE DROP DATETO; COMMIT;");
  const Json without = product_list("{}");
  EXPECT_EQ(without.at("pricetags").dump(), "[]");
  EXPECT_EQ(without.at("prices").dump(), "[]");
  EXPECT_EQ(without.at("barcodes").size(), 3u);
  EXPECT_EQ(without.at("serverEpoch"), 1700000799);

  // A barcode the list's cast cannot hold fails the read, and the list.
  isql(fmt::format("ALTER TABLE ST_ITEM_BARCODE ALTER COLUMN BARCODE TYPE VARCHAR(1000); COMMIT; "
                   "INSERT INTO ST_ITEM_BARCODE (AUTOKEY, CODE, UOM, BARCODE) VALUES (90, 'A100', 'UNIT', '{}'); "
                   "COMMIT;",
                   std::string(900, '9')));
  auto reply = post("/product_list", "{}");
  EXPECT_EQ(reply.status, 500) << reply.text;
  EXPECT_NE(reply_json(reply).at("detail").get<std::string>().find("SQL: SELECT CAST(CODE AS VARCHAR(480)) AS CODE, "
                                                                   "CAST(BARCODE AS VARCHAR(800))"),
            std::string::npos)
      << reply.text;
}

TEST_F(ProductListApi, EnabledCloudCredentialsChooseTheCloudOverTheDatabase) {
  cloud.fake.on("GET", "/stockitem/", [](const vontrel::testing::ArdenoApiCall&) {
    return vontrel::testing::ardeno_json_reply(R"([{"code":"CLOUD1","uom":"PCS"}])");
  });
  const Json cloud_list = product_list(fmt::format(R"({{"ardenoapi":{{"enabled":"yes","accessKey":"{}","secretKey":"{}"}}}})",
                                                   cloud_api::testing::test_access_key,
                                                   cloud_api::testing::test_secret_key));
  EXPECT_EQ(cloud_list.at("method"), "ardenoapi");
  ASSERT_EQ(cloud_list.at("rows").size(), 1u);
  EXPECT_EQ(cloud_list.at("rows")[0].at("code"), "CLOUD1");
  EXPECT_FALSE(product_list(R"({"ardenoapi":{"enabled":false,"accessKey":"a"}})").contains("method"));
}

// The list as it was made before it was written straight from the rows:
// every row an object, every record made by product_record_from_row, the
// batch one JSON value given to the compact writer. The front end keeps
// what it stores by these bytes.
std::string list_through_objects(const AccountingDbSettings& settings) {
  auto connection = ardenoacc_connect(settings);
  EXPECT_TRUE(connection);
  if (!connection) return {};
  std::vector<JsonRows> read;
  const std::vector<std::string> selects = product_list_selects();
  for (std::size_t i = 0; i < selects.size(); ++i) {
    // The second is the item select, whose note is read as text.
    auto rows = i == 1 ? ardenoacc_query_rows_collect(*connection, selects[i])
                       : ardenoacc_query_rows(*connection, selects[i]);
    EXPECT_TRUE(rows) << rows.error().message;
    read.push_back(rows ? std::move(*rows) : JsonRows{});
  }
  const JsonRows& units = read[0];
  std::unordered_map<std::string, Json> changed;
  for (const Json& item : read[1]) {
    if (std::string code = shared::json_text(item, "CODE"); !code.empty()) changed.insert_or_assign(code, item);
  }
  std::optional<std::int64_t> newest;
  auto consider = [&newest](std::int64_t value) { newest = newest ? std::max(*newest, value) : value; };
  Json records = Json::array();
  std::unordered_set<std::string> seen;
  for (const Json& unit : units) {
    const auto item = changed.find(shared::json_text(unit, "CODE"));
    Json record = product_record_from_row(unit, item == changed.end() ? nullptr : &item->second);
    const std::string product = shared::json_text(record, "product");
    const std::string uom = shared::json_text(record, "uom");
    if (product.empty() || uom.empty() || !seen.insert(product + "::" + uom).second) continue;
    records.push_back(std::move(record));
  }
  auto lowered = [](const JsonRows& rows) {
    Json out = Json::array();
    for (const Json& row : rows) {
      Json object = Json::object();
      for (const auto& [key, value] : row.items()) {
        const std::string name = shared::ascii_lower(key);
        const bool flag = name == "isbase" || name == "isactive" || name == "stockcontrol" ||
                          name == "serialnumber" || name == "udf_is_scale_item" || name == "udf_price_revert_qty";
        object[name] = flag ? Json(shared::json_flag_any(row, {std::string_view(key)})) : value;
      }
      out.push_back(std::move(object));
    }
    return out;
  };
  Json barcodes = Json::array();
  for (const Json& row : read[2]) {
    const std::string uom = shared::json_text(row, "UOM");
    barcodes.push_back(Json{{"code", shared::json_text(row, "CODE")},
                            {"barcode", shared::json_text(row, "BARCODE")},
                            {"uom", uom.empty() ? "PCS" : uom}});
  }
  Json tags = Json::array();
  for (const Json& row : read[4]) {
    const std::int64_t modified = f64_to_i64_truncated(shared::json_f64(row, "LASTMODIFIED"));
    consider(modified);
    tags.push_back(Json{{"code", shared::json_text(row, "CODE")},
                        {"description", shared::json_text(row, "DESCRIPTION")},
                        {"lastmodified", json_integer(modified)}});
  }
  for (const auto& [code, item] : changed) consider(lastmodified_integer(shared::find_member(item, "LASTMODIFIED")));
  std::int64_t epoch = newest.value_or(0);
  if (epoch > 0) --epoch;
  Json batch = Json::object();
  const std::size_t count = records.size();
  batch["rows"] = std::move(records);
  batch["count"] = count;
  batch["barcodes"] = std::move(barcodes);
  batch["prices"] = lowered(read[3]);
  batch["pricetags"] = std::move(tags);
  batch["uoms"] = lowered(units);
  batch["serverEpoch"] = json_integer(epoch);
  return shared::to_compact_json(batch);
}

// Items with several units, barcodes, price rules, control characters and
// quotes in their texts, and every user-defined column filled.
TEST_F(ProductListApi, WholeAnswerIsTheSameBytesAsThroughObjects) {
  isql("ALTER TABLE ST_ITEM ADD UDF_POINT INTEGER DEFAULT 0; ALTER TABLE ST_ITEM ADD UDF_EXPIRETYPE VARCHAR(20); "
       "ALTER TABLE ST_ITEM ADD UDF_EXPIRETYPEVALUE INTEGER; COMMIT; "
       "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION, DESCRIPTION2, DESCRIPTION3, ISACTIVE, STOCKCONTROL, "
       "SERIALNUMBER, LASTMODIFIED, ITEMTYPE, BALSQTY, REMARK1, SHELF, TARIFF, IRBM_CLASSIFICATION, UDF_POINT, "
       "UDF_TEMPLATETYPE, UDF_IS_SCALE_ITEM, UDF_PRICE_REVERT_QTY, UDF_EXPIRETYPE, UDF_EXPIRETYPEVALUE) VALUES "
       "(70, 'K700', 'Kopi \"O\" ' || ASCII_CHAR(7) || 'Panas', 'Kedai', 'nota', TRUE, FALSE, TRUE, 1700000950, 'B', "
       "-2.5, 'r1', 'S1', '0901.21', '022', 3, 1, TRUE, TRUE, 'DAY', 14); "
       "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFCOST, REFPRICE, MINCOST, MAXCOST, MINPRICE, MAXPRICE, "
       "ISBASE) VALUES (71, 'K700', 'CAWAN', 1, 0.35, 2.2, 0.3, 0.4, 2, 2.5, TRUE); "
       "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFCOST, REFPRICE, ISBASE) VALUES (72, 'K700', 'PEK', 20, "
       "7, 40.05, FALSE); "
       "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFCOST, REFPRICE, ISBASE) VALUES (73, 'K700', 'KOTAK', "
       "240, 80, 450, FALSE); "
       "INSERT INTO ST_ITEM_BARCODE (AUTOKEY, CODE, UOM, BARCODE) VALUES (74, 'K700', 'CAWAN', '9551'); "
       "INSERT INTO ST_ITEM_BARCODE (AUTOKEY, CODE, UOM, BARCODE) VALUES (75, 'K700', ' ', '9552'); "
       "INSERT INTO ST_ITEM_PRICE (DTLKEY, CODE, TAGTYPE, COMPANY, SEQ, PRICETAG, UOM, QTY, STOCKVALUE, DISCOUNT, "
       "DATEFROM, DATETO) VALUES (76, 'K700', 'C', 'ACME', 10, 'MEMBER', 'PEK', 5, 38.5, '5%', '2024-02-29', "
       "'2024-12-31'); COMMIT;");
  auto reply = post("/product_list", "{}");
  ASSERT_EQ(reply.status, 200) << reply.text;
  const std::string expected = list_through_objects(db->settings());
  EXPECT_NE(expected.find(R"("udf_point":3,"udf_templatetype":1,"lastmodified":1700000950})"), std::string::npos)
      << expected;
  EXPECT_EQ(reply.text, expected);
}

TEST(ProductListRequest, Readings) {
  struct Case {
    std::string body;
    std::int64_t scale;
    std::int64_t after;
    bool more;
  };
  const std::vector<Case> cases = {
      {"{}", 1, 0, false},
      {R"({"scaleMode":-2,"lastModifiedAfter":5,"useMoreDescription":true})", -2, 5, true},
      {R"({"scaleMode":"2","lastModifiedAfter":0.5,"useMoreDescription":1})", 1, 0, false},
      {R"({"scaleMode":2.0,"lastModifiedAfter":-9,"useMoreDescription":"true"})", 1, 0, false},
      {"[]", 1, 0, false},
  };
  for (const Case& c : cases) {
    const ProductListRequest request = product_list_request(Json::parse(c.body));
    EXPECT_EQ(request.scale_mode, c.scale) << c.body;
    EXPECT_EQ(request.last_modified_after, c.after) << c.body;
    EXPECT_EQ(request.use_more_description, c.more) << c.body;
  }
}

}  // namespace
}  // namespace vontrel::accounting::stock_items
