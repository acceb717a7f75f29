// The stock item import over the loopback API against the real Firebird
// server: each case a fresh accounting database, one workbook row, the
// answer and what the database holds afterwards.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "import_export/excel_items.hpp"
#include "import_export/import_test_support.hpp"

namespace vontrel::import_export {
namespace {

using test::expect_rows;
using test::ImportPeer;
using test::item_import_fixture;

// Left open after CODE = so that a case can add the quoted code. The rows return CODE as well,
// which shows how it was stored: "  abc-01 " must come back as ABC-01.
const std::string item_row_sql =
    "SELECT DOCKEY, CODE, DESCRIPTION, STOCKGROUP, COSTINGMETHOD, STOCKCONTROL, ISACTIVE, SERIALNUMBER, ITEMTYPE, "
    "REORDERQTY, DEFUOM_SL, LASTMODIFIED FROM ST_ITEM WHERE CODE = ";
// Completed like item_row_sql, and a case may go on after the code: AND UOM = 'BOX' picks one
// unit, ORDER BY UOM fixes the order where two are expected. Without an order it suits only an
// item with a single unit, since the server promises none.
const std::string unit_rows_sql = "SELECT UOM, RATE, REFPRICE, ISBASE FROM ST_ITEM_UOM WHERE CODE = ";

// Each case gives a name, SQL that changes the fixture first (empty for none), the request, the
// expected status and answer, and queries with the rows they must return. Several refusals also
// query the item, because the error text alone would not show that nothing stayed behind.
TEST(ExcelItemImport, RowsAnswerAndLandInTheDatabase) {
  VONTREL_REQUIRE_FIREBIRD();
  // Thirty ASCII letters are thirty bytes, the longest code taken; one more K makes 31 and is
  // refused. The É in the text below takes two bytes, so that code fails with the same number of
  // characters: the limit counts bytes.
  const std::string thirty = std::string(30, 'K');
  const std::string wide_thirty = "\xC3\x89" + std::string(29, 'K');  // 30 characters, 31 bytes
  // The times tell whether the item was written: A100 is stored with LASTMODIFIED 1700000000 and
  // the import writes 1720000000, so the old time means it was left alone or rolled back. Column
  // lengths count characters where the code's limit counts bytes: REMARK1 takes 10, and ABCDEFGHIJ
  // followed by É is reported as 11, although it has 12 bytes.
  const std::vector<test::RouteCase> cases = {
      {"a new item gets its defaults, the first group by code and a base unit",
       "",
       R"({"code":"  abc-01 ","uom":" pcs"})",
       200,
       R"({"action":"added"})",
       {{item_row_sql + "'ABC-01'",
         R"([{"DOCKEY":141,"CODE":"ABC-01","DESCRIPTION":"ABC-01","STOCKGROUP":"BEVERAGE","COSTINGMETHOD":3,
             "STOCKCONTROL":true,"ISACTIVE":true,"SERIALNUMBER":false,"ITEMTYPE":"-","REORDERQTY":1,
             "DEFUOM_SL":"PCS","LASTMODIFIED":1720000000}])"},
        {unit_rows_sql + "'ABC-01'", R"([{"UOM":"PCS","RATE":1,"REFPRICE":0,"ISBASE":true}])"}}},
      {"an existing item without fields changes only LASTMODIFIED",
       "",
       R"({"code":"a100","uom":"unit","updateExisting":true})",
       200,
       R"({"action":"updated"})",
       {{"SELECT DESCRIPTION, STOCKGROUP, REFPRICE, LASTMODIFIED FROM ST_ITEM WHERE CODE = 'A100'",
         R"([{"DESCRIPTION":"Kopi O 12\"","STOCKGROUP":"DAIRY","REFPRICE":2.5,"LASTMODIFIED":1720000000}])"},
        {unit_rows_sql + "'A100'", R"([{"UOM":"UNIT","RATE":1,"REFPRICE":2.5,"ISBASE":true}])"}}},
      {"an existing item is skipped without updateExisting, unsupported keys unchecked",
       "",
       R"({"code":"A100","uom":"UNIT","itemFields":{"COSTINGMETHOD":1,"bogus":2}})",
       200,
       R"({"action":"skipped"})",
       {{"SELECT LASTMODIFIED FROM ST_ITEM WHERE CODE = 'A100'", R"([{"LASTMODIFIED":1700000000}])"}}},
      {"a code of 30 bytes is taken",
       "",
       R"({"code":")" + thirty + R"(","uom":"PCS"})",
       200,
       R"({"action":"added"})",
       {{"SELECT CODE FROM ST_ITEM WHERE CODE = '" + thirty + "'", R"([{"CODE":")" + thirty + R"("}])"}}},
      {"a code of 31 bytes is refused",
       "",
       R"({"code":")" + thirty + R"(K","uom":"PCS"})",
       400,
       R"({"error":"Item Code (max 30) and UOM (max 20) are required"})",
       {}},
      {"30 characters over 30 bytes are refused",
       "",
       R"({"code":")" + wide_thirty + R"(","uom":"PCS"})",
       400,
       R"({"error":"Item Code (max 30) and UOM (max 20) are required"})",
       {}},
      {"a blank uom is refused",
       "",
       R"({"code":"X1","uom":"  "})",
       400,
       R"({"error":"Item Code (max 30) and UOM (max 20) are required"})",
       {}},
      {"STOCKGROUP given as a number is refused",
       "",
       R"({"code":"X1","uom":"PCS","itemFields":{"STOCKGROUP":5}})",
       400,
       R"({"error":"Invalid Stock Group"})",
       {{"SELECT CODE FROM ST_ITEM WHERE CODE = 'X1'", "[]"}}},
      {"a blank STOCKGROUP is refused",
       "",
       R"({"code":"X1","uom":"PCS","itemFields":{"STOCKGROUP":"  "}})",
       400,
       R"({"error":"Invalid Stock Group"})",
       {}},
      {"fruit finds the stored FRUIT",
       "",
       R"({"code":"X1","uom":"PCS","itemFields":{"STOCKGROUP":" fruit "}})",
       200,
       R"({"action":"added"})",
       {{"SELECT STOCKGROUP, COSTINGMETHOD FROM ST_ITEM WHERE CODE = 'X1'",
         R"([{"STOCKGROUP":"FRUIT","COSTINGMETHOD":2}])"},
        {"SELECT COUNT(*) AS N FROM ST_GROUP", R"([{"N":3}])"}}},
      {"a new group Fruit is cloned from the first group by code",
       "DELETE FROM ST_GROUP WHERE CODE = 'FRUIT';",
       R"({"code":"X1","uom":"PCS","itemFields":{"STOCKGROUP":"Fruit","DESCRIPTION":"Epal"}})",
       200,
       R"({"action":"added"})",
       {{"SELECT DESCRIPTION, STOCKGROUP, COSTINGMETHOD FROM ST_ITEM WHERE CODE = 'X1'",
         R"([{"DESCRIPTION":"Epal","STOCKGROUP":"Fruit","COSTINGMETHOD":3}])"},
        {"SELECT CODE, DESCRIPTION, ISACTIVE, COSTINGMETHOD, SALES, SALESRETURNED, CASHSALES, PURCHASE, CASHPURCHASE, "
         "PURCHASERETURNED FROM ST_GROUP WHERE CODE = 'Fruit'",
         R"([{"CODE":"Fruit","DESCRIPTION":"Fruit","ISACTIVE":true,"COSTINGMETHOD":3,"SALES":"500-100",
             "SALESRETURNED":"510-100","CASHSALES":"500-110","PURCHASE":"610-100","CASHPURCHASE":"610-110",
             "PURCHASERETURNED":"620-100"}])"}}},
      {"a Default group comes before the others, its NULL costing method read as 1",
       "INSERT INTO ST_GROUP (CODE, COSTINGMETHOD) VALUES ('Default', NULL);",
       R"({"code":"X1","uom":"PCS"})",
       200,
       R"({"action":"added"})",
       {{"SELECT STOCKGROUP, COSTINGMETHOD FROM ST_ITEM WHERE CODE = 'X1'",
         R"([{"STOCKGROUP":"Default","COSTINGMETHOD":1}])"}}},
      {"no stock group at all refuses a new item",
       "UPDATE ST_ITEM SET STOCKGROUP = NULL; DELETE FROM ST_GROUP;",
       R"({"code":"X1","uom":"PCS"})",
       400,
       R"({"error":"Create a Stock Group in Ardeno Account before importing items"})",
       {{"SELECT CODE FROM ST_ITEM WHERE CODE = 'X1'", "[]"}}},
      {"item field keys are case-sensitive",
       "",
       R"({"code":"X1","uom":"PCS","itemFields":{"description":"x"}})",
       400,
       R"({"error":"Unsupported Excel item field: description"})",
       {}},
      {"REORDERLEVEL as a text is written as a number; IRBM_CLASSIFICATION as given",
       "",
       R"({"code":"X1","uom":"PCS","itemFields":{"REORDERLEVEL":"5","IRBM_CLASSIFICATION":"022"}})",
       200,
       R"({"action":"added"})",
       {{"SELECT REORDERLEVEL, IRBM_CLASSIFICATION FROM ST_ITEM WHERE CODE = 'X1'",
         R"([{"REORDERLEVEL":5,"IRBM_CLASSIFICATION":"022"}])"}}},
      {"a text longer than its item column is refused and nothing is stored",
       "",
       R"({"code":"X1","uom":"PCS","itemFields":{"REMARK1":"ABCDEFGHIJK"}})",
       400,
       R"({"error":"Ardeno Account ST_ITEM.REMARK1: maximum 10 characters, received 11"})",
       {{"SELECT CODE FROM ST_ITEM WHERE CODE = 'X1'", "[]"}}},
      {"an existing item's update checks its texts too",
       "",
       R"({"code":"A100","uom":"UNIT","updateExisting":true,"itemFields":{"REMARK1":"ABCDEFGHIJ\u00c9"}})",
       400,
       R"({"error":"Ardeno Account ST_ITEM.REMARK1: maximum 10 characters, received 11"})",
       {{"SELECT LASTMODIFIED, REMARK1 FROM ST_ITEM WHERE CODE = 'A100'",
         R"([{"LASTMODIFIED":1700000000,"REMARK1":null}])"}}},
      {"a unit longer than its unit column is refused after the item was written, which rolls back",
       "",
       R"({"code":"A100","uom":"PIECEWORKS1","updateExisting":true})",
       400,
       R"({"error":"Ardeno Account ST_ITEM_UOM.UOM: maximum 10 characters, received 11"})",
       {{"SELECT LASTMODIFIED FROM ST_ITEM WHERE CODE = 'A100'", R"([{"LASTMODIFIED":1700000000}])"},
        {unit_rows_sql + "'A100'", R"([{"UOM":"UNIT","RATE":1,"REFPRICE":2.5,"ISBASE":true}])"}}},
      {"a new item's first unit must have rate 1",
       "",
       R"({"code":"X1","uom":"CTN","uomFields":{"RATE":2}})",
       400,
       R"({"error":"The first UOM for a new item must have Rate 1"})",
       {{"SELECT CODE FROM ST_ITEM WHERE CODE = 'X1'", "[]"}}},
      {"rate 0 is refused",
       "",
       R"({"code":"X1","uom":"PCS","uomFields":{"RATE":0}})",
       400,
       R"({"error":"Invalid RATE"})",
       {}},
      {"REFPRICE as a text is refused",
       "",
       R"({"code":"X1","uom":"PCS","uomFields":{"REFPRICE":"5.00"}})",
       400,
       R"({"error":"Invalid REFPRICE"})",
       {}},
      {"an unknown unit field is refused",
       "",
       R"({"code":"X1","uom":"PCS","uomFields":{"MAXPRICE":1}})",
       400,
       R"({"error":"Unsupported UOM field"})",
       {}},
      {"the base unit of an existing item keeps rate 1",
       "",
       R"({"code":"A100","uom":"UNIT","updateExisting":true,"uomFields":{"RATE":2}})",
       400,
       R"({"error":"The base UOM must have Rate 1"})",
       {{"SELECT LASTMODIFIED FROM ST_ITEM WHERE CODE = 'A100'", R"([{"LASTMODIFIED":1700000000}])"}}},
      {"a new CTN unit of an existing item at rate 12 is no base unit",
       "",
       R"({"code":"A100","uom":"ctn","updateExisting":true,"uomFields":{"RATE":12,"REFPRICE":28}})",
       200,
       R"({"action":"updated"})",
       {{unit_rows_sql + "'A100' ORDER BY UOM",
         R"([{"UOM":"CTN","RATE":12,"REFPRICE":28,"ISBASE":false},{"UOM":"UNIT","RATE":1,"REFPRICE":2.5,"ISBASE":true}])"}}},
      {"with a priceTag the existing unit keeps its REFPRICE and the plain rule takes it",
       "",
       R"({"code":"A100","uom":"UNIT","updateExisting":true,"priceTag":"VIP","uomFields":{"REFPRICE":2.9}})",
       200,
       R"({"action":"updated"})",
       {{unit_rows_sql + "'A100'", R"([{"UOM":"UNIT","RATE":1,"REFPRICE":2.5,"ISBASE":true}])"},
        {"SELECT DTLKEY, STOCKVALUE FROM ST_ITEM_PRICE WHERE PRICETAG = 'VIP' ORDER BY DTLKEY",
         R"([{"DTLKEY":70,"STOCKVALUE":2.9},{"DTLKEY":71,"STOCKVALUE":2.0},{"DTLKEY":72,"STOCKVALUE":2.1}])"}}},
      {"with a priceTag a new unit still gets its REFPRICE, and a new tag its rule",
       "",
       R"({"code":"A100","uom":"BOX","updateExisting":true,"priceTag":"MEMBER2","uomFields":{"RATE":6,"REFPRICE":9}})",
       200,
       R"({"action":"updated"})",
       {{unit_rows_sql + "'A100' AND UOM = 'BOX'", R"([{"UOM":"BOX","RATE":6,"REFPRICE":9,"ISBASE":false}])"},
        {"SELECT CODE, DESCRIPTION, ISACTIVE FROM ST_PRICETAG WHERE CODE = 'MEMBER2'",
         R"([{"CODE":"MEMBER2","DESCRIPTION":"MEMBER2","ISACTIVE":true}])"},
        {"SELECT DTLKEY, SEQ, UOM, TAGTYPE, STOCKVALUE FROM ST_ITEM_PRICE WHERE PRICETAG = 'MEMBER2'",
         R"([{"DTLKEY":381,"SEQ":1001,"UOM":"BOX","TAGTYPE":"C","STOCKVALUE":9}])"}}},
  };
  // Some cases pin a choice between two sources. A new item without STOCKGROUP takes BEVERAGE and
  // its costing method 3, but a stored Default group goes first. With a priceTag, the REFPRICE of
  // an existing unit goes to the tag's rule instead: 2.9 lands in rule 70 and the unit keeps 2.5.
  // A new unit gets both, as BOX does with 9 in the unit and 9 in the rule.
  test::run_route_cases("/import_excel_item", cases);
}

