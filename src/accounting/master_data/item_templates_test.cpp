// Item templates over the loopback API against the real Firebird server:
// the request checks, creating and changing a template with all its lines
// rewritten, and databases whose tables lack the newer columns.
#include "accounting/master_data/item_templates.hpp"

#include "accounting/master_data/test_support.hpp"

namespace vontrel::accounting::master_data {
namespace {

// The line columns the base fixture lacks.
constexpr const char* template_line_columns_sql =
    "ALTER TABLE ST_ITEM_TPLDTL ADD DESCRIPTION VARCHAR(100), ADD DESCRIPTION2 VARCHAR(100), ADD QTY NUMERIC(18,4), "
    "ADD UOM VARCHAR(10), ADD UNITAMOUNT NUMERIC(18,4), ADD DISC VARCHAR(20), ADD AMOUNT NUMERIC(18,2), "
    "ADD PRINTABLE BOOLEAN, ADD REMARK1 VARCHAR(200), ADD REMARK2 VARCHAR(200); COMMIT;";

// SetUp adds the line columns before each test, so it relies on the base class supplying a
// database that does not have them yet. Tests change data through the API and read it back with
// select over a separate connection, which sees only what was committed.
class ItemTemplates : public test::MasterDataApi {
 protected:
  void SetUp() override {
    MasterDataApi::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so without this
    // test isql would run against a database that may not have been set up.
    if (HasFatalFailure() || IsSkipped()) return;
    isql(template_line_columns_sql);
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed
  // connection or query is recorded and gives an empty vector, so callers check the size before
  // indexing where rows might be missing.
  std::vector<Row> select(const std::string& sql) const {
    auto connection = ardenoacc_connect(db->settings());
    EXPECT_TRUE(connection) << connection.error().message;
    if (!connection) return {};
    auto rows = connection->query(sql);
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? *rows : std::vector<Row>{};
  }
};

TEST_F(ItemTemplates, RefusedRequestsAnswerBeforeTouchingTheDatabase) {
  const Json line = {{"itemcode", "A100"}, {"uom", "UNIT"}, {"qty", 1}};
  // Puts one line into an otherwise complete request, so a refusal can only come from that line.
  auto with_line = [&](Json changed) {
    Json body = {{"code", "NEW"}, {"description", "Baru"}, {"isNew", true}, {"details", Json::array({changed})}};
    return body;
  };
  const std::string bad_line = "Each detail needs an item code, UOM and positive quantity";
  // The first four cases break the header fields or the details array, the others a single line.
  // The text "dua" is no number, and true is neither a number nor a string, so both fail the
  // quantity check just as 0 and -1 do.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"code", " "}, {"description", "Baru"}, {"details", Json::array()}}, "Code and description are required"},
      {{{"code", "NEW"}, {"details", Json::array()}}, "Code and description are required"},
      {{{"code", "NEW"}, {"description", "Baru"}}, "Missing template details"},
      {{{"code", "NEW"}, {"description", "Baru"}, {"details", Json::object()}}, "Missing template details"},
      {with_line({{"itemcode", "A100"}, {"uom", "UNIT"}, {"qty", 0}}), bad_line},
      {with_line({{"itemcode", "A100"}, {"uom", "UNIT"}, {"qty", -1}}), bad_line},
      {with_line({{"itemcode", "A100"}, {"uom", "UNIT"}, {"qty", "dua"}}), bad_line},
      {with_line({{"itemcode", "A100"}, {"uom", "UNIT"}}), bad_line},
      {with_line({{"itemcode", "A100"}, {"uom", "UNIT"}, {"qty", true}}), bad_line},
      {with_line({{"itemcode", " "}, {"uom", "UNIT"}, {"qty", 1}}), bad_line},
      {with_line({{"itemcode", "A100"}, {"qty", 1}}), bad_line},
  };
  for (const auto& [body, failure] : cases) {
    // A closed port: had the check let the request through, the answer
    // would be the connection's failure.
    auto reply = server->call("POST", "/save_stock_template",
                              accounting_headers("2", fmt::format("127.0.0.1/{}", closed_port())), body.dump());
    EXPECT_EQ(reply.status, 400) << body.dump();
    EXPECT_EQ(reply.text, Json({{"error", failure}}).dump()) << body.dump();
  }
  // The line is valid here, so only the connection mode can be refused. That happens while the
  // settings are read, before the template itself is checked.
  auto bad_mode = server->call("POST", "/save_stock_template", accounting_headers("4"), with_line(line).dump());
  EXPECT_EQ(bad_mode.status, 400);
  EXPECT_EQ(bad_mode.text, R"({"error":"Unsupported Ardeno Accounting database connection mode."})");
}

// The steps build on each other: the counts in the final listing hold only after the create, the
// edit and the emptied BREAKFAST template, so reordering them breaks the later checks.
TEST_F(ItemTemplates, ATemplateIsCreatedThenRewrittenWithItsLines) {
  // The spaces around the code and description and the quantity given as text are deliberate: they
  // should be stored as LUNCH, "Set Tengah Hari" and 2.5.
  const Json create = {{"code", " lunch "},
                       {"description", " Set Tengah Hari "},
                       {"isNew", true},
                       {"isActive", true},
                       {"details",
                        {{{"itemcode", "A100"}, {"uom", "UNIT"}, {"qty", "2.5"}, {"location", "GUDANG"}},
                         {{"itemcode", "B200"}, {"uom", "UNIT"}, {"qty", 1}, {"remark1", "tanpa gula"}}}}};
  auto created = post("/save_stock_template", create);
  ASSERT_EQ(created.status, 200) << created.text;
  EXPECT_EQ(created.text, R"({"status":0,"code":"LUNCH"})");
  // The same request now finds one header while isNew is still true, so it is refused.
  auto again = post("/save_stock_template", create);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.text, R"({"error":"Template code already exists"})");

