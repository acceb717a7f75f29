/*
 * Posts to the item write routes against a Firebird database and compares both the exact reply
 * text and the rows left behind. ItemWritesApi carries the shared helpers, ItemSaveApi gives an
 * item a second unit with dependent rows, and ItemWriteRaces adds a second server on the same
 * database. Within a test the order of requests matters, since later ones build on rows, keys and
 * generator values left by earlier ones. After a test, TearDown also checks the accounting
 * invariants on the database.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <latch>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "accounting/stock_items/item_keys.hpp"
#include "accounting/stock_items/item_price_rules.hpp"
#include "accounting/stock_items/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"
#include "shared/ascii.hpp"

namespace vontrel::accounting::stock_items {
namespace {

// One request with the HTTP status and the whole reply body it must give. The body is compared as
// text, so key order and the form of numbers count too.
struct RouteCase {
  const char* path;
  const char* body;
  int status;
  const char* text;
};

class ItemWritesApi : public test::StockItemsApi {
 protected:
  // Posts the cases in array order, so a case may rely on what the one before it wrote. The checks
  // are EXPECT, not ASSERT: a mismatch is reported with its path and body and the remaining cases
  // still run.
  void expect_answers(std::span<const RouteCase> cases) const {
    for (const RouteCase& c : cases) {
      auto reply = post(c.path, c.body);
      EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body;
      EXPECT_EQ(reply.text, c.text) << c.path << " " << c.body;
    }
  }

  // The shared fixture list is copied before item_writes.sql is added, so the list itself stays
  // unchanged for other tests.
  std::vector<std::string> fixtures() const override {
    std::vector<std::string> files = test::stock_items_fixture;
    files.push_back("item_writes.sql");
    return files;
  }

  // The invariants run before the base TearDown, while the database is still held. db is tested
  // first because a set-up that stopped early may have left it empty.
  void TearDown() override {
    if (db) EXPECT_ACCOUNTING_INVARIANTS(db->settings());
    StockItemsApi::TearDown();
  }

  // One value of the first row, as its JSON text.
  std::string value(const std::string& sql) const {
    // The value comes back as JSON text: a count of zero is "0", a null is "null" and a string
    // keeps its quotes. That is why "no row" cannot be mistaken for a stored string.
    const Json rows = select(sql);
    if (rows.empty()) return "no row";
    return rows.front().begin().value().dump();
  }
  // GEN_ID with a step of 0 reads the generator without moving it, and RDB$DATABASE is Firebird's
  // one-row table. A result of -1 means that no row came back.
  std::int64_t generator(const std::string& name) const {
    const Json rows = select("SELECT GEN_ID(" + name + ", 0) AS G FROM RDB$DATABASE");
    return rows.empty() ? -1 : rows.front().at("G").get<std::int64_t>();
  }
};

// Covers a new item with its base unit: the code " N700 " is stored trimmed, the rate "2.5" sent
// as text becomes a number, and values that were not sent get defaults, such as REFCOST 0.0 and
// ITEMTYPE "-". The key is the highest DOCKEY plus one, 61 + 1 = 62, not the generator's next
// value of 10.
TEST_F(ItemWritesApi, NewItemGetsItsBaseUnitAndAKeyPastTheLaggingGenerator) {
  // ST_ITEM's generator stands at 9 while the highest DOCKEY is 61.
  auto reply = post("/new_item", R"({"product":" N700 ","UOM":"PCS","description":"Roti","UOMrate":"2.5",)"
                                 R"("price":3,"StockGroup":{"costingMethod":3},"description3":"Lembut"})");
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.text, R"({"status":0,"error_message":"","dockey":62})");
  // The generator must have been raised from 9 to the key just given out; otherwise the next item
  // could not simply take the generator's next value, 63.
  EXPECT_EQ(generator("ST_ITEM"), 62);
  EXPECT_EQ(select("SELECT TRIM(CODE) AS CODE, DESCRIPTION, COSTINGMETHOD, ISACTIVE, ITEMTYPE FROM ST_ITEM "
                   "WHERE DOCKEY=62")
                .dump(),
            R"([{"CODE":"N700","DESCRIPTION":"Roti","COSTINGMETHOD":3,"ISACTIVE":true,"ITEMTYPE":"-"}])");
  EXPECT_EQ(select("SELECT UOM, RATE, REFPRICE, REFCOST, ISBASE FROM ST_ITEM_UOM WHERE CODE='N700'").dump(),
            R"([{"UOM":"PCS","RATE":2.5,"REFPRICE":3.0,"REFCOST":0.0,"ISBASE":true}])");

  // The generator now leads, so the next item takes its next value.
  EXPECT_EQ(post("/new_item", R"({"product":"N701","UOM":"PCS"})").text,
            R"({"status":0,"error_message":"","dockey":63})");

  // The cases build on N700. Its code in lower case counts as a duplicate, and a barcode is unique
  // across items, so A100 cannot take the one N700 has just received. The apostrophe in 9555'7
  // shows that the text is quoted properly on its way into the SQL. Deleting an unknown barcode
  // answers status 0, while adding without a barcode answers status 1, both under HTTP 200.
  const RouteCase cases[] = {
      {"/new_item", R"({"product":"n700","UOM":"PCS"})", 200,
       R"({"status":3,"error_message":"Item code already exists"})"},
      {"/new_item", R"({"product":"N702"})", 400, R"({"status":10,"error_message":"Missing stock item code or UOM"})"},
      {"/new_item_uom", R"({"product":"N700","UOM":"CTN","UOMrate":12})", 200, R"({"status":0,"error_message":""})"},
      {"/new_item_uom", R"({"product":"N700","UOM":"CTN"})", 200,
       R"({"status":3,"error_message":"Item UOM already exists"})"},
      {"/new_barcode", R"({"product":"N700","UOM":"CTN","barcode":"9555'7"})", 200,
       R"({"status":0,"error_message":""})"},
      {"/new_barcode", R"({"product":"A100","UOM":"UNIT","barcode":"9555'7"})", 200,
       R"({"status":3,"error_message":"Barcode already exists"})"},
      {"/new_barcode", R"({"product":"N700","UOM":"CTN"})", 200, R"({"status":1,"error_message":"Invalid Command"})"},
      {"/delete_barcode", R"({"barcode":"nothing"})", 200, R"({"status":0,"error_message":""})"},
  };
  expect_answers(cases);
  // The barcode's key passes the table's highest (35) although its generator says 6.
  EXPECT_EQ(select("SELECT AUTOKEY, BARCODE, UOM FROM ST_ITEM_BARCODE WHERE CODE='N700'").dump(),
            R"([{"AUTOKEY":36,"BARCODE":"9555'7","UOM":"CTN"}])");
  // The barcode alone names the row to delete; the request carries no item or unit.
  EXPECT_EQ(post("/delete_barcode", R"({"barcode":"9555'7"})").text, R"({"status":0,"error_message":""})");
  EXPECT_EQ(value("SELECT COUNT(*) AS N FROM ST_ITEM_BARCODE WHERE CODE='N700'"), "0");
}

TEST_F(ItemWritesApi, AnItemWhoseBaseUnitFailsIsNotLeftBehind) {
  // The unit text is longer than its column: the unit insert fails after the item row.
  auto reply = post("/new_item", R"({"product":"HALF1","UOM":"TERLALU-PANJANG"})");
  EXPECT_EQ(reply.status, 500) << reply.text;
  // Just the part of the message naming the handler, table and column is checked, so the wording
  // after it may vary.
  EXPECT_NE(reply.text.find("new_item direct handler failed: Ardeno Account ST_ITEM_UOM.UOM"), std::string::npos)
      << reply.text;
  EXPECT_EQ(value("SELECT COUNT(*) AS N FROM ST_ITEM WHERE CODE='HALF1'"), "0");
  // The same code must be accepted now. Had the failed attempt left its item row, this would
  // answer "Item code already exists", still with HTTP 200, which is why the item count above and
  // the unit count below are checked as well.
  EXPECT_EQ(post("/new_item", R"({"product":"HALF1","UOM":"PCS"})").status, 200);
  EXPECT_EQ(value("SELECT COUNT(*) AS N FROM ST_ITEM_UOM WHERE CODE='HALF1'"), "1");
}

// Gives A100 a second unit, CTN, and puts that name wherever a rename has to reach: a barcode (key
// 21), a price rule (key 22) and the default unit DEFUOM_PH.
class ItemSaveApi : public ItemWritesApi {
 protected:
  void SetUp() override {
    ItemWritesApi::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // tested here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // The script ends with COMMIT because the server reads through other connections, which do not
    // see uncommitted rows.
    isql("INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, ISBASE) VALUES (20, 'A100', 'CTN', 10, FALSE);\n"
         "INSERT INTO ST_ITEM_BARCODE (AUTOKEY, CODE, UOM, BARCODE) VALUES (21, 'A100', 'CTN', '9555000000028');\n"
         "INSERT INTO ST_ITEM_PRICE (DTLKEY, CODE, PRICETAG, UOM, SEQ) VALUES (22, 'A100', 'RETAIL', 'CTN', 2000);\n"
         "UPDATE ST_ITEM SET DEFUOM_PH='CTN' WHERE CODE='A100';\n"
         "COMMIT;");
  }
  // One string holding what a save may change, so that two calls can be compared to show that
  // nothing or something was written. The queries are ordered, or for the single item row need no
  // order, so equal data gives equal text. Batches and links are read for the whole database,
  // since a stray new batch would not show up under A100. LASTMODIFIED is included, so a stamp
  // written by a failed save is noticed.
  std::string a100() const {
    return select("SELECT DESCRIPTION, LASTMODIFIED, DEFUOM_SL, DEFUOM_PH FROM ST_ITEM WHERE CODE='A100'").dump() +
           select("SELECT UOM, RATE FROM ST_ITEM_UOM WHERE CODE='A100' ORDER BY UOM").dump() +
           select("SELECT UOM FROM ST_ITEM_BARCODE WHERE CODE='A100' ORDER BY UOM").dump() +
           select("SELECT UOM FROM ST_ITEM_PRICE WHERE CODE='A100' ORDER BY UOM").dump() +
           select("SELECT AUTOKEY, CODE, EXPDATE FROM ST_BATCH ORDER BY AUTOKEY").dump() +
           select("SELECT ITEMCODE, PARENTKEY FROM ST_ITEM_BATCH ORDER BY AUTOKEY").dump();
  }
};

// Follows one save that touches each part of an item, then saves again to show that batches and
// links are found rather than added twice.
TEST_F(ItemSaveApi, RenamesAUnitEverywhereAndWritesBatches) {
  // The body mixes ordinary rows with ones that must do nothing: the unknown field nosuch is
  // ignored, a removed link with autokey 0 matches nothing, and a batch with an empty code is
  // skipped. The first unit row renames CTN to BOX; the second has no oldUom and so changes UNIT
  // in place. Batch autokey 999 does not exist, so that row has to be matched by its code.
  auto reply = post("/save_stock_item",
                    R"({"code":" A100 ","itemFields":{"description":"Kopi Baru","nosuch":1},)"
                    R"("uomRows":[{"uom":"BOX","oldUom":"CTN","rate":12},{"uom":"UNIT","refprice":"2.8"}],)"
                    R"("deletedBatchRows":[{"autokey":0}],)"
                    R"("batchRows":[{"code":"BT-9","autokey":999,"expDate":"2025-12-31T00:00:00","isActive":true},)"
                    R"({"code":"B-BARU"},{"code":""}]})");
  ASSERT_EQ(reply.status, 200) << reply.text;
  const Json answer = reply_json(reply);
  const std::int64_t stamp = answer.at("lastmodified").get<std::int64_t>();
  EXPECT_GT(stamp, 1750000000);
  // The stamp in the answer must be the one stored, since the caller receives it as the item's new
  // LASTMODIFIED.
  EXPECT_EQ(value("SELECT LASTMODIFIED FROM ST_ITEM WHERE CODE='A100'"), std::to_string(stamp));
  // DEFUOM_PH named CTN and so follows the rename to BOX; DEFUOM_SL names UNIT and stays.
  EXPECT_EQ(select("SELECT DESCRIPTION, DEFUOM_SL, DEFUOM_PH FROM ST_ITEM WHERE CODE='A100'").dump(),
            R"([{"DESCRIPTION":"Kopi Baru","DEFUOM_SL":"UNIT","DEFUOM_PH":"BOX"}])");
  // BOX is the old CTN row with its rate changed from 10 to 12. Columns that a unit row does not
  // mention keep their value: UNIT still has rate 1.0, and BOX's REFPRICE is still null. The text
  // "2.8" is stored as a number.
  EXPECT_EQ(select("SELECT UOM, RATE, REFPRICE FROM ST_ITEM_UOM WHERE CODE='A100' ORDER BY UOM").dump(),
            R"([{"UOM":"BOX","RATE":12.0,"REFPRICE":null},{"UOM":"UNIT","RATE":1.0,"REFPRICE":2.8}])");
  // Looked up by the keys given in SetUp, which shows that the existing barcode and price rule
  // were changed in place, not replaced by new rows.
  EXPECT_EQ(select("SELECT UOM FROM ST_ITEM_BARCODE WHERE AUTOKEY=21").dump(), R"([{"UOM":"BOX"}])");
  EXPECT_EQ(select("SELECT UOM FROM ST_ITEM_PRICE WHERE DTLKEY=22").dump(), R"([{"UOM":"BOX"}])");
  // bt-9 is found by its code; the new batch passes the highest key (58)
  // although ST_BATCH's generator says 3, which is moved up, never down.
  EXPECT_EQ(select("SELECT AUTOKEY, CODE, DESCRIPTION, CAST(EXPDATE AS VARCHAR(10)) AS D, ISACTIVE FROM ST_BATCH "
                   "ORDER BY AUTOKEY")
                .dump(),
            R"([{"AUTOKEY":57,"CODE":"BT-9","DESCRIPTION":"BT-9","D":"2025-12-31","ISACTIVE":true},)"
            R"({"AUTOKEY":58,"CODE":"LAMA","DESCRIPTION":"LAMA","D":"2024-01-31","ISACTIVE":null},)"
            R"({"AUTOKEY":59,"CODE":"B-BARU","DESCRIPTION":"B-BARU","D":null,"ISACTIVE":false}])");
  // The generator ends on the key of the new batch, 58 + 1 = 59.
  EXPECT_EQ(generator("ST_BATCH"), 59);
  // ST_ITEM_BATCH's generator (90) leads its table, so the links take its values.
  EXPECT_EQ(select("SELECT AUTOKEY, ITEMCODE, PARENTKEY FROM ST_ITEM_BATCH ORDER BY AUTOKEY").dump(),
            R"([{"AUTOKEY":70,"ITEMCODE":"M300","PARENTKEY":58},{"AUTOKEY":91,"ITEMCODE":"A100","PARENTKEY":57},)"
            R"({"AUTOKEY":92,"ITEMCODE":"A100","PARENTKEY":59}])");

  // Saved again: the batches and links are found, nothing is doubled.
  const std::string before = a100();
  // This time the batch is sent with its real key 57 and its code in lower case, and the link to
  // remove is named by PARENTKEY, the key of the batch, instead of by the link's own autokey.
  ASSERT_EQ(post("/save_stock_item", R"({"code":"A100","batchRows":[{"code":"bt-9","autokey":57,"isActive":true,)"
                                     R"("expDate":"2025-12-31"}],"deletedBatchRows":[{"PARENTKEY":59}]})")
                .status,
            200);
  EXPECT_EQ(select("SELECT PARENTKEY FROM ST_ITEM_BATCH WHERE ITEMCODE='A100'").dump(), R"([{"PARENTKEY":57}])");
  // Removing a link leaves its batch in place: batch 59 is no longer tied to A100, yet the table
  // still holds three batches.
  EXPECT_EQ(value("SELECT COUNT(*) AS N FROM ST_BATCH"), "3");
  // Also shows that a100() reacts to a change, on which the tests that expect equal text depend.
  EXPECT_NE(before, a100());
}

TEST_F(ItemSaveApi, RefusalsAndFailuresLeaveTheItemAsItWas) {
  const std::string before = a100();
  // The save looks up its code exactly, so "a100" does not find A100, although the new item check
  // ignores letter case. Protected field names are recognised in mixed case ("Code") as well as in
  // lower case ("dockey"), and the message repeats the name as it was sent. A code of blanks is a
  // bad request with HTTP 400, while the other refusals here answer 500.
  const RouteCase cases[] = {
      {"/save_stock_item", R"({"code":"ZZZ","itemFields":{"description":"x"}})", 500,
       R"({"status":10,"error_message":"/save_stock_item direct handler failed: Stock item not found: ZZZ"})"},
      {"/save_stock_item", R"({"code":"a100","itemFields":{"description":"x"}})", 500,
       R"({"status":10,"error_message":"/save_stock_item direct handler failed: Stock item not found: a100"})"},
      {"/save_stock_item", R"({"code":"A100","itemFields":{"description":"x","Code":"A101"}})", 500,
       R"({"status":10,"error_message":"/save_stock_item direct handler failed: Field Code cannot be changed by a save"})"},
      {"/save_stock_item", R"({"code":"A100","uomRows":[{"uom":"UNIT","dockey":3}]})", 500,
       R"({"status":10,"error_message":"/save_stock_item direct handler failed: Field dockey cannot be changed by a save"})"},
      {"/save_stock_item", R"({"code":"  "})", 400, R"({"status":10,"error_message":"Missing stock item code"})"},
  };
  expect_answers(cases);
  // Failures after the item's columns and units were written: the price
  // rule rename refused by the database, and a batch code too long.
  for (const char* body :
       {R"({"code":"A100","itemFields":{"description":"x"},"uomRows":[{"uom":"REFUSED","oldUom":"CTN"}]})",
        R"({"code":"A100","itemFields":{"description":"x"},"uomRows":[{"uom":"BOX","oldUom":"CTN"}],)"
        R"("batchRows":[{"code":"KOD-BATCH-YANG-TERLALU-PANJANG"}]})"}) {
    auto reply = post("/save_stock_item", body);
    // The reply text is not compared, just printed when the status is wrong.
    EXPECT_EQ(reply.status, 500) << body << " " << reply.text;
    // before was read ahead of the table of cases, so this comparison covers the refusals above as
    // well as the two failures here.
    EXPECT_EQ(a100(), before) << body;
  }
}

TEST_F(ItemWritesApi, PriceRulesAreAddedChangedAndRemoved) {
  // Numbers and dates are sent as text on purpose: "2" is stored as 2.0, " 12.50 " as 12.5 and
  // 2024/01/31 as midnight of 2024-01-31. The new key comes from the highest DTLKEY, 57 + 1 = 58,
  // although the generator already stands at 61.
  auto added = post("/new_st_item_price",
                    R"({"product":"A100","priceTag":"RETAIL","UOM":"UNIT","quantity":"2",)"
                    R"("changePrice":true,"price":" 12.50 ","discount":"10%","dateFrom":"2024/01/31"})");
  ASSERT_EQ(added.status, 200) << added.text;
  // The highest DTLKEY is 57, whatever the item; A100's highest SEQ is 1000.
  EXPECT_EQ(added.text, R"({"status":"ok","error_message":"","dtlKey":58})");
  // SEQ grows in steps of 1000 within the item: 1000 + 1000 = 2000. TAGTYPE "C" and a null COMPANY
  // are what a rule gets when the request does not mention them.
  EXPECT_EQ(
      select("SELECT CODE, SEQ, QTY, STOCKVALUE, DISCOUNT, DATEFROM, TAGTYPE, COMPANY FROM ST_ITEM_PRICE "
             "WHERE DTLKEY=58")
          .dump(),
      R"([{"CODE":"A100","SEQ":2000,"QTY":2.0,"STOCKVALUE":12.5,"DISCOUNT":"10%","DATEFROM":"2024-01-31 00:00:00",)"
      R"("TAGTYPE":"C","COMPANY":null}])");
  // The generator that leads the table (61) is left where it is.
  EXPECT_EQ(generator("ST_ITEM_PRICE"), 61);

  // A key may be a text holding an integer ("58"), but the float 58.0 is taken as missing.
  // Changing an unknown key is an error, while deleting one answers status 0. The tag has 16
  // characters where the column takes 10. The R"x( form is needed because "(no record)" is
  // followed by a quote, which would end a plain raw string.
  const RouteCase cases[] = {
      {"/save_st_item_price", R"({"dtlKey":"58","product":"A100","UOM":"UNIT","price":9})", 200,
       R"({"status":"ok","error_message":""})"},
      {"/save_st_item_price", R"({"dtlKey":9999,"product":"A100"})", 200,
       R"x({"status":"error","error_message":"UPDATE ST_ITEM_PRICE failed (no record)"})x"},
      {"/save_st_item_price", R"({"dtlKey":58.0,"product":"A100"})", 500,
       R"({"status":"error","error_message":"/save_st_item_price direct handler failed: Missing dtlKey for ST_ITEM_PRICE update"})"},
      {"/new_st_item_price", R"({"product":"  ","UOM":"UNIT"})", 500,
       R"({"status":"error","error_message":"/new_st_item_price direct handler failed: Missing stock item code for ST_ITEM_PRICE"})"},
      {"/new_st_item_price", R"({"product":"A100","priceTag":"TAG-YANG-PANJANG"})", 500,
       R"({"status":"error","error_message":"/new_st_item_price direct handler failed: Ardeno Account ST_ITEM_PRICE.PRICETAG: maximum 10 characters, received 16"})"},
      {"/delete_st_item_price", R"({"dtlKey":4242})", 200, R"({"status":0,"error_message":""})"},
      {"/delete_st_item_price", R"({"dtlKey":"x"})", 500,
       R"({"status":"error","error_message":"/delete_st_item_price direct handler failed: Missing dtlKey"})"},
  };
  expect_answers(cases);
  // A save does not keep old values that the request leaves out: the quantity goes from 2 to 0.
  // The price 9 came without changePrice, so STOCKVALUE becomes null instead of 9.
  EXPECT_EQ(select("SELECT STOCKVALUE, QTY FROM ST_ITEM_PRICE WHERE DTLKEY=58").dump(),
            R"([{"STOCKVALUE":null,"QTY":0.0}])");
  EXPECT_EQ(post("/delete_st_item_price", R"({"dtlKey":58})").text, R"({"status":0,"error_message":""})");
  EXPECT_EQ(value("SELECT COUNT(*) AS N FROM ST_ITEM_PRICE WHERE DTLKEY=58"), "0");
}

// Calls item_price_save directly from several threads, so the inserts compete for the next DTLKEY
// and for the next SEQ of the same item.
TEST_F(ItemWritesApi, ConcurrentPriceRuleInsertsTakeDistinctKeys) {
  constexpr int writers = 4;
  constexpr int rules_each = 5;
  // Both vectors get their full size before the threads start, and a thread writes to its own slot
  // alone, so no lock is needed.
  std::vector<std::vector<std::int64_t>> keys(writers);
  std::vector<std::string> failures(writers);
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < rules_each; ++i) {
        auto added = item_price_save(db->settings(), Json{{"product", "B200"}, {"UOM", "UNIT"}}, "new");
        if (!added) {
          // The failure is kept as text and checked after the join. The return ends this thread's
          // work, leaving the others running.
          failures[w] = added.error().message;
          return;
        }
        keys[w].push_back(added->at("dtlKey").get<std::int64_t>());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::int64_t> distinct;
  for (int w = 0; w < writers; ++w) {
    EXPECT_EQ(failures[w], "");
    distinct.insert(keys[w].begin(), keys[w].end());
  }
  // 4 writers with 5 rules each must hold 20 different keys; a key given out twice would shrink
  // the set.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(writers * rules_each));
  // The extra one is the rule B200 has from the fixtures: 4 * 5 + 1 = 21 different SEQ values.
  EXPECT_EQ(value("SELECT COUNT(DISTINCT SEQ) AS N FROM ST_ITEM_PRICE WHERE CODE='B200'"),
            std::to_string(writers * rules_each + 1));
}

TEST_F(ItemWritesApi, UnitRemovalActivationAndBatchList) {
  // Gives unit JAG of M300 a barcode and a price rule to be removed with it, and links M300 to
  // batch 57, so that the list has two batches to sort and filter.
  isql("INSERT INTO ST_ITEM_BARCODE (AUTOKEY, CODE, UOM, BARCODE) VALUES (80, 'M300', 'JAG', 'JAG-1');\n"
       "INSERT INTO ST_ITEM_PRICE (DTLKEY, CODE, UOM, SEQ) VALUES (81, 'M300', 'JAG', 3000);\n"
       "INSERT INTO ST_ITEM_BATCH (AUTOKEY, ITEMCODE, PARENTKEY) VALUES (71, 'M300', 57);\n"
       "COMMIT;");
  // The key is read as "UOM" in capitals, so the request with "uom" names no unit, matches no row
  // and leaves JAG for the next case to delete. batchOrder 2 puts LAMA first because it expires in
  // 2024, before bt-9 in 2025; activeOnly drops LAMA, whose ISACTIVE is null. The item code is
  // matched exactly, so "m300" lists nothing.
  const RouteCase cases[] = {
      {"/delete_item_uom", R"({"code":"M300","UOM":"GELAS"})", 200,
       R"({"status":"error","error_message":"The base UOM of an item cannot be deleted"})"},
      {"/delete_item_uom", R"({"code":"A100","UOM":"UNIT"})", 200,
       R"({"status":"error","error_message":"The base UOM of an item cannot be deleted"})"},
      {"/delete_item_uom", R"({"code":"M300","uom":"JAG"})", 200,
       R"({"status":"error","error_message":"DELETE ST_ITEM_UOM failed"})"},
      {"/delete_item_uom", R"({"code":"M300","UOM":"JAG"})", 200, R"({"status":0,"error_message":""})"},
      {"/activate_item", R"({"product":"M300","Activate":"Yes"})", 200, R"({"status":0,"error_message":""})"},
      {"/activate_item", R"({"product":"nosuch","Activate":true})", 200,
       R"x({"status":"error","error_message":"UPDATE ST_ITEM failed (no record)"})x"},
      {"/get_batch_list", R"({"itemcode":"M300","batchOrder":2})", 200,
       R"({"status":0,"batchList":[{"AUTOKEY":58,"CODE":"LAMA","DESCRIPTION":"LAMA","EXPDATE":"2024-01-31 00:00:00","ISACTIVE":null},)"
       R"({"AUTOKEY":57,"CODE":"bt-9","DESCRIPTION":"bt-9","EXPDATE":"2025-06-30 00:00:00","ISACTIVE":true}]})"},
      {"/get_batch_list", R"({"itemcode":"M300","activeOnly":true})", 200,
       R"({"status":0,"batchList":[{"AUTOKEY":57,"CODE":"bt-9","DESCRIPTION":"bt-9","EXPDATE":"2025-06-30 00:00:00","ISACTIVE":true}]})"},
      {"/get_batch_list", R"({"itemcode":"m300"})", 200, R"({"status":0,"batchList":[]})"},
  };
  expect_answers(cases);
  // Both JAG rows went, with the unit's barcode and price rule.
  EXPECT_EQ(select("SELECT UOM FROM ST_ITEM_UOM WHERE CODE='M300'").dump(), R"([{"UOM":"GELAS"}])");
  EXPECT_EQ(value("SELECT COUNT(*) AS N FROM ST_ITEM_BARCODE WHERE AUTOKEY=80"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) AS N FROM ST_ITEM_PRICE WHERE DTLKEY=81"), "0");
  // The default unit is kept even when it is not the base unit.
  isql("UPDATE ST_ITEM SET DEFUOM_ST='GELAS' WHERE CODE='M300'; UPDATE ST_ITEM_UOM SET ISBASE=FALSE WHERE CODE='M300';"
       "COMMIT;");
  // GELAS was turned into a non-base unit just above, so the base unit check lets it pass and the
  // refusal has to come from the default unit check.
  EXPECT_EQ(
      post("/delete_item_uom", R"({"code":"M300","UOM":"GELAS"})").text,
      R"x({"status":"error","error_message":"The UOM is the item's default UOM (DEFUOM_ST) and cannot be deleted"})x");
}

// A database without the barcode table still removes a unit, and its
// price rule with it; without the price rule table too, a unit still goes.
TEST_F(ItemWritesApi, UnitRemovalWithoutTheBarcodeOrPriceTable) {
  // Leaves the price rule table in place but not the barcode table, so the deletion has to skip
  // the first and still clean the second.
  isql("INSERT INTO ST_ITEM_PRICE (DTLKEY, CODE, UOM, SEQ) VALUES (81, 'M300', 'JAG', 3000);\n"
       "DROP TABLE ST_ITEM_BARCODE;\nCOMMIT;");
  EXPECT_EQ(post("/delete_item_uom", R"({"code":"M300","UOM":"JAG"})").text, R"({"status":0,"error_message":""})");
  EXPECT_EQ(select("SELECT UOM FROM ST_ITEM_UOM WHERE CODE='M300'").dump(), R"([{"UOM":"GELAS"}])");
  EXPECT_EQ(value("SELECT COUNT(*) AS N FROM ST_ITEM_PRICE WHERE DTLKEY=81"), "0");
  // JAG went with the first deletion, so it is added again before the second table is dropped.
  isql("INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, ISBASE) VALUES (90, 'M300', 'JAG', 6, FALSE);\n"
       "DROP TABLE ST_ITEM_PRICE;\nCOMMIT;");
  EXPECT_EQ(post("/delete_item_uom", R"({"code":"M300","UOM":"JAG"})").text, R"({"status":0,"error_message":""})");
  EXPECT_EQ(select("SELECT UOM FROM ST_ITEM_UOM WHERE CODE='M300'").dump(), R"([{"UOM":"GELAS"}])");
}

TEST_F(ItemWritesApi, CodeUsageAndDeletion) {
  // A used code is not deleted: the answer is still "OK", with deleted false and the columns that
  // hold the code, written as TABLE.COLUMN. An unused code is returned trimmed under "code", a key
  // that the used answers lack. Q600 is checked first and deleted last, so the check still finds
  // it.
  const RouteCase cases[] = {
      {"/check_item_code_usage", R"({"code":"n400"})", 200,
       R"({"status":"OK","used":true,"usedIn":["ST_ITEM_BOM.SUBCODE"],"deleted":false})"},
      {"/delete_item_code", R"({"code":"GIFT1"})", 200,
       R"({"status":"OK","used":true,"usedIn":["PROMO_LINK.GIFT"],"deleted":false})"},
      {"/check_item_code_usage", R"({"code":" q600 "})", 200,
       R"({"status":"OK","used":false,"usedIn":[],"deleted":false,"code":"q600"})"},
      {"/check_item_code_usage", R"({"code":"----"})", 500,
       R"({"status":"error","error_message":"/check_item_code_usage direct handler failed: Missing or reserved item code"})"},
      {"/delete_item_code", R"({"code":"NOSUCH"})", 500,
       R"({"status":"error","error_message":"/delete_item_code direct handler failed: Item Code does not exist or is ambiguous in Ardeno-ACC"})"},
      {"/delete_item_code", R"({"code":"Q600"})", 200,
       R"({"status":"OK","used":false,"usedIn":[],"deleted":true,"code":"Q600"})"},
  };
  expect_answers(cases);
  auto a100 = reply_json(post("/delete_item_code", R"({"code":"A100"})"));
  EXPECT_EQ(a100.at("used"), true);
  // A100's list is not compared whole; the test asks that it holds one known use and is sorted, so
  // further uses in the fixtures do not break it.
  const auto uses = a100.at("usedIn").get<std::vector<std::string>>();
  EXPECT_NE(std::find(uses.begin(), uses.end(), "SL_CSDTL.ITEMCODE"), uses.end()) << a100.dump();
  EXPECT_TRUE(std::is_sorted(uses.begin(), uses.end())) << a100.dump();
  // Three of the four codes remain: Q600 was deleted, while A100, GIFT1 and n400 are in use and
  // stay.
  EXPECT_EQ(value("SELECT COUNT(*) AS N FROM ST_ITEM WHERE CODE IN ('Q600', 'A100', 'GIFT1', 'n400')"), "3");
  // The two counts are added, and since neither can be negative, 0 means that both tables are
  // empty once Q600 is gone.
  EXPECT_EQ(value("SELECT (SELECT COUNT(*) FROM ST_ITEM_COMPANY) + (SELECT COUNT(*) FROM ST_ITEM_CATEGORY) AS N "
                  "FROM RDB$DATABASE"),
            "0");
}

TEST_F(ItemSaveApi, ARenameOntoAUnitTheItemHasIsRefusedAndWritesNothing) {
  const std::string before = a100();
  // A100 holds UNIT and CTN: CTN renamed UNIT would leave two UNIT rows and
  // move CTN's barcode and price rule to UNIT.
  auto reply = post("/save_stock_item", R"({"code":"A100","itemFields":{"description":"x"},)"
                                        R"("uomRows":[{"uom":"UNIT","oldUom":"CTN","rate":12}]})");
  // The refusal is an ordinary answer with HTTP 200 and status 3, unlike the failures of a save,
  // which answer 500.
  EXPECT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.text, R"({"status":3,"error_message":"Item UOM already exists"})");
  // The description "x" was part of the refused save and must not have been stored either.
  EXPECT_EQ(a100(), before);

  // A name that an earlier row of the same save gave up is free.
  reply = post("/save_stock_item", R"({"code":"A100","uomRows":[{"uom":"BOX","oldUom":"CTN"},)"
                                   R"({"uom":"CTN","oldUom":"UNIT"}]})");
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply_json(reply).at("status"), 0) << reply.text;
  // The rates show which row moved where: BOX has the 10 of the old CTN, and CTN now has the 1 of
  // the old UNIT. The rows are taken in order; the other way round, UNIT could not become CTN
  // while that name was still held.
  EXPECT_EQ(select("SELECT UOM, RATE FROM ST_ITEM_UOM WHERE CODE='A100' ORDER BY UOM").dump(),
            R"([{"UOM":"BOX","RATE":10.0},{"UOM":"CTN","RATE":1.0}])");
  // The barcode followed its own unit from CTN to BOX, and the second rename, from UNIT to CTN,
  // did not draw it back.
  EXPECT_EQ(select("SELECT UOM FROM ST_ITEM_BARCODE WHERE AUTOKEY=21").dump(), R"([{"UOM":"BOX"}])");
}

// The item routes of a second program on the same database beside this
// test's: another counter.
class ItemWriteRaces : public ItemWritesApi {
 protected:
  void SetUp() override {
    ItemWritesApi::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    http_api::Router router;
    // The second set of routes shares the login and the cloud double with the first but gets its
    // own UdfFieldsOnce, so the two do not share that state, as two separate programs would not.
    auto added = add_routes(router, login, other_udf_fields, cloud.api);
    ASSERT_TRUE(added) << added.error().message;
    other.emplace(std::move(router));
  }

  // The bodies posted together, alternately through each counter; the
  // replies in body order.
  std::vector<http_api::CollectedReply> at_once(std::string_view path, const std::vector<Json>& bodies) const {
    // Sized up front so that each thread can write its reply to its own index without a lock,
    // which also keeps the replies in body order.
    std::vector<http_api::CollectedReply> replies(bodies.size());
    // Counts one arrival per body: a thread waits at the latch until the last one has started, so
    // the requests leave nearly together instead of one by one as threads are created.
    std::latch start(static_cast<std::ptrdiff_t>(bodies.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // Even bodies go to the first server, odd ones to the second, so two or more bodies put
        // both to work.
        const http_api::test::TestServer& counter = i % 2 == 0 ? *server : *other;
        replies[i] = counter.call("POST", path, accounting_headers(), bodies[i].dump());
      });
    }
    for (std::thread& thread : threads) thread.join();
    return replies;
  }

  // Exactly one reply is `won`, every other one is `lost`.
  static void expect_one_winner(const std::vector<http_api::CollectedReply>& replies, const std::string& won,
                                const std::string& lost) {
    int winners = 0;
    for (const http_api::CollectedReply& reply : replies) {
      EXPECT_EQ(reply.status, 200) << reply.text;
      // won is compared as a prefix, because a winning reply may end in a key that differs from
      // run to run; lost must match in full.
      if (reply.text.starts_with(won)) {
        ++winners;
      } else {
        EXPECT_EQ(reply.text, lost);
      }
    }
    EXPECT_EQ(winners, 1);
  }

  // A collision is not certain in a single try, so the race is repeated with fresh names. Four
  // requests at once make two per server.
  static constexpr int rounds = 12;
  static constexpr int counters_at_once = 4;

  // Declared before other, so it is destroyed after the server whose routes were given it.
  UdfFieldsOnce other_udf_fields;
  std::optional<http_api::test::TestServer> other;
};

// The loser must be told that the barcode exists, not receive a database error, even when both
// checked before either had written.
TEST_F(ItemWriteRaces, OneBarcodeAddedByCountersAtOnceGoesToOneItem) {
  for (int round = 0; round < rounds; ++round) {
    // A new barcode in each round keeps the rows of earlier rounds out of the way.
    const std::string barcode = fmt::format("RACE-{}", round);
    std::vector<Json> bodies;
    for (int i = 0; i < counters_at_once; ++i)
      bodies.push_back({{"product", i % 2 == 0 ? "A100" : "B200"}, {"UOM", "UNIT"}, {"barcode", barcode}});
    // The bodies alternate between A100 and B200 in step with the servers, so different items
    // compete for the same barcode through different programs.
    expect_one_winner(at_once("/new_barcode", bodies), R"({"status":0,"error_message":""})",
                      R"({"status":3,"error_message":"Barcode already exists"})");
    // Counts the rows as well, since the replies alone would not reveal a second row.
    EXPECT_EQ(value(fmt::format("SELECT COUNT(*) AS N FROM ST_ITEM_BARCODE WHERE BARCODE='{}'", barcode)), "1")
        << "round " << round;
  }
}

// Races whole new items, an item row plus its base unit, under codes that differ at most in letter
// case.
TEST_F(ItemWriteRaces, OneNewItemCodeSentByCountersAtOnceMakesOneItem) {
  for (int round = 0; round < rounds; ++round) {
    const std::string code = fmt::format("RACE{}", round);
    std::vector<Json> bodies;
    // The code in another letter case is the same code.
    for (int i = 0; i < counters_at_once; ++i)
      bodies.push_back({{"product", i == 1 ? shared::ascii_lower(code) : code}, {"UOM", "PCS"}});
    // The winning text stops at "dockey": because the key that follows changes with each item.
    expect_one_winner(at_once("/new_item", bodies), R"({"status":0,"error_message":"","dockey":)",
                      R"({"status":3,"error_message":"Item code already exists"})");
    // UPPER makes both spellings count: race0 stored beside RACE0 would give 2, while a plain
    // comparison would miss it.
    EXPECT_EQ(value(fmt::format("SELECT COUNT(*) AS N FROM ST_ITEM WHERE UPPER(CODE)='{}'", code)), "1")
        << "round " << round;
    // The losing requests must leave no unit row behind either, in whichever letter case they were
    // sent.
    EXPECT_EQ(value(fmt::format("SELECT COUNT(*) AS N FROM ST_ITEM_UOM WHERE UPPER(CODE)='{}'", code)), "1")
        << "round " << round;
  }
}

// Needs no database, so it is a plain TEST on message texts. A unique key violation (-803) and an
// update conflict (-913) are signs of another writer; a missing table (-204) is not, and must not
// be taken for one.
TEST(ItemKeys, ConcurrentWriterSignsAreRecognised) {
  EXPECT_TRUE(key_taken_concurrently("sql error -803: violation of PRIMARY or UNIQUE KEY constraint \"X\""));
  EXPECT_TRUE(key_taken_concurrently("sql error -913: deadlock\nupdate conflicts with concurrent update"));
  EXPECT_FALSE(key_taken_concurrently("sql error -204: Table unknown ST_BATCH"));
}

}  // namespace
}  // namespace vontrel::accounting::stock_items
