/*
 * Runs the design replacement against a real SQLite file with a small schema, and the JSON
 * normalizing on its own. Each fixture test starts from the same seeded rows, calls
 * replace_report_designs with JSON built by the two helpers and compares the result through text
 * queries. The refusal table also pins which check answers first, so reordering the checks can
 * break it. The ids in the expected texts follow from the seeded rows.
 */
#include "localdb/report_designs.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "localdb/test_connection.hpp"
#include "localdb/test_support.hpp"

namespace vontrel::localdb {
namespace {

using dbtest::query_text;

// Row 5 has a type with a leading space and in lower case, to show that such rows belong to
// Receipt too. The highest seeded id is 7, so the next id SQLite assigns is 8. The UNIQUE on CODE
// is required by the upsert of the settings.
constexpr const char* designs_schema_sql =
    "CREATE TABLE report_choice (id INTEGER PRIMARY KEY AUTOINCREMENT, report_type TEXT, report_name TEXT, "
    "is_default INTEGER, fields_config TEXT, paper_size TEXT, printer_choice TEXT, margin_top REAL, margin_right REAL, "
    "margin_bottom REAL, margin_left REAL, created_at TEXT, updated_at TEXT, is_system INTEGER);"
    "CREATE TABLE setting_preference (id INTEGER PRIMARY KEY AUTOINCREMENT, CODE TEXT UNIQUE, VALUE TEXT);"
    "INSERT INTO report_choice (id, report_type, report_name, fields_config) VALUES "
    "(4, 'Receipt', 'Receipt 80mm', '{}'), (5, ' receipt', 'Old Name', '{}'), (6, 'Kitchen', 'Slip', '{}'),"
    "(7, 'Label', 'Label 1', '{}');"
    "INSERT INTO setting_preference (CODE, VALUE) VALUES ('g_ccA4Title1', 'old title');";

// A minimal design that passes the checks when the type and name do. Members of extra are set last
// and replace the base ones, which is how a case sends a null fields_config.
Json design(const char* type, const char* name, Json extra = Json::object()) {
  Json d = {{"report_type", type}, {"report_name", name}, {"fields_config", Json::object()}};
  for (auto& [key, value] : extra.items()) d[key] = value;
  return d;
}

// With null settings the setting_preference member is left out altogether, which is accepted. An
// empty object passed instead is stored and leads to a refusal.
Json tables_of(Json designs, Json settings = nullptr) {
  Json t = {{"report_choice", std::move(designs)}};
  if (!settings.is_null()) t["setting_preference"] = std::move(settings);
  return t;
}

// The folder is declared before the connection, so the connection is destroyed first, while the
// folder that holds its file still exists.
class ReportDesigns : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open_test_connection((folder_.path() / "pos.sqlite").native());
    ASSERT_TRUE(db);
    db_ = std::move(*db);
    ASSERT_TRUE(db_.exec(designs_schema_sql));
  }
  dbtest::TempFolder folder_;
  Connection db_;
};

