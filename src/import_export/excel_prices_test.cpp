// The price rule import over the loopback API against the real Firebird
// server: the row checks (answered before any connection), then each case
// on a fresh accounting database with what it holds afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_export/excel_prices.hpp"
#include "import_export/import_test_support.hpp"

namespace vontrel::import_export {
namespace {

using test::expect_rows;
using test::ImportPeer;
using test::item_import_fixture;

// Every body here must fail in excel_price_row_check. The requests name a database that cannot be
// reached, so getting the check's own message shows that the answer was given before any attempt
// to connect.
TEST(ExcelPriceImport, RowChecksAnswerWithoutAConnection) {
  VONTREL_REQUIRE_FIREBIRD();
  ImportPeer peer;
  peer.start(item_import_fixture);
  if (!peer.db) return;
  const http_api::HeaderList unreachable = test::unreachable_database_headers();
  // The cases follow the order of the checks. The quantity "5" is text and ignored, so that row
  // fails for its missing price. REFCOST with only a discount passes the price-or-discount check
  // and fails on the reserved tag's own rule. The range from 2024-10-01 to 2024-9-1 would pass if
  // the raw texts were compared, because "1" sorts before "9"; padded to 2024-09-01 the end lies
  // before the start.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"code":"A100","price":"2.50"})", "Invalid Price"},
      {R"({"code":"A100","price":true})", "Invalid Price"},
      {R"({"code":"  ","price":1})", "Invalid Item Code, UOM, PriceTag or Company code"},
      {R"({"code":"A100","uom":"UUUUUUUUUUUUUUUUUUUUU","price":1})",
       "Invalid Item Code, UOM, PriceTag or Company code"},
      {R"({"code":"A100","priceTag":"TTTTTTTTTTTTTTTTTTTTT","price":1})",
       "Invalid Item Code, UOM, PriceTag or Company code"},
      {R"({"code":"A100","company":"CCCCCCCCCCCCCCCCCCCCC","price":1})",
       "Invalid Item Code, UOM, PriceTag or Company code"},
      {R"({"code":"A100","quantity":-1,"price":1})", "Quantity and Price must be zero or greater"},
      {R"({"code":"A100","price":-0.01})", "Quantity and Price must be zero or greater"},
      {R"({"code":"A100","quantity":"5"})", "Provide a Price or Discount"},
      {R"({"code":"A100","price":null,"discount":"  "})", "Provide a Price or Discount"},
      {R"({"code":"A100","price":1,"dateFrom":"2024-02-30"})", "Invalid price-rule date"},
      {R"({"code":"A100","price":1,"dateTo":"01/02/2024"})", "Invalid price-rule date"},
      {R"({"code":"A100","price":1,"dateFrom":"2024-01-31","dateTo":"2024-01-01"})",
       "Date From must not be after Date To"},
      {R"({"code":"A100","price":1,"dateFrom":"2024-10-01","dateTo":"2024-9-1"})",
       "Date From must not be after Date To"},
      {R"({"code":"A100","priceTag":"refprice","price":1,"company":"300-K001"})",
       "REFCOST / REFPRICE require only Item Code, UOM and Price"},
      {R"({"code":"A100","priceTag":"REFCOST","price":1,"quantity":2})",
       "REFCOST / REFPRICE require only Item Code, UOM and Price"},
      {R"({"code":"A100","priceTag":"REFCOST","discount":"5%"})",
       "REFCOST / REFPRICE require only Item Code, UOM and Price"},
      {R"({"code":"A100","priceTag":"REFPRICE","price":1,"dateFrom":"2024-01-01"})",
       "REFCOST / REFPRICE require only Item Code, UOM and Price"},
  };
  // The whole answer is compared, so an extra member beside the error would fail too. The body is
  // printed to tell which row broke.
  for (const auto& [body, message] : cases) {
    auto [status, answer] = peer.post("/import_excel_price", Json::parse(body), unreachable);
    EXPECT_EQ(status, 400) << body;
    EXPECT_EQ(answer, Json({{"error", message}})) << body;
  }
}

const std::string vip_rules_sql =
    "SELECT DTLKEY, SEQ, UOM, QTY, DATEFROM, DATETO, STOCKVALUE, DISCOUNT FROM ST_ITEM_PRICE WHERE CODE = 'A100' AND "
    "PRICETAG = 'VIP' ORDER BY DTLKEY";
const std::string stored_vip_rules =
    R"([{"DTLKEY":70,"SEQ":3,"UOM":"UNIT","QTY":0,"DATEFROM":null,"DATETO":null,"STOCKVALUE":2.2,"DISCOUNT":null},
        {"DTLKEY":71,"SEQ":4,"UOM":"UNIT","QTY":0,"DATEFROM":"2024-06-01 00:00:00","DATETO":"2024-06-30 00:00:00",
         "STOCKVALUE":2.0,"DISCOUNT":null},
        {"DTLKEY":72,"SEQ":5,"UOM":"UNIT","QTY":0,"DATEFROM":null,"DATETO":null,"STOCKVALUE":2.1,"DISCOUNT":null})";