// Codes are matched in any letter case; the match reads through the index on
// CODE, so these cases hold the stored codes whose letters differ in case
// from the row's, early and late in the code, and codes the match must not
// take for the row's.
TEST(ExcelItemImport, CodesStoredInAnotherCaseAreFound) {
  VONTREL_REQUIRE_FIREBIRD();
  // Builds the SQL that stores an item under the given spelling before the import runs. The code
  // goes between the quotes as it is, so it must hold no apostrophe. The key 901 is fixed, which
  // is meant for one such item in a case.
  const auto stored = [](std::string_view code) {
    return "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION, ISACTIVE, REFPRICE) VALUES (901, '" + std::string(code) +
           "', 'Stored', TRUE, 1);";
  };
  // The text passed in must be upper case, as UPPER is applied only to the column. Had the import
  // missed the stored ab-c1 and added AB-C1, two rows would come back instead of one. Being a
  // prefix search, it also finds longer codes, which the case of ab1 and AB12 uses to see both
  // items.
  const auto codes_like = [](std::string_view upper) {
    return "SELECT CODE FROM ST_ITEM WHERE UPPER(CODE) STARTING WITH '" + std::string(upper) + "' ORDER BY CODE";
  };
  // Without updateExisting the answer reveals the match: skipped means that the stored item was
  // found, added that it was not. A match that stopped at the beginning of the code would take ab1
  // for AB12 and skip the row. The last case updates instead and shows that item and unit keep
  // their stored spelling, zz-9 and pcs, while REFPRICE goes from 1 to 7.
  const std::vector<test::RouteCase> cases = {
      {"a code stored in lower case",
       stored("ab-c1"),
       R"({"code":"AB-C1","uom":"PCS"})",
       200,
       R"({"action":"skipped"})",
       {{codes_like("AB-C1"), R"([{"CODE":"ab-c1"}])"}}},
      {"a code stored in mixed case",
       stored("aB-c1"),
       R"({"code":"ab-C1","uom":"PCS"})",
       200,
       R"({"action":"skipped"})",
       {{codes_like("AB-C1"), R"([{"CODE":"aB-c1"}])"}}},
      {"letters differing in case after the fourth letter",
       stored("ABCDefgh9"),
       R"({"code":"abcdEFGH9","uom":"PCS"})",
       200,
       R"({"action":"skipped"})",
       {{codes_like("ABCDEFGH9"), R"([{"CODE":"ABCDefgh9"}])"}}},
      {"digits before the letters",
       stored("12ab"),
       R"({"code":"12AB","uom":"PCS"})",
       200,
       R"({"action":"skipped"})",
       {{codes_like("12AB"), R"([{"CODE":"12ab"}])"}}},
      {"a code starting outside ASCII",
       stored("\xC3\x89"
              "a1"),
       R"({"code":"\u00c9a1","uom":"PCS"})",
       200,
       R"({"action":"skipped"})",
       {{"SELECT COUNT(*) AS N FROM ST_ITEM WHERE CODE LIKE '%a1'", R"([{"N":1}])"}}},
      {"a stored code that only starts like the row's is another item",
       stored("ab1"),
       R"({"code":"AB12","uom":"PCS"})",
       200,
       R"({"action":"added"})",
       {{codes_like("AB1"), R"([{"CODE":"AB12"},{"CODE":"ab1"}])"}}},
      {"an item and unit stored in lower case are updated in place",
       stored("zz-9") +
           "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFCOST, REFPRICE, ISBASE) VALUES (902, 'zz-9', 'pcs', "
           "1, 0, 1, TRUE);",
       R"({"code":"ZZ-9","uom":"PCS","updateExisting":true,"uomFields":{"REFPRICE":7}})",
       200,
       R"({"action":"updated"})",
       {{"SELECT CODE, LASTMODIFIED FROM ST_ITEM WHERE UPPER(CODE) = 'ZZ-9'",
         R"([{"CODE":"zz-9","LASTMODIFIED":1720000000}])"},
        {"SELECT CODE, UOM, RATE, REFPRICE, ISBASE FROM ST_ITEM_UOM WHERE UPPER(CODE) = 'ZZ-9'",
         R"([{"CODE":"zz-9","UOM":"pcs","RATE":1,"REFPRICE":7,"ISBASE":true}])"}}},
  };
  test::run_route_cases("/import_excel_item", cases);
}