// Every refusal, in the order of the checks; nothing is written.
TEST_F(ReportDesigns, RefusesAnInvalidSetAndWritesNothing) {
  // A valid slip design, so that the kitchen case using it has nothing wrong but the design row
  // beside it.
  const Json kitchen_design = {{"CODE", "g_fnbKitchenSlipDesign"}, {"VALUE", "{\"lines\":[]}"}};
  struct Case {
    const char* type;
    Json tables;
    const char* refusal;
  };
  // The cases are chosen so that the named check is the first to fail. The 501 equal designs would
  // also be duplicates, but the size is checked before any row is. " receipt a " repeats "Receipt
  // A" only after trimming and case folding. The label case uses the right margin, because a
  // negative top or left one is allowed there. The last kitchen case sends an accepted setting,
  // yet not the slip design that the type requires.
  const Case cases[] = {
      {"receipt", tables_of(Json::array({design("Receipt", "A")})), "Unsupported report type"},
      {"Receipt", Json::array(), "Incomplete report designs"},
      {"Receipt", Json{{"report_choice", Json::object()}}, "Incomplete report designs"},
      {"Receipt", tables_of(Json::array()), "Empty or oversized report designs"},
      {"Receipt", tables_of(Json(std::vector<Json>(501, design("Receipt", "A")))), "Empty or oversized report designs"},
      {"Kitchen", tables_of(Json::array({design("Kitchen", "A")}), Json::array({kitchen_design})),
       "Different report type"},
      {"Receipt", tables_of(Json::array({design("CashIn", "A")})), "Different report type"},
      {"Receipt", tables_of(Json::array({design("Receipt", "Receipt A"), design("Receipt", " receipt a ")})),
       "Empty or duplicate report name"},
      {"Receipt", tables_of(Json::array({design("Receipt", "  ")})), "Empty or duplicate report name"},
      {"Receipt", tables_of(Json::array({design("Receipt", "A", {{"fields_config", "42"}})})), "Invalid report JSON"},
      {"Receipt", tables_of(Json::array({design("Receipt", "A", {{"fields_config", nullptr}})})),
       "Invalid report JSON"},
      {"Receipt", tables_of(Json::array({design("Receipt", "A", {{"margin_left", -5}})})), "Invalid report margin"},
      {"Receipt", tables_of(Json::array({design("Receipt", "A", {{"margin_top", 1000.5}})})), "Invalid report margin"},
      {"Receipt", tables_of(Json::array({design("Receipt", "A", {{"margin_right", "3"}})})), "Invalid report margin"},
      {"Label", tables_of(Json::array({design("Label", "A", {{"margin_right", -1}})})), "Invalid report margin"},
      {"Receipt",
       tables_of(
           Json::array({design("Receipt", "A", {{"is_default", 1}}), design("Receipt", "B", {{"is_default", 1}})})),
       "Multiple default reports"},
      {"Receipt", tables_of(Json::array({design("Receipt", "A")}), Json::object()), "Invalid report settings"},
      {"Receipt",
       tables_of(Json::array({design("Receipt", "A")}), Json::array({{{"CODE", "g_ccA4Title1"}, {"VALUE", "x"}}})),
       "Unrelated or invalid report setting"},
      {"CloseCounter",
       tables_of(Json::array({design("CloseCounter", "A")}), Json::array({{{"CODE", "g_ccA4Title4"}, {"VALUE", "x"}}})),
       "Unrelated or invalid report setting"},
      {"CloseCounter",
       tables_of(Json::array({design("CloseCounter", "A")}),
                 Json::array({{{"CODE", "g_ccA4Title1"}, {"VALUE", "x"}}, {{"CODE", "g_ccA4Title1"}, {"VALUE", "y"}}})),
       "Unrelated or invalid report setting"},
      {"CloseCounter",
       tables_of(Json::array({design("CloseCounter", "A")}), Json::array({{{"CODE", "g_ccA4Title1"}, {"VALUE", 3}}})),
       "Unrelated or invalid report setting"},
      {"Kitchen", tables_of(Json::array(), Json::array({{{"CODE", "g_fnbKitchenSlipDesign"}, {"VALUE", "7"}}})),
       "Invalid report JSON"},
      {"Kitchen", tables_of(Json::array(), Json::array({{{"CODE", "g_fnbKitchenSlipPrintUom"}, {"VALUE", "1"}}})),
       "Incomplete kitchen design"},
  };
  // Taken once before the loop and compared once after it, so a write by any of the cases shows
  // up, though not which case made it.
  const std::string before = query_text(db_, "SELECT group_concat(id || report_name) FROM report_choice");
  for (const Case& c : cases) {
    // Names the failing case in the output. The cut at 160 characters keeps the case with 501
    // designs readable.
    SCOPED_TRACE(std::string(c.type) + " " + c.tables.dump().substr(0, 160));
    auto replaced = replace_report_designs(db_, c.type, c.tables);
    // Ends the test if a set is accepted, since the next line reads an error that would not exist.
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message, c.refusal);
  }
  EXPECT_EQ(query_text(db_, "SELECT group_concat(id || report_name) FROM report_choice"), before);
  EXPECT_EQ(query_text(db_, "SELECT VALUE FROM setting_preference WHERE CODE = 'g_ccA4Title1'"), "old title");
}

