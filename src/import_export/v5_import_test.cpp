// The previous-version imports through the command dispatcher, against
// databases the Firebird server holds: the fabricated old file and its
// variants, the argument forms of `req`, the file name checks and the
// file dialog.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/test_support.hpp"
#include "firebird/firebird_test_database.hpp"
#include "import_export/v5_commands.hpp"
#include "import_export/v5_database.hpp"

namespace vontrel::import_export {
namespace {

namespace fs = std::filesystem;
using commands::InvokeReply;
using commands::testing::ok;
using commands::testing::rejected;
using vontrel::testing::FirebirdTestDatabase;

// Each old_file call passes this same list, so every database starts with the same rows. The
// expected replies spell those rows out, down to counts such as 40 touch panel products, so a
// change in either script means changing the expectations in several tests.
const std::vector<std::string> v5_fixture = {"v5_database.sql", "pos_data_sets.sql"};

// Passed to V5ImportState as a function, not as a finished login. Only the password is set; the
// other fields keep the defaults of AccountingLoginDefaults.
accounting::AccountingLoginDefaults test_server_login() {
  accounting::AccountingLoginDefaults login;
  login.password = vontrel::testing::firebird_test_password();
  return login;
}

// Runs the import commands through the dispatcher, with a login that the test server accepts.
// GoogleTest builds a new fixture object for each test, so a test may replace v5_state without
// affecting the next one.
class V5Import : public commands::testing::DispatcherFixture {
 protected:
  // The constructor body runs after v5_state is built, so a complete object is registered.
  // FilesTheServerRefuses later assigns a new value to v5_state and expects the commands to use
  // it, which works only while the registration refers to this member and not to a copy.
  V5Import() : DispatcherFixture({v5_command_bindings()}) { state.add(v5_state); }

  // A fresh old file with `variant_sql` run into it; empty when it could
  // not be made (the test has failed then).
  std::optional<FirebirdTestDatabase> old_file(const std::string& variant_sql = {}) {
    // EXPECT is used here because the ASSERT macros return without a value and so can't stand in a
    // function that returns one. Callers have to test the optional before they use it.
    auto created = FirebirdTestDatabase::create(v5_fixture);
    EXPECT_TRUE(created) << created.error().message;
    if (!created) return std::nullopt;
    // The SQL may hold several statements, each with its own semicolon. COMMIT is added on a new
    // line because Firebird shows a transaction's changes to other connections only after the
    // commit, and the import opens its own connection. A failing script is recorded as a test
    // failure, but the database is still returned, so the caller's comparison runs as well.
    if (!variant_sql.empty()) {
      auto ran = created->run_isql(variant_sql + "\nCOMMIT;\n");
      EXPECT_TRUE(ran) << ran.error().message;
    }
    // The database sits inside the result object, so returning it without the explicit move would
    // ask for a copy.
    return std::move(*created);
  }

  // Wraps the argument the way the dispatcher expects it: the path /x/a.fdb is sent as
  // {"req":{"dbPath":"/x/a.fdb"}}. A std::string argument matches the second overload exactly and
  // a Json value the first, so malformed requests can be sent through this one unchanged.
  InvokeReply import(const std::string& command, const Json& req) { return call(command, Json{{"req", req}}); }
  InvokeReply import(const std::string& command, const std::string& path) {
    return import(command, Json{{"dbPath", path}});
  }