  auto lines =
      select("SELECT SEQ, ITEMCODE, QTY, LOCATION, REMARK1 FROM ST_ITEM_TPLDTL WHERE CODE='LUNCH' ORDER BY SEQ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0][2].value, ColumnValue(2.5));
  EXPECT_EQ(*lines[0][3].value.text(), "GUDANG");
  EXPECT_EQ(*lines[1][4].value.text(), "tanpa gula");
  auto header = select("SELECT DESCRIPTION, ISACTIVE, LASTMODIFIED FROM ST_ITEM_TPL WHERE CODE='LUNCH'");
  ASSERT_EQ(header.size(), 1u);
  EXPECT_EQ(*header[0][0].value.text(), "Set Tengah Hari");
  EXPECT_EQ(header[0][1].value, ColumnValue(true));
  // A timestamp value shows that the header column is a TIMESTAMP and that the insert filled it.
  EXPECT_NE(header[0][2].value.timestamp(), nullptr);

  // A change without isActive writes false and leaves only the lines sent.
  const Json change = {{"code", "LUNCH"},
                       {"description", "Set Baru"},
                       {"details", {{{"itemcode", "C300"}, {"uom", "BOX"}, {"qty", 3}}}}};
  // Without isNew this is an edit, which needs the LUNCH header created above.
  auto changed = post("/save_stock_template", change);
  ASSERT_EQ(changed.status, 200) << changed.text;
  lines = select("SELECT SEQ, ITEMCODE FROM ST_ITEM_TPLDTL WHERE CODE='LUNCH'");
  ASSERT_EQ(lines.size(), 1u);
  // Numbering starts again at 1 because the two old lines are deleted first; lines added after
  // them would have started at 3.
  EXPECT_EQ(lines[0][0].value, ColumnValue(std::int64_t{1}));
  EXPECT_EQ(*lines[0][1].value.text(), "C300");
  header = select("SELECT ISACTIVE FROM ST_ITEM_TPL WHERE CODE='LUNCH'");
  EXPECT_EQ(header[0][0].value, ColumnValue(false));

  // The lower-case code reaches the fixture's BREAKFAST template, and the empty array removes its
  // lines while the header stays.
  auto empty = post("/save_stock_template",
                    Json{{"code", "breakfast"}, {"description", "Set Pagi"}, {"details", Json::array()}});
  ASSERT_EQ(empty.status, 200) << empty.text;
  EXPECT_TRUE(select("SELECT 1 FROM ST_ITEM_TPLDTL WHERE CODE='BREAKFAST'").empty());

  // No header has this code and isNew is absent, so the request counts as an edit of a template
  // that has gone.
  auto gone = post("/save_stock_template",
                   Json{{"code", "NONE"}, {"description", "Tiada"}, {"details", Json::array()}});
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(gone.text, R"({"error":"Template no longer exists; refresh before saving"})");

  auto listed = post("/st_item_templates", Json::object());
  ASSERT_EQ(listed.status, 200) << listed.text;
  const Json list = reply_json(listed);
  // The two templates are LUNCH and BREAKFAST; the single line is C300, since BREAKFAST was
  // emptied.
  ASSERT_EQ(list["templates"].size(), 2u) << listed.text;
  ASSERT_EQ(list["details"].size(), 1u) << listed.text;
  EXPECT_EQ(list["details"][0]["ITEMCODE"], "C300") << listed.text;
  // The edit sent no location, so the key appears only because a statement that selects LOCATION
  // succeeded.
  EXPECT_TRUE(list["details"][0].contains("LOCATION")) << listed.text;
}

// REMARK1 holds 200 characters and the line sends 201, so the insert fails after the header update
// and the delete have already run. Both must be undone.
TEST_F(ItemTemplates, AFailedLineRollsTheWholeTemplateBack) {
  const Json body = {
      {"code", "BREAKFAST"},
      {"description", "Diubah"},
      {"details", {{{"itemcode", "A100"}, {"uom", "UNIT"}, {"qty", 1}, {"remark1", std::string(201, 'r')}}}}};
  auto reply = post("/save_stock_template", body);
  EXPECT_EQ(reply.status, 400) << reply.text;
  EXPECT_NE(reply_json(reply)["error"].get<std::string>().find("REMARK1"), std::string::npos) << reply.text;
  // The two fixture lines are back, so the delete was rolled back; the old description below shows
  // the same for the header.
  EXPECT_EQ(select("SELECT 1 FROM ST_ITEM_TPLDTL WHERE CODE='BREAKFAST'").size(), 2u);
  EXPECT_EQ(*select("SELECT DESCRIPTION FROM ST_ITEM_TPL WHERE CODE='BREAKFAST'")[0][0].value.text(), "Set Pagi");
}

TEST_F(ItemTemplates, OlderSchemasAreListedAndSavedWithoutTheMissingColumns) {
  // The first COMMIT completes the drop before a column of the same name is added with another
  // type.
  isql("ALTER TABLE ST_ITEM_TPLDTL DROP LOCATION, DROP PROJECT; "
       "ALTER TABLE ST_ITEM_TPL DROP LASTMODIFIED; COMMIT; ALTER TABLE ST_ITEM_TPL ADD LASTMODIFIED BIGINT; COMMIT;");
  auto listed = post("/st_item_templates", std::string("[]"));
  ASSERT_EQ(listed.status, 200) << listed.text;
  const Json line = reply_json(listed)["details"][0];
  // 13 is the number of columns in the shortest statement. With LOCATION gone the first two
  // statements fail, and the third fails because the line table has no LASTMODIFIED.
  EXPECT_EQ(line.size(), 13u) << listed.text;
  EXPECT_FALSE(line.contains("LOCATION")) << listed.text;

  auto refused = post("/save_stock_template",
                      Json{{"code", "BREAKFAST"},
                           {"description", "Set Pagi"},
                           {"details", {{{"itemcode", "A100"}, {"uom", "UNIT"}, {"qty", 1}, {"location", "GUDANG"}}}}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.text, R"({"error":"Ardeno-ACC template detail table has no LOCATION column"})");
  // The same request with a blank location is saved, as there is no value to lose.
  auto saved = post("/save_stock_template",
                    Json{{"code", "BREAKFAST"},
                         {"description", "Set Pagi"},
                         {"details", {{{"itemcode", "A100"}, {"uom", "UNIT"}, {"qty", 1}, {"location", ""}}}}});
  ASSERT_EQ(saved.status, 200) << saved.text;
  auto stamp = select("SELECT LASTMODIFIED FROM ST_ITEM_TPL WHERE CODE='BREAKFAST'");
  ASSERT_EQ(stamp.size(), 1u);
  ASSERT_NE(stamp[0][0].value.integer(), nullptr);
  // This many seconds after 1970 falls in November 2023, so a zero or a count of days would fail
  // the check.
  EXPECT_GT(*stamp[0][0].value.integer(), 1'700'000'000);

  // The header statement has no older form.
  isql("ALTER TABLE ST_ITEM_TPL DROP ISACTIVE; COMMIT;");
  auto failed = post("/st_item_templates");
  EXPECT_EQ(failed.status, 500);
  // The prefix is the label that item_template_list passes with the header statement.
  EXPECT_TRUE(reply_json(failed)["error"].get<std::string>().starts_with("stock templates: ")) << failed.text;
}

// REMARK2 is among the columns that all four line statements select, so none of them can succeed.
TEST_F(ItemTemplates, ListingFailsWhenNoLineStatementFits) {
  isql("ALTER TABLE ST_ITEM_TPLDTL DROP REMARK2; COMMIT;");
  auto failed = post("/st_item_templates");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.text, R"({"error":"Unable to read Ardeno-ACC template detail rows"})");
}

// Calls the function directly so that settings with an unreachable primary can be passed in. The
// request has no isNew, so BREAKFAST must already exist in the alternate database.
TEST_F(ItemTemplates, ASaveRunsOnTheAlternateWhenThePrimaryIsUnreachable) {
  auto saved = item_template_request_check(closed_primary_with_working_alternate(),
                                           Json{{"code", "BREAKFAST"},
                                                {"description", "Set Pagi"},
                                                {"details", {{{"itemcode", "A100"}, {"uom", "U"}, {"qty", 1}}}}});
  ASSERT_TRUE(saved) << saved.error().message;
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(*saved, (Json{{"status", 0}, {"code", "BREAKFAST"}}));
}

}  // namespace
}  // namespace vontrel::accounting::master_data