// Covers a surviving name, a new name and a dropped one in a single replacement, along with the
// defaults and the limits of what counts as 1.
TEST_F(ReportDesigns, ReplacesTheTypeKeepingIdsOfSurvivingNames) {
  // The first design matches row 4 by its folded name and has its top margin at the highest
  // accepted value. The second sends true and 1.0 for the flags and a number for paper_size: the
  // flags must read as 0 and the size must fall back to the default.
  const Json designs = Json::array({
      design(
          " receipt ", " RECEIPT 80MM ",
          {{"is_default", 1}, {"fields_config", "{\"b\": 1, \"a\": [1, 2]}"}, {"margin_top", 1000}, {"is_system", 1}}),
      design("Receipt", "New Name",
             {{"is_default", true}, {"is_system", 1.0}, {"paper_size", 58}, {"fields_config", Json::array({1})}}),
  });
  auto replaced = replace_report_designs(db_, "Receipt", tables_of(designs));
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(*replaced, 2);
  // The first row keeps id 4 but takes the new spelling of the name, trimmed. Its type is the one
  // passed to the call, not the " receipt " in the row. The fields are compact with "b" still
  // before "a". Row 5 is gone, as its name was not sent, and the new name gets id 8.
  EXPECT_EQ(
      query_text(db_, "SELECT group_concat(id || ':' || report_type || ':' || report_name || ':' || is_default || "
                      "':' || is_system || ':' || fields_config || ':' || paper_size || ':' || printer_choice || "
                      "':' || margin_top || ':' || margin_left, ' / ') FROM "
                      "(SELECT * FROM report_choice WHERE UPPER(TRIM(report_type)) = 'RECEIPT' ORDER BY id)"),
      "4:Receipt:RECEIPT 80MM:1:1:{\"b\":1,\"a\":[1,2]}:Receipt80mm:<Default Receipt Printer>:1000.0:0.0 / "
      "8:Receipt:New Name:0:0:[1]:Receipt80mm:<Default Receipt Printer>:0.0:0.0");
  // In LIKE each underscore stands for exactly one character, so this checks the shape of the time
  // with its three decimals and not its value. The two columns are equal because one INSERT fills
  // both.
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM report_choice WHERE created_at LIKE '____-__-__T__:__:__.___Z' AND "
                            "updated_at = created_at AND report_type = 'Receipt'"),
            "2");
  // Other types stay.
  EXPECT_EQ(query_text(db_, "SELECT group_concat(id) FROM report_choice WHERE report_type IN ('Kitchen', 'Label')"),
            "6,7");
}

