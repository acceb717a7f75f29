// The export modes over the loopback API against the Firebird peer: their
// row keys and order, the filters written as literals, every refusal, the
// tables and columns a database may lack, and the row limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_export/excel_export_test_support.hpp"

namespace vontrel::import_export {
namespace {

using test::ExportPeer;

// One request and its expected answer. Both are JSON text that run_export_cases parses, so line
// breaks and spacing inside them do not matter. The answer is compared whole unless project names
// the keys to keep.
struct ExportCase {
  ExportCase(std::string name_, std::string body_, int status_, std::string answer_,
             std::vector<std::string> project_ = {})
      : name(std::move(name_)),
        body(std::move(body_)),
        status(status_),
        answer(std::move(answer_)),
        project(std::move(project_)) {}
  std::string name;
  std::string body;
  int status;
  std::string answer;                // JSON text
  std::vector<std::string> project;  // when set: only these keys of each row
};

// The answer, or with `keys` the rows cut down to those keys.
Json projected(const Json& answer, const std::vector<std::string>& keys) {
  // An error answer has no rows and is returned whole, so a case that fails unexpectedly shows its
  // error text in the comparison.
  if (keys.empty() || !answer.contains("rows")) return answer;
  Json rows = Json::array();
  for (const Json& row : answer["rows"]) {
    Json cut = Json::object();
    // A missing key becomes a marker text, which keeps it apart from a null value: a customer
    // without a birth date has DOB null, while a supplier row has no DOB key. The check is also
    // needed because reading a missing key through a const Json is undefined.
    for (const std::string& key : keys) cut[key] = row.contains(key) ? row[key] : Json("<absent>");
    rows.push_back(cut);
  }
  return Json{{"rows", rows}};
}

void run_export_cases(const ExportPeer& peer, const std::vector<ExportCase>& cases,
                      const http_api::HeaderList* headers = nullptr) {
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = headers != nullptr ? peer.post(Json::parse(c.body), *headers) : peer.post(Json::parse(c.body));
    // EXPECT and not ASSERT, so one failing case still lets the later ones run. Rows are compared
    // in sequence, so a changed sort order fails the case on the next line.
    EXPECT_EQ(answer.status, c.status) << answer.text;
    EXPECT_EQ(projected(answer.body, c.project), Json::parse(c.answer)) << answer.text;
  }
}

// The keys of every row, in order.
std::vector<std::vector<std::string>> row_keys(const Json& answer) {
  std::vector<std::vector<std::string>> all;
  // An answer without rows gives an empty list, over which a caller's loop would check nothing;
  // the callers therefore assert status 200 first.
  if (!answer.contains("rows")) return all;
  for (const Json& row : answer["rows"]) {
    std::vector<std::string> found;
    // The keys come in the order Json stores them. The expected lists are not alphabetical, so
    // these checks depend on a Json type that keeps insertion order.
    for (const auto& [key, value] : row.items()) found.push_back(key);
    all.push_back(found);
  }
  return all;
}

// Takes keys by value, so the shared lists stay unchanged and calls can be nested: the customers
// list is party_keys, DOB, branch_keys and EXPIREDATE, built by three calls from the inside out.
std::vector<std::string> keys_with(std::vector<std::string> keys, const std::vector<std::string>& more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

// The keys that open an items row whatever the request or the database variant. COST,
// EXTRA_BARCODES and CATEGORY are left out because the cases append them, COST only when the
// request includes cost.
const std::vector<std::string> item_keys = {
    "ITEMCODE",     "DESCRIPTION", "DESC2",          "GROUP", "STOCKCONTROL", "SLTAX", "PHTAX",    "REMARK1", "REMARK2",
    "REORDERLEVEL", "REORDERQTY",  "CLASSIFICATION", "UOM",   "RATE",         "PRICE", "MINPRICE", "BARCODE"};
// Shared by customers and suppliers. The customer-only DOB follows directly after this list, so a
// key added at its end moves DOB as well.
const std::vector<std::string> party_keys = {
    "CODE",  "COMPANYNAME", "COMPANYNAME2", "CONTROL", "CREDITTERM", "CREDITLIMIT",  "CATEGORY",
    "TAX",   "REGISTERNO",  "BRN2",         "GSTNO",   "REMARK",     "PRICETAG",     "AREA",
    "AGENT", "TIN",         "IDTYPE",       "IDNO",    "SALESTAXNO", "SERVICETAXNO", "CURRENCYCODE"};
// Columns of a billing branch. A customer without a branch still has a row, with nulls here, as
// 300-C0003 shows for ADDRESS1 and PHONE1.
const std::vector<std::string> branch_keys = {"ADDRESS1", "ADDRESS2", "ADDRESS3", "ADDRESS4", "PHONE1",
                                              "PHONE2",   "FAX1",     "FAX2",     "EMAIL",    "ATTENTION",
                                              "MOBILE",   "POSTCODE", "CITY",     "STATE",    "COUNTRY"};

// A JSON list of distinct names to splice into a request body: a count of 2 gives ["G0","G1"].
// None of them is a stock group of the fixture, so a list of 1,000 is accepted but finds no rows,
// and 1,001 is refused for its length.
std::string entries_json(std::size_t count) {
  Json entries = Json::array();
  for (std::size_t i = 0; i < count; ++i) entries.push_back("G" + std::to_string(i));
  return entries.dump();
}

// Checks the content of each mode's rows against one fixture. Selections ignore case and
// surrounding blanks, so " retail " finds the group Retail. A quote in a name, as in KL'S or
// kopi's, must reach the SQL as data, and the separator between extra barcodes is the character
// U+001F. C300 is in the items and prices answers but not in the balance, which lists active items
// only.
TEST(ExcelExport, ModesAnswerTheirRows) {
  VONTREL_REQUIRE_FIREBIRD();
  ExportPeer peer;
  peer.start(test::export_fixture);
  // A failed start leaves no database to query, so the test ends here and not on every case below.
  if (!peer.db) return;
  // Row order is part of each case. Items sort by rate before unit, so A100 lists UNIT (rate 1)
  // ahead of BOX (rate 12), while the reference prices sort by unit and put BOX first. Null and
  // zero differ for reference rows: A100 in BOX has a null cost and gives only REFPRICE, while
  // B200 in UNIT has cost 0.0 and still gives REFCOST. The balance pairs two items with three
  // locations, so it has six rows, including those with quantity 0.0.
  run_export_cases(
      peer,
      {
          {"items of one stock group, named in another case, with cost",
           R"({"mode":"items","includeCost":true,"stockGroupMode":"selection","stockGroups":[" retail "]})", 200,
           R"({"rows":[
         {"ITEMCODE":"A100","DESCRIPTION":"Kopi O 12\"","DESC2":null,"GROUP":"Retail","STOCKCONTROL":null,"SLTAX":"SV6",
          "PHTAX":null,"REMARK1":"hot","REMARK2":null,"REORDERLEVEL":null,"REORDERQTY":null,"CLASSIFICATION":"022",
          "UOM":"UNIT","RATE":1.0,"PRICE":2.5,"MINPRICE":0.0,"BARCODE":"9555000000004","COST":1.2,
          "EXTRA_BARCODES":"9555000000011\u001f9555000000028","CATEGORY":"HOT,DRINK"},
         {"ITEMCODE":"A100","DESCRIPTION":"Kopi O 12\"","DESC2":null,"GROUP":"Retail","STOCKCONTROL":null,"SLTAX":"SV6",
          "PHTAX":null,"REMARK1":"hot","REMARK2":null,"REORDERLEVEL":null,"REORDERQTY":null,"CLASSIFICATION":"022",
          "UOM":"BOX","RATE":12.0,"PRICE":28.0,"MINPRICE":0.0,"BARCODE":null,"COST":null,"EXTRA_BARCODES":null,
          "CATEGORY":"HOT,DRINK"},
         {"ITEMCODE":"C300","DESCRIPTION":"Milo Lama","DESC2":null,"GROUP":"Retail","STOCKCONTROL":null,"SLTAX":null,
          "PHTAX":null,"REMARK1":null,"REMARK2":null,"REORDERLEVEL":0.0,"REORDERQTY":0.0,"CLASSIFICATION":null,
          "UOM":"UNIT","RATE":1.0,"PRICE":4.0,"MINPRICE":0.0,"BARCODE":null,"COST":1.5,"EXTRA_BARCODES":null,
          "CATEGORY":null}]})"},
          {"items of every group, by code, rate and unit",
           R"({"mode":"items","stockGroupMode":"all"})",
           200,
           R"({"rows":[{"ITEMCODE":"A100","UOM":"UNIT"},{"ITEMCODE":"A100","UOM":"BOX"},{"ITEMCODE":"B200","UOM":"UNIT"},
                   {"ITEMCODE":"B200","UOM":"PACK"},{"ITEMCODE":"C300","UOM":"UNIT"}]})",
           {"ITEMCODE", "UOM"}},
          {"a stock group holding a quote",
           R"({"mode":"items","stockGroupMode":"selection","stockGroups":["kopi's"]})",
           200,
           R"({"rows":[{"ITEMCODE":"B200","UOM":"UNIT"},{"ITEMCODE":"B200","UOM":"PACK"}]})",
           {"ITEMCODE", "UOM"}},
          {"a thousand stock groups",
           R"({"mode":"items","stockGroupMode":"selection","stockGroups":)" + entries_json(1000) + "}", 200,
           R"({"rows":[]})"},
          {"prices: rules of type C without the reference tags, then the reference prices",
           R"({"mode":"prices","includeCost":false})", 200,
           R"({"rows":[
         {"ITEMCODE":"A100","UOM":"UNIT","PRICETAG":"VIP","COMPANY":"","QUANTITY":0.0,"PRICE":2.2,"DISCOUNT":"",
          "NOTE":null,"DATEFROM":null,"DATETO":null},
         {"ITEMCODE":"A100","UOM":"UNIT","PRICETAG":"RETAIL","COMPANY":"","QUANTITY":0.0,"PRICE":2.3,"DISCOUNT":"",
          "NOTE":null,"DATEFROM":null,"DATETO":null},
         {"ITEMCODE":"B200","UOM":"UNIT","PRICETAG":"RETAIL","COMPANY":"","QUANTITY":10.0,"PRICE":2.8,"DISCOUNT":"5%",
          "NOTE":"Promo \"raya\"","DATEFROM":"2024-01-01 00:00:00","DATETO":"2024-12-31 00:00:00"},
         {"ITEMCODE":"A100","UOM":"BOX","PRICETAG":"REFPRICE","PRICE":28.0,"QUANTITY":0},
         {"ITEMCODE":"A100","UOM":"UNIT","PRICETAG":"REFPRICE","PRICE":2.5,"QUANTITY":0},
         {"ITEMCODE":"B200","UOM":"UNIT","PRICETAG":"REFPRICE","PRICE":3.0,"QUANTITY":0},
         {"ITEMCODE":"C300","UOM":"UNIT","PRICETAG":"REFPRICE","PRICE":4.0,"QUANTITY":0}]})"},
          {"prices with cost: a null reference cost or price adds no row",
           R"({"mode":"prices","includeCost":true,"stockGroupMode":"selection","stockGroups":["RETAIL","Kopi's"]})",
           200,
           R"({"rows":[{"ITEMCODE":"A100","PRICETAG":"VIP","PRICE":2.2},{"ITEMCODE":"A100","PRICETAG":"RETAIL","PRICE":2.3},
                   {"ITEMCODE":"B200","PRICETAG":"RETAIL","PRICE":2.8},{"ITEMCODE":"A100","PRICETAG":"REFPRICE","PRICE":28.0},
                   {"ITEMCODE":"A100","PRICETAG":"REFPRICE","PRICE":2.5},{"ITEMCODE":"A100","PRICETAG":"REFCOST","PRICE":1.2},
                   {"ITEMCODE":"B200","PRICETAG":"REFCOST","PRICE":9.0},{"ITEMCODE":"B200","PRICETAG":"REFPRICE","PRICE":3.0},
                   {"ITEMCODE":"B200","PRICETAG":"REFCOST","PRICE":0.0},{"ITEMCODE":"C300","PRICETAG":"REFPRICE","PRICE":4.0},
                   {"ITEMCODE":"C300","PRICETAG":"REFCOST","PRICE":1.5}]})",
           {"ITEMCODE", "PRICETAG", "PRICE"}},
          {"balance of the active items at the active locations", R"({"mode":"balance","jobId":""})", 200,
           R"({"rows":[
         {"ITEMCODE":"A100","DESCRIPTION":"Kopi O 12\"","UOM":"UNIT","LOCATION":"----","QOH":-2.0},
         {"ITEMCODE":"A100","DESCRIPTION":"Kopi O 12\"","UOM":"UNIT","LOCATION":"Gudang","QOH":10.5},
         {"ITEMCODE":"A100","DESCRIPTION":"Kopi O 12\"","UOM":"UNIT","LOCATION":"KL'S","QOH":0.0},
         {"ITEMCODE":"B200","DESCRIPTION":"Teh Tarik","UOM":"UNIT","LOCATION":"----","QOH":-3.0},
         {"ITEMCODE":"B200","DESCRIPTION":"Teh Tarik","UOM":"UNIT","LOCATION":"Gudang","QOH":0.0},
         {"ITEMCODE":"B200","DESCRIPTION":"Teh Tarik","UOM":"UNIT","LOCATION":"KL'S","QOH":4.0}]})"},
          {"balance of one location in another case, with cost last",
           R"({"mode":"balance","includeCost":true,"location":" gudang "})", 200,
           R"({"rows":[
         {"ITEMCODE":"A100","DESCRIPTION":"Kopi O 12\"","UOM":"UNIT","LOCATION":"Gudang","QOH":10.5,"COST":1.2},
         {"ITEMCODE":"B200","DESCRIPTION":"Teh Tarik","UOM":"UNIT","LOCATION":"Gudang","QOH":0.0,"COST":0.0}]})"},
          {"balance of a selected location holding a quote and one stock group",
           R"({"mode":"balance","locationMode":"selection","locations":["kl's","----"],"stockGroupMode":"selection","stockGroups":["KOPI'S"]})",
           200,
           R"({"rows":[{"ITEMCODE":"B200","LOCATION":"----","QOH":-3.0},{"ITEMCODE":"B200","LOCATION":"KL'S","QOH":4.0}]})",
           {"ITEMCODE", "LOCATION", "QOH"}},
          {"both location conditions apply",
           R"({"mode":"balance","location":"Gudang","locationMode":"selection","locations":["KL'S"]})", 200,
           R"({"rows":[]})"},
          {"locations, active only; stock group fields are not read",
           R"({"mode":"locations","stockGroupMode":"bogus","stockGroups":5})", 200,
           R"({"rows":[{"CODE":"----","DESCRIPTION":"Kedai"},{"CODE":"Gudang","DESCRIPTION":"Stor belakang"},
                   {"CODE":"KL'S","DESCRIPTION":"Cawangan KL"}]})"},
          {"a location that does not exist", R"({"mode":"locations","location":"Main"})", 200, R"({"rows":[]})"},
          {"customers: two billing branches give two rows, none gives nulls",
           R"({"mode":"customers"})",
           200,
           R"({"rows":[{"CODE":"300-C0001","COMPANYNAME":"Cash Customer","ADDRESS1":"No. 12, Jalan Bunga","PHONE1":"03-1234",
                    "DOB":"1980-02-29 00:00:00","EXPIREDATE":"2025-06-30 00:00:00"},
                   {"CODE":"300-C0002","COMPANYNAME":"Kedai \"Ah Seng\"","ADDRESS1":"Jalan Satu","PHONE1":null,"DOB":null,"EXPIREDATE":null},
                   {"CODE":"300-C0002","COMPANYNAME":"Kedai \"Ah Seng\"","ADDRESS1":"Jalan Dua","PHONE1":null,"DOB":null,"EXPIREDATE":null},
                   {"CODE":"300-C0003","COMPANYNAME":"Tanpa Cawangan","ADDRESS1":null,"PHONE1":null,"DOB":null,"EXPIREDATE":null}]})",
           {"CODE", "COMPANYNAME", "ADDRESS1", "PHONE1", "DOB", "EXPIREDATE"}},
          {"suppliers have no birth or expiry date even where the tables do",
           R"({"mode":"suppliers"})",
           200,
           R"({"rows":[{"CODE":"400-K0100","CONTROL":"400-000","ADDRESS1":"Lot 5","PHONE1":"04-555","DOB":"<absent>",
                    "EXPIREDATE":"<absent>"}]})",
           {"CODE", "CONTROL", "ADDRESS1", "PHONE1", "DOB", "EXPIREDATE"}},
      });
}