// The refused row runs first and is the one that creates the missing generators, so the second
// import has to work with what a failed one left behind.
TEST(ExcelItemImport, OlderLayoutGetsItsGeneratorsAndRefusesWhatItLacks) {
  VONTREL_REQUIRE_FIREBIRD();
  ImportPeer peer;
  peer.start(test::item_import_fixture_with({"variant_item_imports_older.sql"}));
  // The rest needs a database and dereferences peer.db, so the test ends here when start left
  // none.
  if (!peer.db) return;

  // IRBM_CLASSIFICATION is a field the import knows, as the first test shows by writing it, so
  // this refusal comes from the column missing in the database. A name the import does not know
  // gets the other message, Unsupported Excel item field.
  auto [status, answer] = peer.post("/import_excel_item",
                                    {{"code", "X1"}, {"uom", "PCS"}, {"itemFields", {{"IRBM_CLASSIFICATION", "022"}}}});
  EXPECT_EQ(status, 400);
  EXPECT_EQ(answer, Json::parse(R"({"error":"Ardeno Account does not support IRBM_CLASSIFICATION"})"));
  // The generators were made before the row's transaction and stay.
  expect_rows(peer,
              {{"SELECT TRIM(RDB$GENERATOR_NAME) AS G FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME IN ('ST_ITEM', "
                "'ST_ITEM_BARCODE', 'ST_ITEM_PRICE') ORDER BY 1",
                R"([{"G":"ST_ITEM"},{"G":"ST_ITEM_BARCODE"},{"G":"ST_ITEM_PRICE"}])"},
               {"SELECT CODE FROM ST_ITEM WHERE CODE = 'X1'", "[]"}},
              "refused");

  // This row needs a key from each generator: for the item, its barcode and its price rule. The
  // inner braces make an object of tag and price, and the pair around them an array with that one
  // object. The rule gets SEQ 1 beside a DTLKEY of 73, so the two are numbered apart.
  std::tie(status, answer) = peer.post(
      "/import_excel_item",
      {{"code", "X2"}, {"uom", "PCS"}, {"barcodes", {"X2-1"}}, {"priceTags", {{{"tag", "RETAIL"}, {"price", 1.5}}}}});
  EXPECT_EQ(status, 200) << answer.dump();
  // Keys continue above the highest stored ones.
  expect_rows(peer,
              {{"SELECT DOCKEY FROM ST_ITEM WHERE CODE = 'X2'", R"([{"DOCKEY":53}])"},
               {"SELECT AUTOKEY FROM ST_ITEM_BARCODE WHERE CODE = 'X2'", R"([{"AUTOKEY":74}])"},
               {"SELECT DTLKEY, SEQ FROM ST_ITEM_PRICE WHERE CODE = 'X2'", R"([{"DTLKEY":73,"SEQ":1}])"}},
              "added");
  EXPECT_ACCOUNTING_INVARIANTS(peer.db->settings());
}