// Runs three types one after the other on the same database, so each step also works on what the
// earlier ones left.
TEST_F(ReportDesigns, KitchenIsSettingsOnlyAndLabelsMayHaveNegativeMargins) {
  auto kitchen = replace_report_designs(
      db_, "Kitchen",
      tables_of(Json::array(), Json::array({{{"CODE", "g_fnbKitchenSlipDesign"}, {"VALUE", "{ \"lines\" : [] }"}}})));
  ASSERT_TRUE(kitchen) << kitchen.error().message;
  // The count covers designs and not settings, so a successful kitchen replacement reports 0. The
  // seeded kitchen row is deleted all the same.
  EXPECT_EQ(*kitchen, 0);
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM report_choice WHERE report_type = 'Kitchen'"), "0");
  // The slip design is kept exactly as sent.
  EXPECT_EQ(query_text(db_, "SELECT VALUE FROM setting_preference WHERE CODE = 'g_fnbKitchenSlipDesign'"),
            "{ \"lines\" : [] }");

  // The type "label" in the row matches "Label" without regard to case, and a top margin of -1000
  // is the lowest one accepted. The unchanged name keeps id 7.
  auto label = replace_report_designs(
      db_, "Label", tables_of(Json::array({design("label", "Label 1", {{"margin_left", -5}, {"margin_top", -1000}})})));
  ASSERT_TRUE(label) << label.error().message;
  EXPECT_EQ(query_text(db_, "SELECT id || ':' || margin_left FROM report_choice WHERE report_type = 'Label'"),
            "7:-5.0");

  // One code is already stored and one is new, so this takes both the update and the insert side
  // of the upsert.
  auto close = replace_report_designs(db_, "CloseCounter",
                                      tables_of(Json::array({design("CloseCounter", "A4")}),
                                                Json::array({{{"CODE", "g_ccA4Title1"}, {"VALUE", "new title"}},
                                                             {{"CODE", "g_ccA4Footer3"}, {"VALUE", "bye"}}})));
  ASSERT_TRUE(close) << close.error().message;
  EXPECT_EQ(
      query_text(db_, "SELECT group_concat(CODE || '=' || VALUE) FROM setting_preference WHERE CODE LIKE 'g_cc%'"),
      "g_ccA4Title1=new title,g_ccA4Footer3=bye");
}

// A transaction the front end left open is neither joined nor rolled back.
TEST_F(ReportDesigns, LeavesAnOpenFrontEndTransactionAlone) {
  // The insert stays uncommitted, so a rollback by the call under test would make the row vanish.
  ASSERT_TRUE(db_.exec("BEGIN; INSERT INTO setting_preference (CODE, VALUE) VALUES ('pending', '1');"));
  auto replaced = replace_report_designs(db_, "Receipt", tables_of(Json::array({design("Receipt", "A")})));
  ASSERT_FALSE(replaced);
  // Autocommit being off shows that the transaction is still open after the refused call.
  EXPECT_FALSE(db_.autocommit());
  EXPECT_EQ(query_text(db_, "SELECT VALUE FROM setting_preference WHERE CODE = 'pending'"), "1");
  // COMMIT fails in SQLite when no transaction is active, so its success confirms that the earlier
  // BEGIN still held.
  ASSERT_TRUE(db_.exec("COMMIT"));
}

// Accepted values are given both as JSON and as text holding JSON. The refused ones include text
// that parses well but holds a number or a string.
TEST(ReportJsonNormalize, AcceptsOnlyObjectsAndArrays) {
  struct Case {
    Json value;
    const char* expected;  // nullptr: refused
  };
  // In the first case "z" comes before "a", so sorting the keys would fail the test.
  const Case cases[] = {
      {Json::parse(R"({"z":1,"a":{"k":[true,null]}})"), R"({"z":1,"a":{"k":[true,null]}})"},
      {Json(" [ 1 , 2 ] "), "[1,2]"},
      {Json("{\"x\": \"y\"}"), R"({"x":"y"})"},
      {Json("42"), nullptr},
      {Json("\"text\""), nullptr},
      {Json("{broken"), nullptr},
      {Json(nullptr), nullptr},
      {Json(true), nullptr},
      {Json(3.5), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto normalized = report_json_normalize(c.value);
    // The assertion in each branch comes first because the value and the error exist only in their
    // own outcome.
    if (c.expected) {
      ASSERT_TRUE(normalized) << normalized.error().message;
      EXPECT_EQ(*normalized, c.expected);
    } else {
      ASSERT_FALSE(normalized);
      EXPECT_EQ(normalized.error().message, "Invalid report JSON");
    }
  }
}

}  // namespace
}  // namespace vontrel::localdb