// Compares the keys as lists, so a column that moves fails here even when its values are right.
// The lists also fix where COST goes: before EXTRA_BARCODES in items, but last in balance.
TEST(ExcelExport, RowKeysInTheirOrder) {
  VONTREL_REQUIRE_FIREBIRD();
  ExportPeer peer;
  peer.start(test::export_fixture);
  if (!peer.db) return;
  // The includeCost values differ on purpose: the text "yes" and the number 1 switch cost on just
  // as true does, while false or a missing field leaves the COST key out altogether.
  const struct {
    std::string body;
    std::vector<std::string> keys;
  } cases[] = {
      {R"({"mode":"items"})", keys_with(item_keys, {"EXTRA_BARCODES", "CATEGORY"})},
      {R"({"mode":"items","includeCost":"yes"})", keys_with(item_keys, {"COST", "EXTRA_BARCODES", "CATEGORY"})},
      {R"({"mode":"balance","includeCost":1})", {"ITEMCODE", "DESCRIPTION", "UOM", "LOCATION", "QOH", "COST"}},
      {R"({"mode":"balance","includeCost":false})", {"ITEMCODE", "DESCRIPTION", "UOM", "LOCATION", "QOH"}},
      {R"({"mode":"customers"})", keys_with(keys_with(keys_with(party_keys, {"DOB"}), branch_keys), {"EXPIREDATE"})},
      {R"({"mode":"suppliers"})", keys_with(party_keys, branch_keys)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = peer.post(Json::parse(c.body));
    ASSERT_EQ(answer.status, 200) << answer.text;
    const auto keys = row_keys(answer.body);
    // Without a row the loop below would pass with nothing checked.
    ASSERT_FALSE(keys.empty());
    for (const auto& row : keys) EXPECT_EQ(row, c.keys);
  }
  // A shelf with nothing on record has a floating zero, not an integer.
  auto balance = peer.post(Json::parse(R"({"mode":"balance","location":"KL'S"})"));
  // Searches the raw text because parsed numbers compare equal across types: 0 and 0.0 would be
  // the same to EXPECT_EQ on Json. The closing brace in the pattern also requires QOH to be the
  // last key when cost is not asked for.
  EXPECT_NE(balance.text.find(R"("LOCATION":"KL'S","QOH":0.0})"), std::string::npos) << balance.text;
}

// Covers the refusal texts and which check comes first when a request has more than one thing
// wrong with it.
TEST(ExcelExport, RefusalsAndTheirOrder) {
  VONTREL_REQUIRE_FIREBIRD();
  ExportPeer peer;
  peer.start(test::export_fixture);
  if (!peer.db) return;
  // Returns JSON text, not a Json value, because ExportCase holds its answer as text; the
  // comparisons further down parse it again.
  auto error = [](const char* text) { return Json{{"error", text}}.dump(); };
  run_export_cases(
      peer,
      {
          {"a mode in another case", R"({"mode":"Items"})", 400, error("Unknown Excel export")},
          {"no mode", R"({"operation":"export"})", 400, error("Unknown Excel export")},
          {"a selection without groups", R"({"mode":"items","stockGroupMode":"selection"})", 400,
           error("Select at least one stock group")},
          {"groups that are not a list", R"({"mode":"prices","stockGroupMode":"selection","stockGroups":"RETAIL"})",
           400, error("Select at least one stock group")},
          {"an empty list of groups", R"({"mode":"balance","stockGroupMode":"selection","stockGroups":[]})", 400,
           error("Select between 1 and 1,000 stock groups")},
          {"too many groups",
           R"({"mode":"items","stockGroupMode":"selection","stockGroups":)" + entries_json(1001) + "}", 400,
           error("Select between 1 and 1,000 stock groups")},
          {"a blank group", R"({"mode":"items","stockGroupMode":"selection","stockGroups":["A","  "]})", 400,
           error("Invalid stock group")},
          {"a group that is not text", R"({"mode":"items","stockGroupMode":"selection","stockGroups":[5]})", 400,
           error("Invalid stock group")},
          {"an unknown group selection", R"({"mode":"items","stockGroupMode":"Selection"})", 400,
           error("Unknown stock group selection")},
          {"a selection without locations", R"({"mode":"balance","locationMode":"selection"})", 400,
           error("Select at least one location")},
          {"an empty list of locations", R"({"mode":"locations","locationMode":"selection","locations":[]})", 400,
           error("Select between 1 and 1,000 locations")},
          {"a blank location", R"({"mode":"balance","locationMode":"selection","locations":["\u3000"]})", 400,
           error("Invalid location")},
          {"an unknown location selection", R"({"mode":"locations","locationMode":"any"})", 400,
           error("Unknown location selection")},
          {"customers ignore location fields",
           R"({"mode":"customers","locationMode":"any"})",
           200,
           R"({"rows":[
         {"CODE":"300-C0001"},{"CODE":"300-C0002"},{"CODE":"300-C0002"},{"CODE":"300-C0003"}]})",
           {"CODE"}},
      });

  // The stock group condition is judged before connecting; an unknown mode
  // only after the connection has been tried.
  http_api::HeaderList unreachable;
  // These headers name the test server but a database path that is not expected to exist there, so
  // reading them succeeds and opening the database fails. That failure marks the moment of
  // connecting in the two requests below.
  unreachable.add("Content-Type", "application/json");
  unreachable.add("x-ardenoacc-db-in", "2");
  unreachable.add("x-ardenoacc-server-ip", testing::firebird_test_server());
  unreachable.add("x-ardenoacc-db-filename", "/nowhere/ACC.FDB");
  auto before = peer.post(Json::parse(R"({"mode":"items","stockGroupMode":"x"})"), unreachable);
  // An exact match: the text holds no connection failure, so the selection was refused before the
  // database was tried.
  EXPECT_EQ(before.body, Json::parse(error("Unknown stock group selection")));
  auto after = peer.post(Json::parse(R"({"mode":"Items"})"), unreachable);
  EXPECT_EQ(after.status, 400);
  // The same mode gives "Unknown Excel export" on a working connection. Here the bracketed
  // database string appears instead, which shows that the connection failed first. Only that part
  // is searched for, as the rest of the text comes from the failed connection.
  EXPECT_NE(after.body.value("error", "").find("[" + testing::firebird_test_database_string("/nowhere/ACC.FDB") + "]"),
            std::string::npos)
      << after.text;

  // A refused connection mode keeps its message; progress reads no headers.
  auto refused = peer.post(Json::parse(R"({"mode":"balance"})"), peer.headers("4"));
  // This refusal comes from reading the headers, so no connection attempt is made and no job
  // enters the table.
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, Json::parse(error("Unsupported Ardeno Accounting database connection mode.")));
  // Sends the headers that were just refused and still gets 200, because the route handles
  // progress before it reads settings. J1 was never started here: an unknown job is reported as
  // not running, with zero counts, and is not an error.
  auto progress = peer.post(Json::parse(R"({"operation":"progress","jobId":"J1"})"), peer.headers("4"));
  EXPECT_EQ(progress.status, 200);
  EXPECT_EQ(progress.body, Json::parse(R"({"running":false,"processed":0,"total":0})"));
}

// A missing optional column or table changes the rows, while a missing main table refuses the
// export. Each block has its own peer, which is destroyed at the closing brace before the next
// variant starts.
TEST(ExcelExport, DatabasesLackingAColumnOrTable) {
  VONTREL_REQUIRE_FIREBIRD();
  {
    ExportPeer peer;
    peer.start(test::export_fixture_with("variant_exports_no_classification.sql"));
    if (!peer.db) return;
    // The key stays in each row and only its value becomes null. In the full fixture A100 has
    // "022" here, so the null comes from the variant and not from the item.
    run_export_cases(peer,
                     {{"no classification column",
                       R"({"mode":"items"})",
                       200,
                       R"({"rows":[{"ITEMCODE":"A100","CLASSIFICATION":null},{"ITEMCODE":"A100","CLASSIFICATION":null},
                                         {"ITEMCODE":"B200","CLASSIFICATION":null},{"ITEMCODE":"B200","CLASSIFICATION":null},
                                         {"ITEMCODE":"C300","CLASSIFICATION":null}]})",
                       {"ITEMCODE", "CLASSIFICATION"}}});
  }
  {
    ExportPeer peer;
    peer.start(test::export_fixture_with("variant_exports_no_barcode.sql"));
    if (!peer.db) return;
    auto answer = peer.post(Json::parse(R"({"mode":"items"})"));
    ASSERT_EQ(answer.status, 200) << answer.text;
    // EXTRA_BARCODES disappears as a key in this variant, while BARCODE, which is part of
    // item_keys, must remain. This differs from a missing plain column, which keeps its key with a
    // null value.
    for (const auto& keys : row_keys(answer.body)) EXPECT_EQ(keys, keys_with(item_keys, {"CATEGORY"}));
  }
  {
    ExportPeer peer;
    peer.start(test::export_fixture_with("variant_exports_no_location.sql"));
    if (!peer.db) return;
    // Without its main table the mode has nothing to select from, so the answer is a 400 that
    // names the table and not an empty list of rows.
    run_export_cases(peer, {{"no location table", R"({"mode":"locations"})", 400,
                             R"({"error":"Ardeno Account table ST_LOCATION is unavailable"})"}});
  }
}