// Starts from the older layout again, so the generators are made during the first failing row. No
// rollback reaches them, since they are created outside the row's transaction; whatever the row
// itself wrote must be gone.
TEST(ExcelItemImport, AFailedRowLeavesNothingButItsGenerators) {
  VONTREL_REQUIRE_FIREBIRD();
  ImportPeer peer;
  peer.start(test::item_import_fixture_with({"variant_item_imports_older.sql"}));
  if (!peer.db) return;
  // In the third row NEWCAT, and NEWTAG at price 1, are good entries ahead of the bad price of -1,
  // so there is something to undo when the row is refused. The second row fails on A100, an item
  // that exists anyway, where only the new unit CTN and the changed time are at stake.
  const std::vector<std::pair<Json, std::string>> failing = {
      {{{"code", "X1"}, {"uom", "PCS"}, {"barcodes", {"mb-300"}}}, "Barcode mb-300 belongs to another item or UOM"},
      {{{"code", "A100"}, {"uom", "CTN"}, {"updateExisting", true}, {"barcodes", {"9555000000100"}}},
       "Barcode 9555000000100 belongs to another item or UOM"},
      {{{"code", "X1"},
        {"uom", "PCS"},
        {"categories", {"NEWCAT"}},
        {"priceTags", {{{"tag", "NEWTAG"}, {"price", 1}}, {{"tag", "OTHER"}, {"price", -1}}}}},
       "Invalid Price Tag price"},
      {{{"code", "X1"}, {"uom", "PCS"}, {"priceTags", {{{"tag", "NEWTAG"}, {"price", "9.90"}}}}},
       "Invalid Price Tag price"},
      {{{"code", "X1"}, {"uom", "PCS"}, {"categories", {"  "}}}, "ST_CATEGORY code is required"},
  };
  // The rows share one database, which makes each a check on those before it. None of the X1 rows
  // sets updateExisting, so if an earlier X1 had stayed behind, the next one would be answered
  // with skipped and status 200 instead of its error.
  for (const auto& [body, message] : failing) {
    auto [status, answer] = peer.post("/import_excel_item", body);
    EXPECT_EQ(status, 400) << body.dump();
    EXPECT_EQ(answer, Json({{"error", message}})) << body.dump();
  }
  expect_rows(peer,
              {{"SELECT CODE FROM ST_ITEM WHERE CODE = 'X1'", "[]"},
               {"SELECT CODE FROM ST_ITEM_UOM WHERE CODE = 'X1' OR (CODE = 'A100' AND UOM = 'CTN')", "[]"},
               {"SELECT CODE FROM ST_CATEGORY WHERE CODE = 'NEWCAT'", "[]"},
               {"SELECT CODE FROM ST_PRICETAG WHERE CODE = 'NEWTAG'", "[]"},
               {"SELECT LASTMODIFIED FROM ST_ITEM WHERE CODE = 'A100'", R"([{"LASTMODIFIED":1700000000}])"},
               {"SELECT COUNT(*) AS N FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME IN ('ST_ITEM', 'ST_ITEM_BARCODE', "
                "'ST_ITEM_PRICE')",
                R"([{"N":3}])"}},
              "after the failures");
  EXPECT_ACCOUNTING_INVARIANTS(peer.db->settings());
}