// The stamp tells whether a row went through: 1720000000 is expected after an import and
// 1700000000, the value from before, after a failed one.
const std::string a100_stamp_sql = "SELECT LASTMODIFIED FROM ST_ITEM WHERE CODE = 'A100'";

// Three stored rules share item A100, tag VIP and unit UNIT: 70 has neither dates nor company, 71
// is dated for June 2024 and 72 belongs to a customer. A body must therefore change exactly the
// one whose full key it gives, and the first case reads all three to show that the others stay.
// Its DISCOUNT turns from null to empty text because an update writes the discount even when the
// body has none.
TEST(ExcelPriceImport, RowsAnswerAndLandInTheDatabase) {
  VONTREL_REQUIRE_FIREBIRD();
  // Each case gives a label, SQL to run beforehand, the body, the expected status and answer, and
  // queries with the rows they must return. Several cases expect the new key 381, which holds only
  // if each starts from the same data. SEQ 1001 is one above the item's highest number, not a
  // count of its four rules, while P1 has no rule yet and starts at 1. The added rule with unit
  // "unit" and a NULL quantity has the same key as rule 70, since case is ignored and NULL counts
  // as 0, so that import finds two and is refused.
  const std::vector<test::RouteCase> cases = {
      {"the plain rule of the full key is updated; only its values change",
       "",
       R"({"code":"a100","uom":"unit","priceTag":"vip","price":2.6})",
       200,
       R"({"action":"updated","uom":"UNIT"})",
       {{"SELECT DTLKEY, STOCKVALUE, DISCOUNT FROM ST_ITEM_PRICE WHERE DTLKEY IN (70, 71, 72) ORDER BY DTLKEY",
         R"([{"DTLKEY":70,"STOCKVALUE":2.6,"DISCOUNT":""},{"DTLKEY":71,"STOCKVALUE":2.0,"DISCOUNT":null},
             {"DTLKEY":72,"STOCKVALUE":2.1,"DISCOUNT":null}])"},
        {a100_stamp_sql, R"([{"LASTMODIFIED":1720000000}])"}}},
      {"the dated rule is matched by its dates",
       "",
       R"({"code":"A100","uom":"UNIT","priceTag":"VIP","price":1.9,"dateFrom":"2024-6-1","dateTo":"2024-06-30"})",
       200,
       R"({"action":"updated","uom":"UNIT"})",
       {{"SELECT STOCKVALUE FROM ST_ITEM_PRICE WHERE DTLKEY = 71", R"([{"STOCKVALUE":1.9}])"}}},
      {"the customer's rule is matched by its company in any case",
       "",
       R"({"code":"A100","uom":"UNIT","priceTag":"VIP","company":"300-k001","price":1.8})",
       200,
       R"({"action":"updated","uom":"UNIT"})",
       {{"SELECT STOCKVALUE FROM ST_ITEM_PRICE WHERE DTLKEY = 72", R"([{"STOCKVALUE":1.8}])"}}},
      {"a quantity break makes another rule",
       "",
       R"({"code":"A100","uom":"UNIT","priceTag":"VIP","price":2.0,"quantity":5})",
       200,
       R"({"action":"added","uom":"UNIT"})",
       {{"SELECT DTLKEY, SEQ, CODE, UOM, PRICETAG, COMPANY, QTY, TAGTYPE, STOCKVALUE, DISCOUNT, DATEFROM, DATETO FROM "
         "ST_ITEM_PRICE WHERE DTLKEY > 300",
         R"([{"DTLKEY":381,"SEQ":1001,"CODE":"A100","UOM":"UNIT","PRICETAG":"VIP","COMPANY":null,"QTY":5,
             "TAGTYPE":"C","STOCKVALUE":2.0,"DISCOUNT":"","DATEFROM":null,"DATETO":null}])"}}},
      {"other dates make another rule",
       "",
       R"({"code":"A100","priceTag":"VIP","price":2.0,"dateFrom":"2024-06-01","dateTo":"2024-07-31"})",
       200,
       R"({"action":"added","uom":"UNIT"})",
       {{"SELECT DATEFROM, DATETO FROM ST_ITEM_PRICE WHERE DTLKEY = 381",
         R"([{"DATEFROM":"2024-06-01 00:00:00","DATETO":"2024-07-31 00:00:00"}])"}}},
      {"a range across months written with one digit is accepted and stored as dates",
       "",
       R"({"code":"A100","price":3,"dateFrom":"2024-9-1","dateTo":"2024-10-01"})",
       200,
       R"({"action":"added","uom":"UNIT"})",
       {{"SELECT PRICETAG, DATEFROM, DATETO FROM ST_ITEM_PRICE WHERE DTLKEY = 381",
         R"([{"PRICETAG":null,"DATEFROM":"2024-09-01 00:00:00","DATETO":"2024-10-01 00:00:00"}])"}}},
      {"a discount alone writes a NULL price",
       "",
       R"({"code":"A100","uom":"UNIT","priceTag":"VIP","discount":"10%"})",
       200,
       R"({"action":"updated","uom":"UNIT"})",
       {{"SELECT STOCKVALUE, DISCOUNT FROM ST_ITEM_PRICE WHERE DTLKEY = 70",
         R"([{"STOCKVALUE":null,"DISCOUNT":"10%"}])"}}},
      {"pcs against a stored Pcs answers and writes Pcs",
       "INSERT INTO ST_ITEM (DOCKEY, CODE, BALSQTY) VALUES (90, 'P1', 0); "
       "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, ISBASE) VALUES (91, 'P1', 'Pcs', 1, TRUE);",
       R"({"code":"p1","uom":"pcs","price":1.25})",
       200,
       R"({"action":"added","uom":"Pcs"})",
       {{"SELECT UOM, SEQ, PRICETAG, STOCKVALUE FROM ST_ITEM_PRICE WHERE CODE = 'P1'",
         R"([{"UOM":"Pcs","SEQ":1,"PRICETAG":null,"STOCKVALUE":1.25}])"}}},
      {"without a uom the only base unit is taken",
       "",
       R"({"code":"m300","priceTag":"MEMBER","price":4.1})",
       200,
       R"({"action":"updated","uom":"GELAS"})",
       {{"SELECT STOCKVALUE FROM ST_ITEM_PRICE WHERE DTLKEY = 36", R"([{"STOCKVALUE":4.1}])"}}},
      {"an item without a base unit needs a uom",
       "",
       R"({"code":"Q600","price":1})",
       400,
       R"({"error":"Q600 must have exactly one base UOM; specify a UOM"})",
       {}},
      {"an item with two base units needs a uom",
       "UPDATE ST_ITEM_UOM SET ISBASE = TRUE WHERE DTLKEY = 32;",
       R"({"code":"M300","price":1})",
       400,
       R"({"error":"M300 must have exactly one base UOM; specify a UOM"})",
       {}},
      {"refprice updates the unit's REFPRICE",
       "",
       R"({"code":"A100","uom":"unit","priceTag":"refprice","price":2.75})",
       200,
       R"({"action":"updated","uom":"UNIT"})",
       {{"SELECT REFPRICE FROM ST_ITEM_UOM WHERE CODE = 'A100'", R"([{"REFPRICE":2.75}])"},
        {a100_stamp_sql, R"([{"LASTMODIFIED":1720000000}])"}}},
      {"an unknown item", "", R"({"code":"nope","price":1})", 400, R"({"error":"Item code NOPE does not exist"})", {}},
      {"an unknown unit",
       "",
       R"({"code":"A100","uom":"ctn","price":1})",
       400,
       R"({"error":"UOM CTN does not exist for A100"})",
       {}},
      {"an unknown customer",
       "",
       R"({"code":"A100","company":"x9","price":1})",
       400,
       R"({"error":"Customer X9 does not exist"})",
       {}},
      {"two rules of one key are not guessed between",
       "INSERT INTO ST_ITEM_PRICE (DTLKEY, CODE, TAGTYPE, SEQ, PRICETAG, UOM, QTY, STOCKVALUE) "
       "VALUES (75, 'A100', 'C', 6, 'VIP', 'unit', NULL, 2.3);",
       R"({"code":"A100","uom":"UNIT","priceTag":"VIP","price":1})",
       400,
       R"({"error":"Multiple matching price rules exist; resolve them in Maintain Stock Item before importing"})",
       {}},
      {"a failed row leaves no rule, no new tag and no LASTMODIFIED change",
       "",
       R"({"code":"A100","uom":"UNIT","priceTag":"NEWT","price":1,"note":"promosi"})",
       400,
       R"({"error":"Ardeno Account ST_ITEM_PRICE does not support Note"})",
       {{"SELECT CODE FROM ST_PRICETAG WHERE CODE = 'NEWT'", "[]"},
        {"SELECT COUNT(*) AS N FROM ST_ITEM_PRICE WHERE CODE = 'A100'", R"([{"N":4}])"},
        {a100_stamp_sql, R"([{"LASTMODIFIED":1700000000}])"}}},
      {"an empty note passes without a NOTE column; a new tag is created",
       "",
       R"({"code":"A100","uom":"UNIT","priceTag":"newt","price":1,"note":"  "})",
       200,
       R"({"action":"added","uom":"UNIT"})",
       {{"SELECT CODE, DESCRIPTION, ISACTIVE FROM ST_PRICETAG WHERE CODE = 'NEWT'",
         R"([{"CODE":"NEWT","DESCRIPTION":"NEWT","ISACTIVE":true}])"}}},
  };
  // The NEWT case with a note proves the rollback. The tag is resolved before the note is refused,
  // so without a rollback the new tag would remain in ST_PRICETAG. The case after it sends a blank
  // note, which is trimmed to nothing and passes, and then the tag does stay. A change to the
  // order of steps in price_rule_write should keep both results.
  test::run_route_cases("/import_excel_price", cases);
}