// Rows made by EXECUTE BLOCK up to the limits of one statement and of the
// prices mode's two statements together.
TEST(ExcelExport, RowLimits) {
  VONTREL_REQUIRE_FIREBIRD();
  // The script passed to start switches the statement terminator to ^ because the block bodies
  // contain semicolons themselves, and switches it back at the end.
  ExportPeer peer;
  // Three active locations and OLD in the fixture: 99,997 more make 100,000.
  peer.start(test::export_fixture, R"(
SET TERM ^;
EXECUTE BLOCK AS DECLARE n INTEGER = 1; BEGIN
  WHILE (n <= 99997) DO BEGIN
    INSERT INTO ST_LOCATION (CODE, DESCRIPTION) VALUES ('L' || LPAD(:n, 6, '0'), 'Rak');
    n = n + 1;
  END
END^
EXECUTE BLOCK AS DECLARE n INTEGER = 1; BEGIN
  WHILE (n <= 99997) DO BEGIN
    INSERT INTO ST_ITEM_PRICE (DTLKEY, CODE, COMPANY, PRICETAG, UOM, STOCKVALUE, TAGTYPE, QTY, SEQ)
      VALUES (1000 + :n, 'A100', '', 'VIP', 'UNIT', 2, 'C', :n, 9);
    n = n + 1;
  END
END^
SET TERM ;^)");
  if (!peer.db) return;
  // The text for one statement that returns too many rows. The prices mode has a shorter one for
  // its combined total, so the two checks can be told apart below.
  const std::string too_many = R"({"error":"Export exceeds 100,000 rows. Reduce the data before exporting."})";
  auto exactly = peer.post(Json::parse(R"({"mode":"locations"})"));
  // The answer holds 100,000 rows, so only its first 200 characters are printed on failure. ASSERT
  // stops the test before the rows of an error answer are counted.
  ASSERT_EQ(exactly.status, 200) << exactly.text.substr(0, 200);
  // The limit itself is allowed: 3 + 99,997 rows pass. It also shows that the inactive OLD is not
  // counted, since with it the total would be 100,001 and the export refused.
  EXPECT_EQ(exactly.body["rows"].size(), 100000u);
  // 100,000 price rules pass their statement; the reference prices after
  // them do not fit.
  auto prices = peer.post(Json::parse(R"({"mode":"prices"})"));
  EXPECT_EQ(prices.status, 400);
  // The fixture has 3 rules of its own, so 3 + 99,997 rules just fit. The 4 reference prices bring
  // the total to 100,004, which the combined check refuses with the shorter text.
  EXPECT_EQ(prices.body, Json::parse(R"({"error":"Export exceeds 100,000 rows"})"));
  // The added rules all belong to A100, which is in another group. Only selected rows count
  // towards the limit, so this group is exported from the same oversized table.
  auto one_group = peer.post(Json::parse(R"({"mode":"prices","stockGroupMode":"selection","stockGroups":["KOPI'S"]})"));
  EXPECT_EQ(one_group.status, 200) << one_group.text.substr(0, 200);

  // Inserted while the peer is running. Each export opens its own snapshot, so the next request
  // sees this row as location 100,001.
  peer.run_sql("INSERT INTO ST_LOCATION (CODE, DESCRIPTION) VALUES ('L100001', 'Rak');");
  auto over = peer.post(Json::parse(R"({"mode":"locations"})"));
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, Json::parse(too_many));
  // The balance's base query stops at its FIRST clause.
  auto balance = peer.post(Json::parse(R"({"mode":"balance"})"));
  // Two active items at 100,001 locations would make 200,002 pairs, well over the limit, although
  // neither table alone gives the item or location count that the message speaks of.
  EXPECT_EQ(balance.status, 400);
  EXPECT_EQ(balance.body, Json::parse(too_many));
}

}  // namespace
}  // namespace vontrel::import_export