// The three lists match in three ways: barcodes by exact letter case, categories in any case, and
// price rules by the exact spelling of a tag that is itself found in any case.
TEST(ExcelItemImport, ListsAreWrittenOnceAndMatchedAsStored) {
  VONTREL_REQUIRE_FIREBIRD();
  ImportPeer peer;
  peer.start(item_import_fixture);
  if (!peer.db) return;
  // The number 12345 and the empty text are passed over, while ab12 and AB12 are stored as two
  // barcodes. 9555000000100 is already stored for this item under the unit "unit" in lower case,
  // which must count as the row's UNIT; otherwise it would be refused as belonging to another UOM,
  // as it is for CTN in the test above.
  const Json row = {{"code", "a100"},
                    {"uom", "unit"},
                    {"updateExisting", true},
                    {"barcodes", {"9555000000100", "ab12", "AB12", 12345, ""}},
                    {"categories", {"minum", "NUTS", "NUTS"}},
                    {"priceTags", {{{"tag", "VIP"}, {"price", 2.4}}, {{"tag", " vip "}, {"price", 3.3}}}}};
  // Twice: the second import finds everything the first one wrote.
  for (int run = 0; run < 2; ++run) {
    auto [status, answer] = peer.post("/import_excel_item", row);
    EXPECT_EQ(status, 200) << answer.dump();
    EXPECT_EQ(answer, Json::parse(R"({"action":"updated"})"));
  }
  // 9555000000011 is not in the row and still belongs to A100, so the list adds barcodes and takes
  // none away. The rules can be followed by key: 2.4 replaces the value of rule 70, and 3.3 makes
  // the new rule 381. Had the second run not found 381 again, a further rule for vip would show.
  expect_rows(
      peer,
      {{"SELECT BARCODE, UOM FROM ST_ITEM_BARCODE WHERE CODE = 'A100' ORDER BY BARCODE",
        R"([{"BARCODE":"9555000000011","UOM":"UNIT"},{"BARCODE":"9555000000100","UOM":"unit"},{"BARCODE":"AB12","UOM":"UNIT"},
                    {"BARCODE":"ab12","UOM":"UNIT"}])"},
       {"SELECT CATEGORY FROM ST_ITEM_CATEGORY WHERE CODE = 'A100' ORDER BY CATEGORY",
        R"([{"CATEGORY":"MINUM"},{"CATEGORY":"NUTS"}])"},
       {"SELECT CODE, DESCRIPTION, ISACTIVE FROM ST_CATEGORY WHERE CODE = 'NUTS'",
        R"([{"CODE":"NUTS","DESCRIPTION":"NUTS","ISACTIVE":true}])"},
       {"SELECT CODE FROM ST_PRICETAG WHERE UPPER(CODE) = 'VIP'", R"([{"CODE":"VIP"}])"},
       // The dated rule and the customer's rule are not the plain one; the
       // tag vip is written as given beside the stored VIP.
       {"SELECT DTLKEY, PRICETAG, SEQ, STOCKVALUE FROM ST_ITEM_PRICE WHERE CODE = 'A100' AND UPPER(PRICETAG) = "
        "'VIP' ORDER BY DTLKEY",
        R"([{"DTLKEY":70,"PRICETAG":"VIP","SEQ":3,"STOCKVALUE":2.4},
                    {"DTLKEY":71,"PRICETAG":"VIP","SEQ":4,"STOCKVALUE":2.0},
                    {"DTLKEY":72,"PRICETAG":"VIP","SEQ":5,"STOCKVALUE":2.1},
                    {"DTLKEY":381,"PRICETAG":"vip","SEQ":1001,"STOCKVALUE":3.3}])"}},
      "lists");
  EXPECT_ACCOUNTING_INVARIANTS(peer.db->settings());
}

