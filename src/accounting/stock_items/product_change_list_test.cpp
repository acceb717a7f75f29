/*
 * Drives the product list through the `/product_list` endpoint against a fixture database and
 * holds the JSON answers to exact rows, counts and epochs. A typical test changes the database
 * with `isql`, posts a request body, then looks into the parsed reply or its raw text. The
 * expected numbers rest on the fixture's seven unit rows, which give five records, and on its
 * newest stamp, 1700000900. Several tests drop tables or columns and leave them so, so each test
 * has to start from fresh fixture data. The last test needs no database: it calls the request
 * reader directly.
 */
#include "accounting/stock_items/product_change_list.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounting/stock_items/test_support.hpp"

namespace vontrel::accounting::stock_items {
namespace {

// Turns rows into sortable text for comparisons that should not depend on row order. The code goes
// in bare while the second value goes in as JSON, so a string keeps its quotes (`A100/"UNIT"`) and
// a number does not (`B200/57`). A row lacking either key throws, as does a code that is not a
// string.
std::vector<std::string> sorted_pairs(const Json& rows, const char* code_key, const char* second_key) {
  std::vector<std::string> pairs;
  for (const Json& row : rows) {
    pairs.push_back(row.at(code_key).get<std::string>() + "/" + row.at(second_key).dump());
  }
  // Byte order puts capitals before small letters, which is why `n400` stands after `M300` in the
  // expected lists.
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// Finds the first record of a product and unit, or null when the list has none. The pointer leads
// into `batch`, so the batch must be a named value that outlives it, not a temporary.
const Json* record_of(const Json& batch, std::string_view product, std::string_view uom) {
  for (const Json& row : batch.at("rows")) {
    if (row.at("product") == product && row.at("uom") == uom) return &row;
  }
  return nullptr;
}

class ProductListApi : public test::StockItemsApi {
 protected:
  // Posts a body that is expected to succeed and parses the answer. The status check does not stop
  // the test, because a function that returns a value cannot use an ASSERT; after a failure the
  // caller goes on with the error reply.
  Json product_list(const std::string& body) {
    auto reply = post("/product_list", body);
    EXPECT_EQ(reply.status, 200) << body << ": " << reply.text;
    return reply_json(reply);
  }
};

// Reads the list whole, then above a middle bound, then above a bound past every stamp, so that
// each section of the answer is seen full, narrowed and empty.
TEST_F(ProductListApi, WholeListThenBoundedByLastModified) {
  const Json full = product_list("{}");
  EXPECT_EQ(sorted_pairs(full.at("rows"), "product", "uom"),
            (std::vector<std::string>{R"(A100/"UNIT")", R"(B200/"UNIT")", R"(M300/"GELAS")", R"(M300/"JAG")",
                                      R"(n400/"PKT")"}));
  // Seven unit rows give five records: the blank code's row yields none, and the two JAG rows of
  // M300 share one.
  EXPECT_EQ(full.at("count"), 5);
  EXPECT_EQ(full.at("uoms").size(), 7u);  // every unit row, the blank code's and both JAG rows included
  EXPECT_EQ(sorted_pairs(full.at("barcodes"), "barcode", "uom"),
            (std::vector<std::string>{R"(9555000000011/"UNIT")", R"(9555000000300/"PCS")", R"(mb-300/"GELAS")"}));
  EXPECT_EQ(full.at("prices").size(), 4u);
  // Comparing the dumped text also pins the order of the tags and of the keys within each, which
  // comparing parsed values key by key would not.
  EXPECT_EQ(full.at("pricetags").dump(), R"([{"code":"RETAIL","description":"Harga Runcit","lastmodified":1700000100},)"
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
  // M300 does have a DESCRIPTION3 text, as the test with `useMoreDescription` shows; without that
  // option the key stays in the record, holding null.
  EXPECT_TRUE(milo->at("description3").is_null());
  EXPECT_EQ(milo->at("udf_point"), 0);
  EXPECT_EQ(milo->at("udf_is_scale_item"), false);
  const Json* jug = record_of(full, "M300", "JAG");
  ASSERT_NE(jug, nullptr);
  EXPECT_EQ(jug->at("price").dump(), "16.0");  // the first of the two JAG rows
  // The row is copied into a named value because `items()` refers to the object it walks, which
  // must live through the loop. The expected keys are not alphabetical, so the test also relies on
  // `Json` keeping keys in the order they were written.
  const Json uom_keys = full.at("uoms").at(0);
  std::vector<std::string> keys;
  for (const auto& [key, value] : uom_keys.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "uom", "rate", "refcost", "refprice", "mincost", "maxcost",
                                            "minprice", "maxprice", "isbase"}));

  // The bound lies between the item stamps: B200 (1700000500) and M300 (1700000800) are above it,
  // A100 (1700000000) and n400 (1700000300) are not. Units, barcodes and price rules follow the
  // items that remain, so the four units are one of B200 and three of M300.
  const Json bounded = product_list(R"({"lastModifiedAfter":1700000400})");
  EXPECT_EQ(sorted_pairs(bounded.at("rows"), "product", "uom"),
            (std::vector<std::string>{R"(B200/"UNIT")", R"(M300/"GELAS")", R"(M300/"JAG")"}));
  EXPECT_EQ(bounded.at("uoms").size(), 4u);
  EXPECT_EQ(bounded.at("barcodes").size(), 2u);
  EXPECT_EQ(sorted_pairs(bounded.at("prices"), "code", "dtlkey"),
            (std::vector<std::string>{"B200/57", "M300/36", "M300/37"}));
  // Price tags are bounded by their own stamps, not by the items': MEMBER (1700000900) passes and
  // RETAIL (1700000100) does not.
  EXPECT_EQ(bounded.at("pricetags").size(), 1u);
  EXPECT_EQ(bounded.at("serverEpoch"), 1700000899);

  // With nothing read there is no newest stamp, and the epoch is 0 rather than -1 or the bound
  // that was sent. The empty sections are still present as arrays, so a client need not test for
  // missing keys.
  const Json nothing = product_list(R"({"lastModifiedAfter":1800000000})");
  EXPECT_EQ(nothing.dump(),
            R"({"rows":[],"count":0,"barcodes":[],"prices":[],"pricetags":[],"uoms":[],"serverEpoch":0})");
}

TEST_F(ProductListApi, AChangeInTheNewestSecondComesWithTheNextCall) {
  // The newest stamp is 1700000900, so this epoch is 1700000899. The update below stamps n400 with
  // 1700000900, which is above that bound and comes with the next call; an epoch equal to the
  // newest stamp would have left it out for good. The price is that rows of the newest second can
  // come twice.
  const Json first = product_list("{}");
  const std::int64_t epoch = first.at("serverEpoch").get<std::int64_t>();
  // Written after the read, stamped with the same second as the newest.
  isql("UPDATE ST_ITEM SET LASTMODIFIED = 1700000900 WHERE CODE = 'n400'; COMMIT;");
  const Json next = product_list(fmt::format(R"({{"lastModifiedAfter":{}}})", epoch));
  EXPECT_NE(record_of(next, "n400", "PKT"), nullptr) << next.dump();
}

TEST_F(ProductListApi, MoreDescriptionAndScaleMode) {
  const Json described = product_list(R"({"useMoreDescription":true})");
  // The text comes back with its RTF markup as stored, not turned into plain text.
  EXPECT_EQ(record_of(described, "M300", "GELAS")->at("description3"), "{\\rtf1\\ansi Hidup Sehat! }");
  EXPECT_EQ(record_of(described, "n400", "PKT")->at("description3"), "123456789012");

  // Scale mode needs user-defined columns that the fixture lacks in part, such as UDF_EXPIRETYPE,
  // and this call adds them before it reads.
  const Json scale = product_list(R"({"scaleMode":2})");
  EXPECT_EQ(record_of(scale, "B200", "UNIT")->at("udf_is_scale_item"), true);
  EXPECT_EQ(record_of(scale, "B200", "UNIT")->at("udf_templatetype"), 2);
  // Rows older than the added column hold NULL there.
  EXPECT_TRUE(record_of(scale, "M300", "GELAS")->at("udf_expiretype").is_null());
  // 2.5 is no integer, so the mode falls back to 1. The flag then reads false although the same
  // row gave true just above: below scale mode the column's value is not taken from the database.
  const Json plain = product_list(R"({"scaleMode":2.5})");
  EXPECT_EQ(record_of(plain, "B200", "UNIT")->at("udf_is_scale_item"), false);
}

TEST_F(ProductListApi, ScaleModeStopsWhenTheColumnsCannotBeMade) {
  // Puts the flag column back under its own name but with a numeric type, so the column is there
  // and still cannot serve as the flag. A column that was merely missing would not bring the
  // failure about, since scale mode can add it.
  isql("ALTER TABLE ST_ITEM DROP UDF_IS_SCALE_ITEM; ALTER TABLE ST_ITEM ADD UDF_IS_SCALE_ITEM NUMERIC(9,2); COMMIT;");
  auto reply = post("/product_list", R"({"scaleMode":3})");
  EXPECT_EQ(reply.status, 500);
  const Json failure = reply_json(reply);
  // Both texts are checked by their beginnings, leaving the bracketed part and the list of fields
  // after them free to change.
  EXPECT_TRUE(failure.at("error").get<std::string>().starts_with("Fail to load Ardeno Accounting product list. ["));
  EXPECT_TRUE(failure.at("detail").get<std::string>().starts_with(
      "Scale barcode sync cannot check/create Ardeno Accounting Stock Item DIY fields.\nPlease add these DIY fields"))
      << failure.dump();
  // Below scale mode the same database still lists its products.
  EXPECT_EQ(product_list("{}").at("count"), 5);
}

TEST_F(ProductListApi, FailedSideReadsFailTheListButMissingTablesCountAsEmpty) {
  // Covers both kinds of absence: a whole table gone for the price tags, and one column gone for
  // the price rules. The second empties the section even though the table still holds its rows.
  isql("DROP TABLE ST_PRICETAG; ALTER TABLE ST_ITEM_PRICE DROP DATETO; COMMIT;");
  const Json without = product_list("{}");
  EXPECT_EQ(without.at("pricetags").dump(), "[]");
  EXPECT_EQ(without.at("prices").dump(), "[]");
  EXPECT_EQ(without.at("barcodes").size(), 3u);
  // With the price tags gone, the newest stamp left is M300's 1700000800, and the epoch is one
  // second below it.
  EXPECT_EQ(without.at("serverEpoch"), 1700000799);

  // A barcode the list's cast cannot hold fails the read, and the list.
  isql(fmt::format("ALTER TABLE ST_ITEM_BARCODE ALTER COLUMN BARCODE TYPE VARCHAR(1000); COMMIT; "
                   "INSERT INTO ST_ITEM_BARCODE (AUTOKEY, CODE, UOM, BARCODE) VALUES (90, 'A100', 'UNIT', '{}'); "
                   "COMMIT;",
                   std::string(900, '9')));
  // The column now takes 1000 characters, but the list casts barcodes to 800, so the value of 900
  // digits breaks the read itself. That is not a missing table or column, so it is not passed over
  // as no rows.
  auto reply = post("/product_list", "{}");
  EXPECT_EQ(reply.status, 500) << reply.text;
  EXPECT_NE(reply_json(reply).at("detail").get<std::string>().find("SQL: SELECT CAST(CODE AS VARCHAR(480)) AS CODE, "
                                                                   "CAST(BARCODE AS VARCHAR(800))"),
            std::string::npos)
      << reply.text;
}

// The unit rows and the item rows are read on two connections at once: a
// failed read fails the list with its own statement, and when both fail,
// with the unit rows' statement, the one a list reads first.
TEST_F(ProductListApi, AFailedUnitOrItemReadFailsTheListWithItsStatement) {
  // Returns an empty string when the reply is not a 500, so the searches below fail as plain
  // expectations instead of `at("detail")` throwing on a successful list.
  const auto failure_detail = [&] {
    auto reply = post("/product_list", "{}");
    EXPECT_EQ(reply.status, 500) << reply.text;
    return reply.status == 500 ? reply_json(reply).at("detail").get<std::string>() : std::string();
  };
  // The beginnings are long enough to tell the statements apart. The item statement starts with
  // DOCKEY; the unit statement shares its start with the barcode statement and differs from it at
  // the second column, so the text has to run on to UOM.
  const std::string item_statement = "SQL: SELECT DOCKEY, CAST(CODE AS VARCHAR(480)) AS CODE";
  const std::string unit_statement = "SQL: SELECT CAST(CODE AS VARCHAR(480)) AS CODE, CAST(UOM AS VARCHAR(160)) AS UOM";
  // SHELF is not a key of any record, yet the item statement selects it, so dropping it makes the
  // item read fail while the unit read still works.
  isql("ALTER TABLE ST_ITEM DROP SHELF; COMMIT;");
  const std::string items_failed = failure_detail();
  EXPECT_NE(items_failed.find(item_statement), std::string::npos) << items_failed;
  // SHELF is still missing here, so from this point both reads fail. The detail must then carry
  // the unit statement and no trace of the item statement, whichever read happened to fail first.
  isql("ALTER TABLE ST_ITEM_UOM DROP MAXPRICE; COMMIT;");
  const std::string both_failed = failure_detail();
  EXPECT_NE(both_failed.find(unit_statement), std::string::npos) << both_failed;
  EXPECT_EQ(both_failed.find(item_statement), std::string::npos) << both_failed;
  // A list after the failed ones is whole again once the columns are back.
  isql("ALTER TABLE ST_ITEM ADD SHELF VARCHAR(20); ALTER TABLE ST_ITEM_UOM ADD MAXPRICE D_AMOUNT; COMMIT;");
  // The columns return without their former values, which the count does not depend on. What
  // matters is that the two failed reads left nothing behind that would spoil a later list.
  EXPECT_EQ(product_list("{}").at("count"), 5);
}

// `count` more unit rows of A100 ("U1", "U2", ...), after the fixture's.
std::string more_unit_rows(int first, int count) {
  // The rows run from `first` up to, but not including, `first + count`: (1, 3) writes U1 to U3
  // with keys 100001 to 100003. REFPRICE equals the row's number, so a record's price tells which
  // row it came from. Later calls must go on after the last number, or keys and units would
  // repeat. SET TERM lets the block hold semicolons without isql ending the statement at the first
  // one.
  return fmt::format(
      "SET TERM ^ ; EXECUTE BLOCK AS DECLARE I INTEGER = {}; BEGIN WHILE (I < {}) DO BEGIN "
      "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFPRICE, ISBASE) VALUES (100000 + :I, 'A100', 'U' || :I, "
      "1, :I, FALSE); I = I + 1; END END^ SET TERM ; ^ COMMIT;",
      first, first + count);
}

// The unit rows are read in parts of 16,384, and once they run past one
// part the records are written beside the fetch: a list of one row short
// of a part, of exactly one part (an empty last part follows) and of one
// past it holds every unit row and the record of each, the last one too.
TEST_F(ProductListApi, UnitRowsOfOnePartAndOnePastAreAllListed) {
  // Has to equal the part size of the unit reader. If that changes and this does not, the test
  // still passes but no longer touches the edge of a part.
  constexpr int part_rows = 16384;
  constexpr int fixture_units = 7;
  constexpr int fixture_records = 5;
  int added = 0;
  for (const int units : {part_rows - 1, part_rows, part_rows + 1}) {
    // The rows pile up from round to round, so each round inserts just the difference. The first
    // adds U1 to U16376 for 16,383 rows, the second only U16377, the third only U16378.
    const int more = units - fixture_units;
    isql(more_unit_rows(added + 1, more - added));
    added = more;
    const Json list = product_list("{}");
    ASSERT_EQ(list.at("uoms").size(), static_cast<std::size_t>(units));
    EXPECT_EQ(list.at("count"), fixture_records + more) << units;
    // Stops the test on a wrong size, because `front()` and `back()` below need a list with rows
    // in it.
    ASSERT_EQ(list.at("rows").size(), static_cast<std::size_t>(fixture_records + more)) << units;
    EXPECT_EQ(list.at("rows").front().at("uom"), "UNIT") << units;
    const Json& last = list.at("rows").back();
    EXPECT_EQ(last.at("uom"), fmt::format("U{}", more)) << units;
    // The price is the last unit row's own number, while the description comes from the item row
    // of A100. Together they show that a record from the final part is still joined to its item.
    EXPECT_EQ(last.at("price"), static_cast<double>(more)) << units;
    EXPECT_EQ(last.at("description"), "Kopi O 12\"") << units;
    EXPECT_EQ(list.at("uoms").back().at("uom"), fmt::format("U{}", more)) << units;
  }
}

// A unit row that cannot be read, past the first part, fails the list with
// the unit statement while the records of the first part are being written.
TEST_F(ProductListApi, AUnitRowFailingPastTheFirstPartFailsTheList) {
  // With the fixture's seven there are 16,407 good rows, so the first part of 16,384 is full and
  // the bad row inserted next falls into the second part.
  isql(more_unit_rows(1, 16400));
  // Byte 255 cannot occur in UTF-8. It follows `a` and `b`, at indexes 0 and 1, which is why the
  // expected error names index 2.
  isql("INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFPRICE, ISBASE) VALUES (200000, 'A100', "
       "'ab' || ASCII_CHAR(255), 1, 1, FALSE); COMMIT;");
  auto reply = post("/product_list", "{}");
  // Were the list to succeed, its text would run to thousands of rows, so the message shows just
  // the first 200 characters.
  ASSERT_EQ(reply.status, 500) << reply.text.substr(0, 200);
  const std::string detail = reply_json(reply).at("detail").get<std::string>();
  EXPECT_NE(detail.find("error: Found column with an invalid UTF-8 string: invalid utf-8 sequence of 1 bytes from "
                        "index 2 | SQL: SELECT CAST(CODE AS VARCHAR(480)) AS CODE, CAST(UOM AS VARCHAR(160)) AS UOM"),
            std::string::npos)
      << detail;
  // Without the row, the same list is whole.
  isql("DELETE FROM ST_ITEM_UOM WHERE DTLKEY = 200000; COMMIT;");
  EXPECT_EQ(product_list("{}").at("uoms").size(), 16407u);
}

TEST_F(ProductListApi, EnabledCloudCredentialsChooseTheCloudOverTheDatabase) {
  // The fake answers with a product that the fixture database does not have, so finding CLOUD1 in
  // the list proves where the rows came from.
  cloud.fake.on("GET", "/stockitem/", [](const vontrel::testing::ArdenoApiCall&) {
    return vontrel::testing::ardeno_json_reply(R"([{"code":"CLOUD1","uom":"PCS"}])");
  });
  const Json cloud_list =
      product_list(fmt::format(R"({{"ardenoapi":{{"enabled":"yes","accessKey":"{}","secretKey":"{}"}}}})",
                               cloud_api::testing::test_access_key, cloud_api::testing::test_secret_key));
  EXPECT_EQ(cloud_list.at("method"), "ardenoapi");
  ASSERT_EQ(cloud_list.at("rows").size(), 1u);
  EXPECT_EQ(cloud_list.at("rows")[0].at("code"), "CLOUD1");
  // `"enabled":false` wins over an access key that is present. The missing `method` key marks an
  // answer read from the database.
  EXPECT_FALSE(product_list(R"({"ardenoapi":{"enabled":false,"accessKey":"a"}})").contains("method"));
}

// Joins with bare commas, matching the compact writer, and gives an empty string for no elements,
// so that brackets placed around it read `[]`.
std::string joined(const std::vector<std::string>& elements) {
  std::string out;
  for (const std::string& element : elements) out += (out.empty() ? "" : ",") + element;
  return out;
}

// Items with several units, barcodes, price rules, control characters and
// quotes in their texts, and every user-defined column filled. The answer
// is held to the bytes the list had when it was made through objects (each
// row an object, each record by product_record_from_row, the batch one JSON
// value given to the compact writer): the front end keeps what it stores by
// these bytes.
TEST_F(ProductListApi, WholeAnswerIsTheSameBytesAsThroughObjects) {
  // The added columns are committed before the INSERT that names them. K700 carries values that
  // should not come through below scale mode: its flag is TRUE, its expiry type `DAY` and its
  // DESCRIPTION3 `nota`, while the expected records hold false, null and null. UDF_POINT and
  // UDF_TEMPLATETYPE do come through, as 3 and 1. The control character in the description is
  // expected to vanish, not to be escaped.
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
  // Eight records: the fixture's five and one for each unit of K700. They follow the order of the
  // unit rows, hence CAWAN, PEK, KOTAK, and `price` and `cost` repeat the unit's `refprice` and
  // `refcost`. Whole amounts keep their `.0`, which is part of the bytes compared.
  const std::vector<std::string> records = {
      R"({"product":"A100","code":"A100","price":2.5,"cost":0.0,"uom":"UNIT","description":"Kopi O 12\"",)"
      R"("description2":null,"description3":null,"qoh":22.0,"stockgroup":null,"defuom_sl":"UNIT",)"
      R"("defuom_ph":null,"defuom_st":"UNIT","itemtype":null,"refprice":2.5,"refcost":0.0,"isbase":true,)"
      R"("remark1":null,"remark2":null,"sltax":"SV8","phtax":null,"tariff":null,)"
      R"("irbm_classification":null,"isactive":true,"stockcontrol":false,"serialnumber":false,)"
      R"("udf_is_scale_item":false,"udf_price_revert_qty":false,"udf_expiretype":null,)"
      R"("udf_expiretypevalue":null,"udf_point":0,"udf_templatetype":0,"lastmodified":1700000000})",
      R"({"product":"B200","code":"B200","price":3.0,"cost":0.0,"uom":"UNIT","description":"Teh Tarik",)"
      R"("description2":null,"description3":null,"qoh":9.0,"stockgroup":null,"defuom_sl":null,)"
      R"("defuom_ph":null,"defuom_st":null,"itemtype":null,"refprice":3.0,"refcost":0.0,"isbase":true,)"
      R"("remark1":null,"remark2":null,"sltax":null,"phtax":null,"tariff":null,"irbm_classification":null,)"
      R"("isactive":true,"stockcontrol":false,"serialnumber":false,"udf_is_scale_item":false,)"
      R"("udf_price_revert_qty":false,"udf_expiretype":null,"udf_expiretypevalue":null,"udf_point":0,)"
      R"("udf_templatetype":2,"lastmodified":1700000500})",
      R"({"product":"M300","code":"M300","price":4.5,"cost":1.1,"uom":"GELAS","description":"Milo Ais",)"
      R"("description2":null,"description3":null,"qoh":0.0,"stockgroup":null,"defuom_sl":null,)"
      R"("defuom_ph":null,"defuom_st":null,"itemtype":"S","refprice":4.5,"refcost":1.1,"isbase":true,)"
      R"("remark1":null,"remark2":null,"sltax":null,"phtax":null,"tariff":null,"irbm_classification":null,)"
      R"("isactive":true,"stockcontrol":true,"serialnumber":false,"udf_is_scale_item":false,)"
      R"("udf_price_revert_qty":false,"udf_expiretype":null,"udf_expiretypevalue":null,"udf_point":0,)"
      R"("udf_templatetype":0,"lastmodified":1700000800})",
      R"({"product":"M300","code":"M300","price":16.0,"cost":4.2,"uom":"JAG","description":"Milo Ais",)"
      R"("description2":null,"description3":null,"qoh":0.0,"stockgroup":null,"defuom_sl":null,)"
      R"("defuom_ph":null,"defuom_st":null,"itemtype":"S","refprice":16.0,"refcost":4.2,"isbase":false,)"
      R"("remark1":null,"remark2":null,"sltax":null,"phtax":null,"tariff":null,"irbm_classification":null,)"
      R"("isactive":true,"stockcontrol":true,"serialnumber":false,"udf_is_scale_item":false,)"
      R"("udf_price_revert_qty":false,"udf_expiretype":null,"udf_expiretypevalue":null,"udf_point":0,)"
      R"("udf_templatetype":0,"lastmodified":1700000800})",
      R"({"product":"n400","code":"n400","price":5.0,"cost":0.0,"uom":"PKT","description":"Nasi Lemak",)"
      R"("description2":null,"description3":null,"qoh":0.0,"stockgroup":null,"defuom_sl":null,)"
      R"("defuom_ph":null,"defuom_st":null,"itemtype":null,"refprice":5.0,"refcost":0.0,"isbase":true,)"
      R"("remark1":null,"remark2":null,"sltax":null,"phtax":null,"tariff":null,"irbm_classification":null,)"
      R"("isactive":false,"stockcontrol":false,"serialnumber":false,"udf_is_scale_item":false,)"
      R"("udf_price_revert_qty":false,"udf_expiretype":null,"udf_expiretypevalue":null,"udf_point":0,)"
      R"("udf_templatetype":0,"lastmodified":1700000300})",
      R"({"product":"K700","code":"K700","price":2.2,"cost":0.35,"uom":"CAWAN",)"
      R"("description":"Kopi \"O\" Panas","description2":"Kedai","description3":null,"qoh":-2.5,)"
      R"("stockgroup":null,"defuom_sl":null,"defuom_ph":null,"defuom_st":null,"itemtype":"B",)"
      R"("refprice":2.2,"refcost":0.35,"isbase":true,"remark1":"r1","remark2":null,"sltax":null,)"
      R"("phtax":null,"tariff":"0901.21","irbm_classification":"022","isactive":true,"stockcontrol":false,)"
      R"("serialnumber":true,"udf_is_scale_item":false,"udf_price_revert_qty":false,"udf_expiretype":null,)"
      R"("udf_expiretypevalue":null,"udf_point":3,"udf_templatetype":1,"lastmodified":1700000950})",
      R"({"product":"K700","code":"K700","price":40.05,"cost":7.0,"uom":"PEK",)"
      R"("description":"Kopi \"O\" Panas","description2":"Kedai","description3":null,"qoh":-2.5,)"
      R"("stockgroup":null,"defuom_sl":null,"defuom_ph":null,"defuom_st":null,"itemtype":"B",)"
      R"("refprice":40.05,"refcost":7.0,"isbase":false,"remark1":"r1","remark2":null,"sltax":null,)"
      R"("phtax":null,"tariff":"0901.21","irbm_classification":"022","isactive":true,"stockcontrol":false,)"
      R"("serialnumber":true,"udf_is_scale_item":false,"udf_price_revert_qty":false,"udf_expiretype":null,)"
      R"("udf_expiretypevalue":null,"udf_point":3,"udf_templatetype":1,"lastmodified":1700000950})",
      R"({"product":"K700","code":"K700","price":450.0,"cost":80.0,"uom":"KOTAK",)"
      R"("description":"Kopi \"O\" Panas","description2":"Kedai","description3":null,"qoh":-2.5,)"
      R"("stockgroup":null,"defuom_sl":null,"defuom_ph":null,"defuom_st":null,"itemtype":"B",)"
      R"("refprice":450.0,"refcost":80.0,"isbase":false,"remark1":"r1","remark2":null,"sltax":null,)"
      R"("phtax":null,"tariff":"0901.21","irbm_classification":"022","isactive":true,"stockcontrol":false,)"
      R"("serialnumber":true,"udf_is_scale_item":false,"udf_price_revert_qty":false,"udf_expiretype":null,)"
      R"("udf_expiretypevalue":null,"udf_point":3,"udf_templatetype":1,"lastmodified":1700000950})",
  };
  // The last barcode was inserted with a blank unit and is listed under `PCS`.
  const std::vector<std::string> barcodes = {
      R"({"code":"A100","barcode":"9555000000011","uom":"UNIT"})",
      R"({"code":"M300","barcode":"mb-300","uom":"GELAS"})",
      R"({"code":"M300","barcode":"9555000000300","uom":"PCS"})",
      R"({"code":"K700","barcode":"9551","uom":"CAWAN"})",
      R"({"code":"K700","barcode":"9552","uom":"PCS"})",
  };
  // The dates were inserted without a time and are listed with midnight added. The order of these
  // texts does not matter, since they are put into the table's order further down.
  const std::vector<std::string> prices = {
      R"({"dtlkey":12,"code":"A100","tagtype":"C","company":"","seq":1000,"pricetag":"RETAIL",)"
      R"("uom":"UNIT","qty":0.0,"stockvalue":null,"discount":"","datefrom":"2024-01-01 00:00:00",)"
      R"("dateto":null})",
      R"({"dtlkey":57,"code":"B200","tagtype":"C","company":"","seq":1000,"pricetag":"RETAIL",)"
      R"("uom":"UNIT","qty":2.0,"stockvalue":null,"discount":"5%","datefrom":null,"dateto":null})",
      R"({"dtlkey":76,"code":"K700","tagtype":"C","company":"ACME","seq":10,"pricetag":"MEMBER",)"
      R"("uom":"PEK","qty":5.0,"stockvalue":38.5,"discount":"5%","datefrom":"2024-02-29 00:00:00",)"
      R"("dateto":"2024-12-31 00:00:00"})",
      R"({"dtlkey":36,"code":"M300","tagtype":"C","company":"","seq":2000,"pricetag":"MEMBER",)"
      R"("uom":"GELAS","qty":0.0,"stockvalue":4.2,"discount":"","datefrom":null,"dateto":null})",
      R"({"dtlkey":37,"code":"M300","tagtype":"C","company":"","seq":1000,"pricetag":"RETAIL",)"
      R"("uom":"GELAS","qty":0.0,"stockvalue":4.5,"discount":"","datefrom":null,"dateto":null})",
  };
  const std::vector<std::string> price_tags = {
      R"({"code":"RETAIL","description":"Harga Runcit","lastmodified":1700000100})",
      R"({"code":"MEMBER","description":"Harga Ahli","lastmodified":1700000900})",
  };
  // Ten rows against eight records: the blank code, with its three spaces kept, and the second JAG
  // row are listed here although neither makes a record of its own.
  const std::vector<std::string> units = {
      R"({"code":"A100","uom":"UNIT","rate":1.0,"refcost":0.0,"refprice":2.5,"mincost":null,)"
      R"("maxcost":null,"minprice":0.0,"maxprice":null,"isbase":true})",
      R"({"code":"B200","uom":"UNIT","rate":1.0,"refcost":0.0,"refprice":3.0,"mincost":null,)"
      R"("maxcost":null,"minprice":0.0,"maxprice":null,"isbase":true})",
      R"({"code":"M300","uom":"GELAS","rate":1.0,"refcost":1.1,"refprice":4.5,"mincost":0.0,"maxcost":0.0,)"
      R"("minprice":4.0,"maxprice":0.0,"isbase":true})",
      R"({"code":"M300","uom":"JAG","rate":4.0,"refcost":4.2,"refprice":16.0,"mincost":0.0,"maxcost":0.0,)"
      R"("minprice":15.0,"maxprice":0.0,"isbase":false})",
      R"({"code":"M300","uom":"JAG","rate":5.0,"refcost":5.0,"refprice":20.0,"mincost":0.0,"maxcost":0.0,)"
      R"("minprice":19.0,"maxprice":0.0,"isbase":false})",
      R"({"code":"n400","uom":"PKT","rate":1.0,"refcost":0.0,"refprice":5.0,"mincost":0.0,"maxcost":0.0,)"
      R"("minprice":0.0,"maxprice":0.0,"isbase":true})",
      R"({"code":"   ","uom":"UNIT","rate":1.0,"refcost":0.0,"refprice":1.0,"mincost":0.0,"maxcost":0.0,)"
      R"("minprice":0.0,"maxprice":0.0,"isbase":true})",
      R"({"code":"K700","uom":"CAWAN","rate":1.0,"refcost":0.35,"refprice":2.2,"mincost":0.3,)"
      R"("maxcost":0.4,"minprice":2.0,"maxprice":2.5,"isbase":true})",
      R"({"code":"K700","uom":"PEK","rate":20.0,"refcost":7.0,"refprice":40.05,"mincost":0.0,)"
      R"("maxcost":0.0,"minprice":0.0,"maxprice":0.0,"isbase":false})",
      R"({"code":"K700","uom":"KOTAK","rate":240.0,"refcost":80.0,"refprice":450.0,"mincost":0.0,)"
      R"("maxcost":0.0,"minprice":0.0,"maxprice":0.0,"isbase":false})",
  };
  // The prices are read in no order, so they come as the table holds them:
  // where the new K700 price landed depends on whether the server had
  // collected the fixture's deleted rows by then.
  std::vector<std::string> prices_as_held;
  for (const Json& row : select("SELECT DTLKEY FROM ST_ITEM_PRICE")) {
    // The comma belongs to the key, so that a number matches as a whole: without it a row numbered
    // 5 would also pick up the text of 57.
    const std::string key = fmt::format(R"({{"dtlkey":{},)", row.at("DTLKEY").get<std::int64_t>());
    for (const std::string& price : prices)
      if (price.starts_with(key)) prices_as_held.push_back(price);
  }
  // Shows a table row without an expected text, or a text without its row, as a plain count before
  // the long comparison below fails on it.
  EXPECT_EQ(prices_as_held.size(), prices.size());
  // The epoch is one second below K700's stamp of 1700000950, which is now newer than the MEMBER
  // tag. Doubled braces are literal ones for the formatter.
  EXPECT_EQ(reply.text, fmt::format(R"({{"rows":[{}],"count":{},"barcodes":[{}],"prices":[{}],"pricetags":[{}],)"
                                    R"("uoms":[{}],"serverEpoch":1700000949}})",
                                    joined(records), records.size(), joined(barcodes), joined(prices_as_held),
                                    joined(price_tags), joined(units)));
}

TEST(ProductListRequest, Readings) {
  struct Case {
    std::string body;
    std::int64_t scale;
    std::int64_t after;
    bool more;
  };
  // A value of the wrong JSON type falls back without an error: the string `"2"` and the float 2.0
  // both give mode 1, and neither 1 nor `"true"` counts as true. A negative mode is kept as sent,
  // while a moment of -9 or 0.5 becomes 0, the whole list. A body that is an array reads like an
  // empty object.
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