  // Takes the function that supplies the login, which lets a test swap in another login after the
  // commands are registered.
  V5ImportState v5_state{test_server_login};
};

// Replaces every "$PATH" of an expected reply with the database's path.
std::string with_path(std::string text, const std::string& path) {
  // The 5 is the length of "$PATH". The search goes on behind the inserted path, so a path that
  // itself held the marker would not be expanded again: "a$PATHb" with "/x" becomes "a/xb", and
  // the next search starts at index 3. The path goes in without JSON escaping, so the expected
  // text fits only paths that need none.
  for (std::size_t at = text.find("$PATH"); at != std::string::npos; at = text.find("$PATH", at + path.size()))
    text.replace(at, 5, path);
  return text;
}

// One database variant, one command and the exact reply it must give.
struct ImportCase {
  std::string name;
  // Run in a database made for this case alone, so it may drop or empty tables that other cases
  // need.
  std::string variant_sql;
  std::string command;
  // True when the command must succeed; it becomes the first field of the InvokeReply that is
  // compared, so a right text with the wrong outcome still fails.
  bool resolved;
  // Compared as text, so field order and number format count as well: 0.0 and 0 are different
  // answers here.
  std::string answer;  // JSON text of the reply, or the rejection text
};

TEST_F(V5Import, EachCommandOnTheOldFileAndItsVariants) {
  VONTREL_REQUIRE_FIREBIRD_ON_DEFAULT_PORT();
  // Some expected values are derived. The logo is 10 bytes, which base64 turns into 16 characters
  // ending in two padding signs, and it raises the settings count from 2 to 3. Promotion counts
  // differ by command: mix-and-match reports 2 for two headers although three detail lines come
  // along, while buy-one-free-one adds both lists, 1 + 2 = 3. The detail keys 12, 10, 11 are in
  // order, because the rows sort by DOCKEY and then SEQ.
  const std::vector<ImportCase> cases = {
      // Settings: SETTING_PREFERENCE first, POS_SETTING_PREFERENCE when it gives no rows.
      {"settings", "", "import_settings_v5", true,
       R"({"status":"OK","dbPath":"$PATH","sourceTable":"SETTING_PREFERENCE","count":2,"rows":[)"
       R"({"CODE":"g_einvTin","DATA":"C1234567890","VALUE":"tin","CATEGORY":"EINV","DESCRIPTION":null},)"
       R"({"CODE":"g_shopName","DATA":"Kedai \"Ali\"","VALUE":null,"CATEGORY":"GENERAL","DESCRIPTION":"Shop name"}]})"},
      {"settings with a logo", "UPDATE COMPANY_PROFILE SET LOGO = X'89504E470D0A1A0A0102';", "import_settings_v5", true,
       R"({"status":"OK","dbPath":"$PATH","sourceTable":"SETTING_PREFERENCE","count":3,"rows":[)"
       R"({"CODE":"g_einvTin","DATA":"C1234567890","VALUE":"tin","CATEGORY":"EINV","DESCRIPTION":null},)"
       R"({"CODE":"g_shopName","DATA":"Kedai \"Ali\"","VALUE":null,"CATEGORY":"GENERAL","DESCRIPTION":"Shop name"},)"
       R"({"CODE":"g_companyLogo","DATA":"data:image/png;base64,iVBORw0KGgoBAg=="}]})"},
      {"e-invoice settings leave the logo out", "UPDATE COMPANY_PROFILE SET LOGO = X'89504E470D0A1A0A0102';",
       "import_einvoice_settings_v5", true,
       R"({"status":"OK","dbPath":"$PATH","sourceTable":"SETTING_PREFERENCE","count":2,"rows":[)"
       R"({"CODE":"g_einvTin","DATA":"C1234567890","VALUE":"tin","CATEGORY":"EINV","DESCRIPTION":null},)"
       R"({"CODE":"g_shopName","DATA":"Kedai \"Ali\"","VALUE":null,"CATEGORY":"GENERAL","DESCRIPTION":"Shop name"}]})"},
      {"an empty logo adds no row", "UPDATE COMPANY_PROFILE SET LOGO = X'';", "import_settings_v5", true,
       R"({"status":"OK","dbPath":"$PATH","sourceTable":"SETTING_PREFERENCE","count":2,"rows":[)"
       R"({"CODE":"g_einvTin","DATA":"C1234567890","VALUE":"tin","CATEGORY":"EINV","DESCRIPTION":null},)"
       R"({"CODE":"g_shopName","DATA":"Kedai \"Ali\"","VALUE":null,"CATEGORY":"GENERAL","DESCRIPTION":"Shop name"}]})"},
      {"only POS_SETTING_PREFERENCE", "DROP TABLE SETTING_PREFERENCE;", "import_settings_v5", true,
       R"({"status":"OK","dbPath":"$PATH","sourceTable":"POS_SETTING_PREFERENCE","count":1,"rows":[)"
       R"({"CODE":"g_counter","DATA":"01"}]})"},
      {"an empty SETTING_PREFERENCE", "DELETE FROM SETTING_PREFERENCE;", "import_einvoice_settings_v5", true,
       R"({"status":"OK","dbPath":"$PATH","sourceTable":"POS_SETTING_PREFERENCE","count":1,"rows":[)"
       R"({"CODE":"g_counter","DATA":"01"}]})"},
      {"member settings without either settings table",
       "DROP TABLE SETTING_PREFERENCE; DROP TABLE POS_SETTING_PREFERENCE;", "import_member_settings_v5", true,
       R"({"status":"OK","dbPath":"$PATH","sourceTable":"POS_SETTING_PREFERENCE","count":0,"rows":[],)"
       R"("memberPriceTags":[{"CODE":"MEMBER","POINTMODE":1,"VOUCHERRATE":0.5,"CLAIMRATE":1.0,"SCANVOUCHER":true},)"
       R"({"CODE":"RETAIL","POINTMODE":0,"VOUCHERRATE":0.0,"CLAIMRATE":0.0,"SCANVOUCHER":false}]})"},
      {"a failing logo read fails the settings",
       "DROP TABLE COMPANY_PROFILE; CREATE VIEW COMPANY_PROFILE (LOGO) AS SELECT CAST(X'01' AS BLOB SUB_TYPE 0) "
       "FROM RDB$DATABASE WHERE 1 / 0 = 1;",
       "import_settings_v5", false,
       "Failed to import company logo: sql error -802: arithmetic exception, numeric overflow, or string truncation"
       "\nInteger divide by zero.  The code attempted to divide an integer value by an integer divisor of zero."},
      // Numbering and payment types: required tables.
      {"numbering", "", "import_numbering_v5", true,
       R"({"status":"OK","dbPath":"$PATH","count":3,"rows":[)"
       R"({"TYPENO":3,"NEXTNO":7,"TYPE":"CN","NYEAR":2025,"NMONTH":1},)"
       R"({"TYPENO":1,"NEXTNO":101,"TYPE":"CS","NYEAR":2024,"NMONTH":12},)"
       R"({"TYPENO":2,"NEXTNO":15,"TYPE":"CS","NYEAR":2025,"NMONTH":1}]})"},
      {"no NUMBERING", "DROP TABLE NUMBERING;", "import_numbering_v5", false, "NUMBERING table not found"},
      {"NUMBERING without a wanted column", "DROP TABLE NUMBERING; CREATE TABLE NUMBERING (OTHER INTEGER);",
       "import_numbering_v5", false, "NUMBERING has no importable columns"},
      {"payment types with the columns the table has", "", "import_payment_types_v5", true,
       R"({"status":"OK","dbPath":"$PATH","count":2,"rows":[)"
       R"({"CODE":"CASH","SEQ":1,"NAME":"Cash","TYPE":"CASH","KICKDRAWER":1,"ROUNDING":0.05,"IP":null},)"
       R"({"CODE":"CARD","SEQ":2,"NAME":"Card","TYPE":"CARD","KICKDRAWER":0,"ROUNDING":0.0,"IP":"192.168.1.20"}]})"},
      {"no PAYMENTTYPEPOS", "DROP TABLE PAYMENTTYPEPOS;", "import_payment_types_v5", false,
       "PAYMENTTYPEPOS table not found"},
      // Users: every row, texts as stored.
      {"users", "", "import_users_v5", true,
       R"({"status":"OK","dbPath":"$PATH","count":2,"rows":[)"
       R"({"LOGINID":null,"NAME":null,"PASSWORD":null,"REMARK":null,"CASHIER":null,"MAXDISCOUNT":null},)"
       R"({"LOGINID":"ADMIN","NAME":"Admin","PASSWORD":"pa\"ss","REMARK":"says \"hi\"","CASHIER":1,"MAXDISCOUNT":100.0}]})"},
      {"no PERSONAL.LOGINID", "ALTER TABLE PERSONAL DROP LOGINID;", "import_users_v5", false,
       "PERSONAL has no LOGINID column"},
      {"no PERSONAL", "DROP TABLE PERSONAL;", "import_users_v5", false, "PERSONAL table not found"},
      // Promotions.
      {"mix-and-match", "", "import_mixnmatch_v5", true,
       R"({"status":"OK","count":2,"tables":{"mixnmatch_hd":[)"
       R"({"DOCKEY":1,"NUMBER":"MM-001","NAME":"Any 2 buns","MATCHQTY":2,"DISCFROM":null,"DISCTO":null,"DISCTYPE":null,)"
       R"("DISC":0.0,"HD_UOM":null,"TAX":null,"LASTMODIFIED":null,"PRICETAG":null,"DATEFROM":null,"DATETO":null,)"
       R"("APPLY_DATE_RANGE":0,"APPLY_WEEKDAYS":0,"WEEKDAYS":null,"USE_TIME_RANGE":0,"TIMEFROM":null,"TIMETO":null,)"
       R"("APPLY_MONTH_DAYS":0,"MONTHS":null,"MONTHDAYS":null,"PRICETAGS":null},)"
       R"({"DOCKEY":2,"NUMBER":"MM-002","NAME":"Any 3 \"Kopi\"","MATCHQTY":3,"DISCFROM":null,"DISCTO":null,)"
       R"("DISCTYPE":"AMOUNT","DISC":5.5,"HD_UOM":null,"TAX":null,"LASTMODIFIED":"2025-01-02 10:20:30",)"
       R"("PRICETAG":null,"DATEFROM":null,"DATETO":null,"APPLY_DATE_RANGE":0,"APPLY_WEEKDAYS":0,)"
       R"("WEEKDAYS":"[\"MON\",\"TUE\"]","USE_TIME_RANGE":0,"TIMEFROM":null,"TIMETO":null,"APPLY_MONTH_DAYS":0,)"
       R"("MONTHS":"[\"JAN\"]","MONTHDAYS":null,"PRICETAGS":"[\"RETAIL\"]"}],"mixnmatch_dt":[)"
       R"({"DTLKEY":12,"DOCKEY":1,"SEQ":1,"PRODUCT":"BUN","DESCRIPTION":null,"UOM":"PCS","PRICE":1.5},)"
       R"({"DTLKEY":10,"DOCKEY":2,"SEQ":1,"PRODUCT":"KOPI-M","DESCRIPTION":null,"UOM":"CUP","PRICE":3.8},)"
       R"({"DTLKEY":11,"DOCKEY":2,"SEQ":2,"PRODUCT":"KOPI-L","DESCRIPTION":null,"UOM":"CUP","PRICE":4.2}]},)"
       R"("dbPath":"$PATH"})"},
      {"group discounts leave the blank line out", "", "import_groupdisc_v5", true,
       R"({"status":"OK","count":1,"tables":{"groupdisc_hd":[)"
       R"({"DOCKEY":7,"PRICETAG":"RETAIL","DISCFROM":null,"DISCTO":null,"GROUPCODE":"DRINKS","GROUPTYPE":null,)"
       R"("REMARK":null,"APPLYTYPE":null,"MINAMOUNT":0.0,"ADDONDISC":0,"DISC":10.0,"SEQTOTAL":2,)"
       R"("LASTMODIFIED":null,"DATEFROM":null,"DATETO":null,"APPLY_DATE_RANGE":0,"APPLY_WEEKDAYS":0,)"
       R"("WEEKDAYS":null,"USE_TIME_RANGE":0,"TIMEFROM":null,"TIMETO":null,"APPLY_MONTH_DAYS":0,"MONTHS":null,)"
       R"("MONTHDAYS":"[1,15]"}],"groupdisc_dt":[)"
       R"({"DTLKEY":70,"DOCKEY":7,"SEQ":1,"CODE":"HOT","DESCRIPTION":null,"ADDONDISC":null,"DISC":5.0},)"
       R"({"DTLKEY":71,"DOCKEY":7,"SEQ":1,"CODE":"COLD","DESCRIPTION":null,"ADDONDISC":null,"DISC":10.0}]},)"
       R"("dbPath":"$PATH"})"},
      {"no GROUPDISC_DT", "DROP TABLE GROUPDISC_DT;", "import_groupdisc_v5", false, "GROUPDISC_DT table not found"},
      {"no MIXNMATCH_HD", "DROP TABLE MIXNMATCH_HD;", "import_mixnmatch_v5", false, "MIXNMATCH_HD table not found"},
      {"buy-one-free-one prefers BUY1FREE1's one row", "", "import_buy1free1_v5", true,
       R"({"status":"OK","count":3,"sourceTables":{"buy1free1":"BUY1FREE1","buy1discnext":"BUY1DISCNEXT_OL"},)"
       R"("tables":{"buy1free1":[{"ID":1,"PRODUCT":"BUN","BUYQTY":1,"FREEQTY":1,"DESCRIPTION":null,"UOM":"PCS",)"
       R"("FREETYPE":null,"FREEPRODUCT":"BUN","FREEUOM":null,"FREEDESCRIPTION":null,"DISCFROM":null,"DISCTO":null,)"
       R"("LASTMODIFIED":null,"PRICETAG":null,"PRICETAGS":"[\"RETAIL\",\"MEMBER\"]"}],)"
       R"("buy1discnext":[{"ID":1,"PRODUCT":"KOPI","BUYQTY":1,"DISC":30.0,"DESCRIPTION":null,"UOM":"CUP"},)"
       R"({"ID":2,"PRODUCT":"TEH","BUYQTY":1,"DISC":50.0,"DESCRIPTION":null,"UOM":"CUP"}]},"dbPath":"$PATH"})"},
      {"neither BUY1FREE1 nor BUY1FREE1_OL", "DROP TABLE BUY1FREE1; DROP TABLE BUY1FREE1_OL;", "import_buy1free1_v5",
       true,
       R"({"status":"OK","count":2,"sourceTables":{"buy1free1":"BUY1FREE1_OL","buy1discnext":"BUY1DISCNEXT_OL"},)"
       R"("tables":{"buy1free1":[],)"
       R"("buy1discnext":[{"ID":1,"PRODUCT":"KOPI","BUYQTY":1,"DISC":30.0,"DESCRIPTION":null,"UOM":"CUP"},)"
       R"({"ID":2,"PRODUCT":"TEH","BUYQTY":1,"DISC":50.0,"DESCRIPTION":null,"UOM":"CUP"}]},"dbPath":"$PATH"})"},
      {"no touch panel tables",
       "DROP TABLE CATEGORY; DROP TABLE CATEGORY_PRODUCT; DROP TABLE CATEGORY_OL; DROP TABLE CATEGORY_PRODUCT_OL;",
       "import_touch_panel_v5", true,
       R"({"status":"OK","count":0,"productCount":0,)"
       R"("sourceTables":{"category":"CATEGORY","category_product":"CATEGORY_PRODUCT"},)"
       R"("tables":{"category":[],"category_product":[]},"dbPath":"$PATH"})"},
      // Held bills, cash sales and scale items: the required columns first.
      {"held bills", "", "import_on_hold_v5", true,
       R"({"status":"OK","tables":{"tables":[{"CODE":"T1","COMPANY":"Walk-in","DATETIME":"2025-01-02 12:00:00"}],)"
       R"("table_order":[)"
       R"({"TABLENO":"T1","TRANNO":1,"SEQ":1,"PRODUCT":"KOPI","QUANTITY":2.0,"PRICE":3.8,"AMOUNT":7.6,"REMARK":"less sugar"},)"
       R"({"TABLENO":"T1","TRANNO":1,"SEQ":2,"PRODUCT":"TEH","QUANTITY":1.0,"PRICE":2.8,"AMOUNT":2.8,"REMARK":null}],)"
       R"("table_ordersn":[{"TABLENO":"T1","TRANNO":1,"SEQ":1,"SERIALNO":"SN-1"}]}})"},
      {"no TABLE_ORDERSN", "DROP TABLE TABLE_ORDERSN;", "import_on_hold_v5", true,
       R"({"status":"OK","tables":{"tables":[{"CODE":"T1","COMPANY":"Walk-in","DATETIME":"2025-01-02 12:00:00"}],)"
       R"("table_order":[)"
       R"({"TABLENO":"T1","TRANNO":1,"SEQ":1,"PRODUCT":"KOPI","QUANTITY":2.0,"PRICE":3.8,"AMOUNT":7.6,"REMARK":"less sugar"},)"
       R"({"TABLENO":"T1","TRANNO":1,"SEQ":2,"PRODUCT":"TEH","QUANTITY":1.0,"PRICE":2.8,"AMOUNT":2.8,"REMARK":null}],)"
       R"("table_ordersn":[]}})"},
      {"TABLE_ORDER without QUANTITY and PRICE", "ALTER TABLE TABLE_ORDER DROP QUANTITY, DROP PRICE;",
       "import_on_hold_v5", false, "TABLE_ORDER is missing required field QUANTITY"},
      {"no TABLES before TABLE_ORDER is looked at", "DROP TABLE TABLES; DROP TABLE TABLE_ORDER;", "import_on_hold_v5",
       false, "TABLES table not found"},
      {"cash sales", "", "import_cash_sales_v5", true,
       R"({"status":"OK","tables":{)"
       R"("inout_hd":[{"DOCKEY":5,"NUMBER":"CS-0005","DOCDATE":"2025-01-03 00:00:00","AMOUNT":12.5,"VOID":0,)"
       R"("NOTE":"paid by \"card\""}],)"
       R"("inout_dt":[{"DTLKEY":51,"DOCKEY":5,"SEQ":1,"PRODUCT":"KOPI","QUANTITY":2.0,"AMOUNT":7.6}],)"
       R"("inout_dtsn":[{"AUTOKEY":1,"DTLKEY":51,"DOCKEY":5,"SEQ":1,"SERIALNO":"SN-9"}],)"
       R"("cb_hd":[{"ID":1,"DOCDATE":"2025-01-03 00:00:00","USERID":"ADMIN","OPENBAL":100.0}],)"
       R"("cb_dt":[{"AUTOKEY":1,"ID":1,"TRANTYPE":"OPEN","DEBIT":100.0,"CREDIT":0.0},)"
       R"({"AUTOKEY":2,"ID":1,"TRANTYPE":"CS","DEBIT":12.5,"CREDIT":0.0}]}})"},
      {"CB_DT without AUTOKEY", "ALTER TABLE CB_DT DROP AUTOKEY;", "import_cash_sales_v5", false,
       "CB_DT is missing required field AUTOKEY"},
      {"scale items", "", "import_scale_items_v5", true,
       R"({"status":"OK","dbPath":"$PATH","count":2,"rows":[)"
       R"({"PRODUCT":"BEEF","WITHPRICEBARCODE":1,"PRICERVQTY":0},{"PRODUCT":"KOPI","WITHPRICEBARCODE":0,"PRICERVQTY":1}]})"},
      {"PRODUCT_INFO short of two columns", "ALTER TABLE PRODUCT_INFO DROP WITHPRICEBARCODE, DROP PRICERVQTY;",
       "import_scale_items_v5", false, "PRODUCT_INFO is missing required field(s): WITHPRICEBARCODE, PRICERVQTY"},
      {"PRODUCT_INFO without rows", "DELETE FROM PRODUCT_INFO;", "import_scale_items_v5", true,
       R"({"status":"OK","dbPath":"$PATH","count":0,"rows":[]})"},
      {"no PRODUCT_INFO", "DROP TABLE PRODUCT_INFO;", "import_scale_items_v5", false, "PRODUCT_INFO table not found"},
  };
  // Each case makes its own database, so the order of the cases doesn't matter and one variant
  // can't leak into the next.
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = old_file(c.variant_sql);
    // old_file has already recorded the failure, so the loop moves on and the remaining cases
    // still get their run.
    if (!db) continue;
    // The path is known only once the database exists, so the marker is filled in here. Rejection
    // texts without a marker pass through with_path unchanged.
    EXPECT_EQ(import(c.command, db->path()), (InvokeReply{c.resolved, with_path(c.answer, db->path())}));
  }
}