// Each transaction costs the server a numbered start and a forced write: a
// row whose generators are there takes exactly one, whatever its outcome,
// while two counters import at once.
TEST(ExcelItemImport, ARowTakesOneTransactionOfTheServer) {
  VONTREL_REQUIRE_FIREBIRD();
  ImportPeer peer;
  peer.start(item_import_fixture);
  if (!peer.db) return;
  // A second connection to the same database reads the server's transaction counter, so the import
  // is measured from outside. It is dereferenced below, hence the assertion.
  auto observer = accounting::ardenoacc_connect(peer.db->settings());
  ASSERT_TRUE(observer) << observer.error().message;
  // Read in a transaction of its own that ends for good, so that the
  // observer itself takes exactly one number per reading.
  auto next_transaction = [&]() -> std::int64_t {
    auto begun = observer->begin();
    EXPECT_TRUE(begun) << begun.error().message;
    // The monitoring tables are frozen at their first reading within a transaction, so a second
    // look in the same one would return the old number. Each reading therefore needs a new
    // transaction.
    auto row = observer->query_one("SELECT MON$NEXT_TRANSACTION FROM MON$DATABASE");
    EXPECT_TRUE(row && *row) << (row ? "no row" : row.error().message);
    EXPECT_TRUE(observer->rollback(false));
    return row && *row ? *(**row)[0].value.integer() : -1;
  };

  // No update among them: the old version an update leaves behind wakes the
  // server's garbage collector, whose own transaction would count here.
  const std::vector<std::pair<Json, Json>> rows = {
      {{{"code", "N1"}, {"uom", "PCS"}, {"barcodes", {"N1-1"}}, {"priceTags", {{{"tag", "VIP"}, {"price", 2}}}}},
       Json::parse(R"({"action":"added"})")},
      {{{"code", "A100"}, {"uom", "UNIT"}}, Json::parse(R"({"action":"skipped"})")},
      {{{"code", "N2"}, {"uom", "PCS"}, {"uomFields", {{"RATE", 2}}}},
       Json::parse(R"({"error":"The first UOM for a new item must have Rate 1"})")},
  };
  for (const auto& [body, answer] : rows) {
    const std::int64_t before = next_transaction();
    auto [status, got] = peer.post("/import_excel_item", body);
    EXPECT_EQ(got, answer) << body.dump();
    // The observer's second reading takes one number of its own.
    EXPECT_EQ(next_transaction() - before - 1, 1) << body.dump();
  }

  // Two counters importing at once still each commit their own row.
  std::vector<std::thread> counters;
  std::array<std::pair<int, Json>, 2> answers;
  for (int counter = 0; counter < 2; ++counter) {
    // The counter is captured by value because the loop changes it while the threads run. Each
    // thread writes only its own element of answers, and these are read after both joins, so no
    // lock is needed. The codes C0 and C1 differ, so both imports must answer added.
    counters.emplace_back([&, counter] {
      answers[counter] = peer.post("/import_excel_item", {{"code", fmt::format("C{}", counter)}, {"uom", "PCS"}});
    });
  }
  for (std::thread& counter : counters) counter.join();
  for (const auto& [status, answer] : answers) EXPECT_EQ(answer, Json::parse(R"({"action":"added"})"));
  expect_rows(peer,
              {{"SELECT CODE, UOM, ISBASE FROM ST_ITEM_UOM WHERE CODE IN ('N1', 'C0', 'C1') ORDER BY CODE",
                R"([{"CODE":"C0","UOM":"PCS","ISBASE":true},{"CODE":"C1","UOM":"PCS","ISBASE":true},
                    {"CODE":"N1","UOM":"PCS","ISBASE":true}])"},
               {"SELECT BARCODE FROM ST_ITEM_BARCODE WHERE CODE = 'N1'", R"([{"BARCODE":"N1-1"}])"},
               {"SELECT CODE FROM ST_ITEM WHERE CODE = 'N2'", "[]"}},
              "rows");
  EXPECT_ACCOUNTING_INVARIANTS(peer.db->settings());
}