// Covers what the standard fixture cannot: a NOTE column of blob type, which takes the note as
// binary data instead of text, and a database where the key generator has to be made first. The
// generator is needed because the body matches no stored rule and so leads to an insert.
TEST(ExcelPriceImport, NoteGoesIntoATextBlobAndTheGeneratorIsMadeWhenMissing) {
  VONTREL_REQUIRE_FIREBIRD();
  ImportPeer peer;
  peer.start(test::item_import_fixture_with({"variant_item_imports_older.sql", "variant_price_note_blob.sql"}));
  // The last check dereferences peer.db, so the test ends here when there is no database.
  if (!peer.db) return;
  // The body has no unit, so the item's single base unit is used and returned. The spaces around
  // the note are there to show that it is stored trimmed.
  auto [status, answer] = peer.post("/import_excel_price",
                                    Json::parse(R"({"code":"B200","price":2.8,"note":" Harga promosi "})"));
  EXPECT_EQ(status, 200) << answer.dump();
  EXPECT_EQ(answer, Json::parse(R"({"action":"added","uom":"UNIT"})"));
  // The blob is cast to VARCHAR so that it can be compared as text. Key 73 comes right after the
  // stored rule 72, where the standard fixture gives 381, so the new generator continues from the
  // existing keys and does not start at 1.
  expect_rows(peer,
              {{"SELECT DTLKEY, SEQ, CAST(NOTE AS VARCHAR(40)) AS NOTE FROM ST_ITEM_PRICE WHERE CODE = 'B200' AND "
                "STOCKVALUE = 2.8",
                R"([{"DTLKEY":73,"SEQ":1001,"NOTE":"Harga promosi"}])"}},
              "note");
  EXPECT_ACCOUNTING_INVARIANTS(peer.db->settings());
}

// Calls the parser directly, so it needs no server. One-digit months and days come back padded,
// and this fixed width is what lets two dates be compared as text.
TEST(PriceRuleDate, OneDigitFieldsAreDatesAndComparedAsDates) {
  // 29 February is accepted for 2024 and refused for 2023. "2024-001-01" fails on the length of
  // its month although the number itself is valid, and "-2024-01-01" fails because the text before
  // the first hyphen, the year, is empty.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2024-9-1", "2024-09-01"},    {"2024-10-01", "2024-10-01"},  {"2024-02-29", "2024-02-29"},
      {"2023-02-29", std::nullopt},  {"2024-13-01", std::nullopt},  {"2024-00-10", std::nullopt},
      {"2024-1-0", std::nullopt},    {"2024-01-01x", std::nullopt}, {"2024/01/01", std::nullopt},
      {"2024-001-01", std::nullopt}, {"-2024-01-01", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, date] : cases) EXPECT_EQ(price_rule_date_parse(text), date) << text;
}

}  // namespace
}  // namespace vontrel::import_export