// The reply with its row lists shortened to their sizes and first rows.
Json touch_panel_summary(const InvokeReply& reply) {
  // With the last argument false, a text that isn't JSON gives a discarded value instead of an
  // exception.
  Json answer = Json::parse(reply.text, nullptr, false);
  // A rejection or unreadable reply is handed back as a JSON string. It can't equal the expected
  // object, and the failed comparison then prints the actual text.
  if (!reply.ok || answer.is_discarded()) return Json(reply.text);
  Json summary = Json::object();
  // A field absent from the reply comes out as null rather than throwing, so the comparison shows
  // what is missing.
  for (const char* key : {"count", "productCount", "sourceTables"}) summary[key] = answer[key];
  for (const char* list : {"category", "category_product"}) {
    const Json& rows = answer["tables"][list];
    // An empty list becomes null, because front() on an empty array is undefined. The first row is
    // enough to show both which table was read and that the sort order was applied.
    summary[list] = rows.empty() ? Json() : rows.front();
  }
  // The top-level keys are listed as an array, so an added, lost or moved field of the reply fails
  // the test. This relies on Json keeping its fields in insertion order.
  summary["keys"] = Json::array();
  for (const auto& [key, value] : answer.items()) summary["keys"].push_back(key);
  return summary;
}

// Categories and their products must come from the same pair of tables. Each case therefore checks
// both source names, both counts and the first row of each list.
TEST_F(V5Import, TouchPanelPairIsChosenAsAWhole) {
  VONTREL_REQUIRE_FIREBIRD_ON_DEFAULT_PORT();
  struct Case {
    std::string name;
    std::string variant_sql;
    std::string summary;
  };
  // The cases stand on the edges of the rule. At 40 products against 40 the tie keeps the plain
  // tables; one more row makes it 41 against 40 and switches to the _OL tables. In the last case
  // the _OL side has only 10 products, yet it wins because CATEGORY has no rows. The first plain
  // category is number 5 because its SEQNO of 1 sorts ahead of NUMBER.
  const std::vector<Case> cases = {
      {"40 products against 40 keep the plain pair", "",
       R"({"count":5,"productCount":40,"sourceTables":{"category":"CATEGORY","category_product":"CATEGORY_PRODUCT"},)"
       R"("category":{"NUMBER":5,"CODE":"C5","CATEGORY":null,"GROUP":"G","NAME":"Cat 5","DESCRIPTION":null,"SEQNO":1,)"
       R"("BUTTONBACKCOLOR":null,"SHOWINPOS":1,"LASTMODIFIED":null},)"
       R"("category_product":{"CATEGORY":"C0","NUMBER":5,"PRODUCT":"P05","SEQNO":5,"DESCRIPTION":null,"UOM":"PCS",)"
       R"("PHOTO":null,"POSSHOWTEXT":1,"DTLKEY":null},)"
       R"("keys":["status","count","productCount","sourceTables","tables","dbPath"]})"},
      {"41 products against 40 take the _OL pair",
       "INSERT INTO CATEGORY_PRODUCT_OL (CATEGORY, PRODUCT, SEQNO, UOM) VALUES ('OL2', 'Q41', 41, 'PCS');",
       R"({"count":6,"productCount":41,)"
       R"("sourceTables":{"category":"CATEGORY_OL","category_product":"CATEGORY_PRODUCT_OL"},)"
       R"("category":{"NUMBER":1,"CODE":"OL1","NAME":"Online 1","SEQNO":1},)"
       R"("category_product":{"CATEGORY":"OL1","PRODUCT":"Q01","SEQNO":1,"UOM":"PCS"},)"
       R"("keys":["status","count","productCount","sourceTables","tables","dbPath"]})"},
      {"an empty CATEGORY takes the _OL pair whatever the products",
       "DELETE FROM CATEGORY; DELETE FROM CATEGORY_PRODUCT_OL WHERE SEQNO > 10;",
       R"({"count":6,"productCount":10,)"
       R"("sourceTables":{"category":"CATEGORY_OL","category_product":"CATEGORY_PRODUCT_OL"},)"
       R"("category":{"NUMBER":1,"CODE":"OL1","NAME":"Online 1","SEQNO":1},)"
       R"("category_product":{"CATEGORY":"OL1","PRODUCT":"Q01","SEQNO":1,"UOM":"PCS"},)"
       R"("keys":["status","count","productCount","sourceTables","tables","dbPath"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = old_file(c.variant_sql);
    if (!db) continue;
    // Both sides are JSON values here, so the spacing of the expected text doesn't matter.
    EXPECT_EQ(touch_panel_summary(import("import_touch_panel_v5", db->path())), Json::parse(c.summary));
  }
}

// Complements the table case in which BUY1FREE1 holds a single row and is kept. Here the table
// still exists but has no rows, which must lead to the twin just as a dropped table does.
TEST_F(V5Import, BuyOneFreeOneFallsBackToTheTwinOnlyWhenEmpty) {
  VONTREL_REQUIRE_FIREBIRD_ON_DEFAULT_PORT();
  auto db = old_file("DELETE FROM BUY1FREE1;");
  if (!db) return;
  const InvokeReply reply = import("import_buy1free1_v5", db->path());
  // Stops here on a rejection, because its plain text would make the parse below throw.
  ASSERT_TRUE(reply.ok) << reply.text;
  const Json answer = Json::parse(reply.text);
  // 100 rows from BUY1FREE1_OL plus the 2 rows of the other list, which has its own source and is
  // not touched by the DELETE.
  EXPECT_EQ(answer["count"], 102);
  EXPECT_EQ(answer["sourceTables"]["buy1free1"], "BUY1FREE1_OL");
  // Fatal on a mismatch, since the next check reads element 0.
  ASSERT_EQ(answer["tables"]["buy1free1"].size(), 100u);
  // The row has fewer fields than one from BUY1FREE1: a column the twin table lacks is left out,
  // while a column that exists without a value appears as null.
  EXPECT_EQ(answer["tables"]["buy1free1"][0],
            Json::parse(R"({"ID":1,"PRODUCT":"OL-1","BUYQTY":2,"FREEQTY":1,"DESCRIPTION":null,"UOM":null,)"
                        R"("LASTMODIFIED":null})"));
}

// A folder of the server's database folder whose name holds blanks, with
// the old file linked into it.
class V5ImportPaths : public V5Import {
 protected:
  // GoogleTest skips the test body when SetUp fails fatally, so the tests of this class can use db
  // and folder without checking them.
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD_ON_DEFAULT_PORT();
    auto made = old_file();
    ASSERT_TRUE(made);
    // Moved into the member so that the database lives as long as the fixture; the links made
    // later point to its file.
    db.emplace(std::move(*made));
    // The process id keeps test programs that run side by side out of each other's folder. Tests
    // within one process share the name, so they depend on TearDown to clear it.
    folder = fs::path(vontrel::testing::firebird_test_folder()) / fmt::format("old shop {}", ::getpid());
    fs::create_directories(folder);
    // The server opens the file itself and may run under another account, so the folder has to be
    // open to everyone.
    fs::permissions(folder, fs::perms::all);
  }
  // GoogleTest calls this even when SetUp stopped early, in which case folder may still be empty.
  // remove_all deletes the links without following them, so the database file stays until db is
  // destroyed. The error code keeps a failed cleanup from throwing.
  void TearDown() override {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }

  // Gives the one database a further file name, which tests name rules without making another
  // database. It throws if the name is already taken, so each name can be used once per test.
  fs::path link(const std::string& name) {
    const fs::path path = folder / name;
    fs::create_symlink(db->path(), path);
    return path;
  }

  // Empty until SetUp fills it, because the database can't be made before the server check.
  std::optional<FirebirdTestDatabase> db;
  fs::path folder;
};