TEST(ExcelItemImport, ConnectionFallsBackToAnAlternateAndMasksTheFailure) {
  VONTREL_REQUIRE_FIREBIRD();
  ImportPeer peer;
  peer.start(item_import_fixture);
  if (!peer.db) return;

  auto settings = peer.db->settings();
  const std::string good = settings.database;
  // The configured database cannot be opened, so the alternates have to be tried in turn. The
  // first of them fails as well, which shows that the search goes on past one failure, and their
  // key is spelled both database and Database.
  settings.database = "127.0.0.1/1:/nowhere/ACC.FDB";
  settings.alternates = {"PWD=s3cret;database=127.0.0.1/2:/nowhere/ACC.FDB", "PWD=s3cret;Database=" + good};
  // Called directly and not over the route, because the settings with the two alternates are made
  // here. ALT1 is then read through the peer's own database, which proves that the last alternate
  // led there.
  auto added = excel_item_import_run(settings, Json{{"code", "ALT1"}, {"uom", "PCS"}}, test::import_now);
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(*added, Json::parse(R"({"action":"added"})"));
  expect_rows(peer, {{"SELECT CODE FROM ST_ITEM WHERE CODE = 'ALT1'", R"([{"CODE":"ALT1"}])"}}, "alternate");

  // Every attempt fails: the first attempt's text, no password in it.
  http_api::HeaderList bad;
  bad.add("Content-Type", "application/json");
  bad.add("x-ardenoacc-db-in", "2");
  bad.add("x-ardenoacc-server-ip", "127.0.0.1/1");
  bad.add("x-ardenoacc-db-filename", "C:\\Morvek\\DB\\ACC-0001.FDB");
  bad.add("x-ardenoacc-fb-password", "s3cret");
  auto reply = peer.server->call("POST", "/import_excel_item", bad, R"({"code":"ALT2","uom":"PCS"})");
  EXPECT_EQ(reply.status, 400);
  // With exceptions off, a reply that is not JSON becomes a discarded value; contains then answers
  // false and the assertion prints the reply, where a parse error would end the test without it.
  const Json answer = Json::parse(reply.text, nullptr, false);
  ASSERT_TRUE(answer.contains("error")) << reply.text;
  EXPECT_TRUE(answer["error"].get<std::string>().ends_with(" [127.0.0.1/1:C:/Morvek/DB/ACC-0001.FDB]")) << reply.text;
  EXPECT_EQ(reply.text.find("s3cret"), std::string::npos) << reply.text;

  // A connection mode outside 1 to 3 is refused before anything else.
  auto [status, refused] = peer.post("/import_excel_item", Json{{"code", "ALT3"}, {"uom", "PCS"}}, peer.headers("4"));
  EXPECT_EQ(status, 400);
  EXPECT_EQ(refused, Json::parse(R"({"error":"Unsupported Ardeno Accounting database connection mode."})"));
}

}  // namespace
}  // namespace vontrel::import_export