TEST_F(V5ImportPaths, FileNamesAndArgumentForms) {
  const std::string numbering = "import_numbering_v5";
  const fs::path blanks = link("Old Shop Data.fdb");
  // The reply must repeat the path as it was given, less the outer blanks, and not the target of
  // the link. The rows are covered elsewhere, so the prefix ends after the count of 3.
  const std::string expected_prefix = R"({"status":"OK","dbPath":")" + blanks.string() + R"(","count":3,)";

  // Blanks around the path, and inside it.
  InvokeReply padded = import(numbering, "  " + blanks.string() + " \t");
  ASSERT_TRUE(padded.ok) << padded.text;
  // substr cuts at the end of a shorter text without throwing, so a reply that is too short fails
  // the comparison normally.
  EXPECT_EQ(padded.text.substr(0, expected_prefix.size()), expected_prefix);
  // The array form of `req`.
  InvokeReply array = import(numbering, Json::array({blanks.string()}));
  ASSERT_TRUE(array.ok) << array.text;
  // Equal to the last byte, so both argument forms must lead to the same path and the same rows.
  EXPECT_EQ(array.text, padded.text);
  // An extension in upper case, and the older one.
  EXPECT_TRUE(import(numbering, link("OLD.FDB").string()).ok);
  EXPECT_TRUE(import(numbering, link("old.gdb").string()).ok);

  // The answer to a path whose extension isn't accepted. Two of the files that get it do exist,
  // and "shop.fdb/inner" gets it rather than "not found", so the extension is judged before the
  // file is looked for.
  const std::string pick = "Select a Firebird database file (.fdb or .gdb)";
  // A directory with an accepted extension, to show that existing isn't enough: the answer is the
  // same "not found" as for a missing file.
  fs::create_directories(folder / "folder.fdb");
  // Only the last extension counts, so ".fdb" in the middle of the name doesn't help. The
  // temporary stream closes at the end of the statement, so the file is on disk before the import
  // runs.
  std::ofstream(folder / "notes.fdb.bak") << "x";
  std::ofstream(folder / "noextension") << "x";
  // Holds the whole `req` value instead of a path, so that wrong shapes and types can be listed
  // next to wrong paths.
  struct Refusal {
    Json req;
    std::string text;
  };
  // The blank path loses its blanks and then has no extension. The array form takes exactly one
  // element, so both zero and two are refused, each with its own wording. The request type named
  // in the first array message is the one this command reports, although its name mentions payment
  // types.
  const std::vector<Refusal> refusals = {
      {Json{{"dbPath", (folder / "notes.fdb.bak").string()}}, pick},
      {Json{{"dbPath", (folder / "noextension").string()}}, pick},
      {Json{{"dbPath", (folder / "shop.fdb" / "inner").string()}}, pick},
      {Json{{"dbPath", "   "}}, pick},
      {Json{{"dbPath", (folder / "folder.fdb").string()}},
       "Database file not found: " + (folder / "folder.fdb").string()},
      {Json{{"dbPath", (folder / "missing.fdb").string()}},
       "Database file not found: " + (folder / "missing.fdb").string()},
      {Json::array(), "invalid args `req` for command `import_numbering_v5`: invalid length 0, expected struct "
                      "ImportPaymentTypesV5Request with 1 element"},
      {Json::array({"a.fdb", "b.fdb"}),
       "invalid args `req` for command `import_numbering_v5`: invalid length 2, expected fewer elements in array"},
      {Json{{"path", "a.fdb"}}, "invalid args `req` for command `import_numbering_v5`: missing field `dbPath`"},
      {Json{{"dbPath", 5}},
       "invalid args `req` for command `import_numbering_v5`: invalid type: integer `5`, expected a string"},
  };
  for (const Refusal& r : refusals) {
    // The cases have no names, so the request itself identifies a failing one.
    SCOPED_TRACE(r.req.dump());
    EXPECT_EQ(import(numbering, r.req), rejected(r.text));
  }
  // Uses call directly, because import would add the `req` key whose absence is tested here.
  EXPECT_EQ(call(numbering, Json::object()),
            rejected("invalid args `req` for command `import_numbering_v5`: command import_numbering_v5 missing "
                     "required key req"));
}

TEST_F(V5ImportPaths, FilesTheServerRefuses) {
  // A local SQLite database named like an old file: the server's refusal.
  const fs::path sqlite = folder / "pos.fdb";
  {
    // The inner block closes the stream, so the file is complete before the server is asked to
    // open it.
    std::ofstream out(sqlite, std::ios::binary);
    // The explicit length 16 keeps the zero byte at the end of the header, which a plain C string
    // would drop. 16 + 4080 bytes make a file of 4096.
    out << std::string("SQLite format 3\0", 16) << std::string(4080, '\0');
  }
  // Readable by everyone, so the server can get as far as the contents and the refusal isn't
  // merely about file permissions.
  fs::permissions(sqlite,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  const InvokeReply refused = import("import_users_v5", sqlite.string());
  EXPECT_FALSE(refused.ok);
  // The server words its own refusal, so only the ending is fixed: the path in brackets, which
  // tells the user which file was meant.
  const std::string tail = " [" + sqlite.string() + "]";
  // Fatal, because the subtraction below is unsigned: a text shorter than the tail would wrap to a
  // huge start position and make substr throw.
  ASSERT_GE(refused.text.size(), tail.size()) << refused.text;
  EXPECT_EQ(refused.text.substr(refused.text.size() - tail.size()), tail) << refused.text;

  // The login comes from the program's setting, and its password never
  // shows in the failure.
  v5_state = V5ImportState([] {
    accounting::AccountingLoginDefaults login;
    login.password = "not-the-servers-password";
    return login;
  });
  // The link leads to the good database, which leaves the login as the only reason to fail.
  const InvokeReply wrong = import("import_users_v5", link("shop.fdb").string());
  EXPECT_FALSE(wrong.ok);
  // The wrong password contains the word "password" itself, so this check says something about the
  // server's message only together with the next one, which rules out that the password was
  // printed.
  EXPECT_NE(wrong.text.find("password"), std::string::npos) << wrong.text;
  EXPECT_EQ(wrong.text.find("not-the-servers-password"), std::string::npos) << wrong.text;
}

// Opens no database, so it needs no server and runs everywhere.
TEST_F(V5Import, FileDialogChoiceAndCancel) {
  // An empty choice stands for a canceled dialog. Canceling is still a successful reply; the
  // caller tells it apart by the "ok" and "canceled" fields.
  app.dialog.choice = std::nullopt;
  EXPECT_EQ(call("app_select_vontrel_v5_database"), ok(R"({"ok":false,"canceled":true,"path":null})"));
  // Checked after a single call, so the dialog must have been opened exactly once with this title.
  EXPECT_EQ(app.dialog.titles, std::vector<std::string>{"Choose Vontrel Ver 5xx Database"});
  // The path need not exist: the command returns the choice as it is, with its blanks and upper
  // case, and leaves the checks to the import commands.
  app.dialog.choice = fs::path("/data/old shop/SHOP.FDB");
  EXPECT_EQ(call("app_select_vontrel_v5_database"),
            ok(R"({"ok":true,"canceled":false,"path":"/data/old shop/SHOP.FDB"})"));
}

}  // namespace
}  // namespace vontrel::import_export
