// Column cache, schema checks, row writers, statements, generators and the
// posting readiness, against the test Firebird server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/generators.hpp"
#include "accounting/access/posting_readiness.hpp"
#include "accounting/access/row_writers.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/schema_checks.hpp"
#include "accounting/access/statements.hpp"
#include "firebird/firebird_test_database.hpp"

namespace vontrel::accounting {
namespace {

using testing::FirebirdTestDatabase;

// Gives each test its own database, built from the fixture scripts it names, and one open
// connection to it. Tests call open themselves because the scripts decide which columns,
// generators and rows exist.
class AccountingSchema : public ::testing::Test {
 protected:
  // The database has to exist before the connection, since the connection settings come from it.
  // Later scripts in the list can alter what schema.sql has set up.
  void open(const std::vector<std::string>& fixtures) {
    auto created = FirebirdTestDatabase::create(fixtures);
    ASSERT_TRUE(created.has_value()) << created.error().message;
    db_.emplace(std::move(*created));
    auto connection = ardenoacc_connect(db_->settings());
    ASSERT_TRUE(connection.has_value()) << connection.error().message;
    connection_.emplace(std::move(*connection));
  }
  void SetUp() override { VONTREL_REQUIRE_FIREBIRD(); }

  // Returns the rows as one JSON value so a test can compare a whole result through dump(). A
  // failed query is recorded as a test failure and gives a null value, so the test goes on.
  Json select(const std::string& sql) {
    auto rows = ardenoacc_query_rows(*connection_, sql);
    EXPECT_TRUE(rows.has_value()) << rows.error().message;
    return rows ? Json(*rows) : Json();
  }

  // Declared before the connection because members are destroyed in reverse order: the connection
  // goes first, then the database it points to.
  std::optional<FirebirdTestDatabase> db_;
  std::optional<Connection> connection_;
};

TEST_F(AccountingSchema, ColumnCacheReadsNamesAndLengths) {
  open({"schema.sql"});
  // One name in lower case, one unknown and one in upper case. The unknown table gets no entry and
  // causes no error, which is why the size below is 2 and not 3.
  auto cache = ardenoacc_table_columns(*connection_, {"st_item", "NO_SUCH_TABLE", "SL_CS"});
  ASSERT_TRUE(cache.has_value()) << cache.error().message;
  EXPECT_EQ(cache->size(), 2u);
  ASSERT_TRUE(cache->contains("ST_ITEM"));
  const TableColumns& item = cache->at("ST_ITEM");
  EXPECT_TRUE(item.columns.contains("DOCKEY"));
  EXPECT_TRUE(item.columns.contains("DESCRIPTION3"));
  // TextLength holds the character limit, then the byte limit. Here both are 80, while
  // DESCRIPTION2 below allows 40 characters in up to 160 bytes. The two limits are checked
  // separately, so both must be read correctly.
  EXPECT_EQ(item.text_lengths.at("DESCRIPTION"), (TextLength{80, 80}));
  EXPECT_EQ(item.text_lengths.at("DESCRIPTION2"), (TextLength{40, 160}));
  // Columns without a text length are still listed in columns but have no entry in text_lengths.
  // The length check accepts a text for such a column unmeasured, and the insert code uses the
  // missing DESCRIPTION3 entry to send that note as a parameter.
  EXPECT_FALSE(item.text_lengths.contains("DOCKEY"));
  EXPECT_FALSE(item.text_lengths.contains("DESCRIPTION3"));
  EXPECT_FALSE(item.text_lengths.contains("LASTMODIFIED"));

  // Asking for no tables succeeds with an empty cache, so callers need no special case for an
  // empty list.
  auto empty = ardenoacc_table_columns(*connection_, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // The apostrophe has to be doubled in the query. The read then succeeds and finds nothing, where
  // an unescaped name would break the statement.
  auto quoted = ardenoacc_table_columns(*connection_, {"O'BRIEN"});
  ASSERT_TRUE(quoted.has_value()) << quoted.error().message;
  EXPECT_TRUE(quoted->empty());
  EXPECT_EQ(quote_table_name_list({"sl_cs", "O'B"}), (std::vector<std::string>{"'SL_CS'", "'O''B'"}));
}

TEST_F(AccountingSchema, TypeMapAndProbes) {
  open({"schema.sql"});
  // This reader folds the table name to upper case, as the lower-case argument shows. Some of the
  // probes further down do not.
  auto types = fb_table_columns(*connection_, "st_item");
  ASSERT_TRUE(types.has_value()) << types.error().message;
  EXPECT_EQ(types->at("REFPRICE").field_type, 16);
  EXPECT_NE(types->at("REFPRICE").sub_type, 0);
  EXPECT_EQ(types->at("DOCKEY"), (ColumnType{8, 0, 4}));
  EXPECT_EQ(types->at("DESCRIPTION3").field_type, 261);
  // The last number is the same 160 bytes the column cache reports for DESCRIPTION2, so the two
  // readers agree on the column's size.
  EXPECT_EQ(types->at("DESCRIPTION2"), (ColumnType{37, 0, 160}));
  // An unknown table and a blank name both give an empty map, not an error. A caller that needs
  // the table has to test for emptiness itself.
  EXPECT_TRUE(fb_table_columns(*connection_, "NO_SUCH")->empty());
  EXPECT_TRUE(fb_table_columns(*connection_, "  ")->empty());

  // ardenoacc_table_names and ardenoacc_column_names compare the name exactly as given, so a
  // lower-case name finds nothing. ardenoacc_column_exists accepts both of its names in lower
  // case.
  EXPECT_TRUE(ardenoacc_table_names(*connection_, "ST_ITEM").value());
  EXPECT_FALSE(ardenoacc_table_names(*connection_, "st_item").value());
  EXPECT_TRUE(ardenoacc_column_names(*connection_, "GL_ACC").value().contains("SPECIALACCTYPE"));
  EXPECT_TRUE(ardenoacc_column_names(*connection_, "gl_acc").value().empty());
  EXPECT_TRUE(ardenoacc_column_exists(*connection_, "ar_customer", "idtype").value());
  EXPECT_FALSE(ardenoacc_column_exists(*connection_, "AR_CUSTOMER", "NOPE").value());
}

TEST_F(AccountingSchema, SchemaChecks) {
  open({"schema.sql"});
  // A present table and a text within the limit pass. The calls below leave the pair out and so
  // test for the table alone.
  EXPECT_TRUE(ardenoacc_table_required(*connection_, "AR_CUSTOMER", {{"CREDITTERM", "30 Days"}}).has_value());
  // The table exists, but only under its upper-case name. Loading the columns finds it, the lookup
  // by the name as written does not, and the message repeats the caller's spelling.
  EXPECT_EQ(ardenoacc_table_required(*connection_, "ar_customer").error().message,
            "Ardeno Account table ar_customer is missing");
  EXPECT_EQ(ardenoacc_table_required(*connection_, "VOUCHER_HD").error().message,
            "Ardeno Account table VOUCHER_HD is missing");
  // The first pair fits, so the check moves on to the second, where 31 characters meet a limit of
  // 30. The message names the column that failed.
  EXPECT_EQ(ardenoacc_stock_item_schema_check(*connection_, "ST_ITEM_BARCODE", {{"BARCODE", "9555"}},
                                              {{"CODE", std::string(31, 'c')}})
                .error()
                .message,
            "Ardeno Account ST_ITEM_BARCODE.CODE: maximum 30 characters, received 31");
  // Pairs after an absent one are not looked at.
  EXPECT_TRUE(ardenoacc_stock_item_schema_check(*connection_, "ST_ITEM_BARCODE", {{"BARCODE", "9555"}}, {},
                                                {{"CODE", std::string(31, 'c')}})
                  .has_value());
  const std::string accented = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // 6 characters, 12 bytes
  // NOCOLUMN is not in the table and still passes: a column without a recorded length is not
  // measured. This check does not prove that a column exists.
  EXPECT_EQ(ardenoacc_gl_account_schema_check(*connection_, {{"CODE", "400-000"}}, {{"NOCOLUMN", "x"}},
                                              {{"ACCTYPE", "CA"}}, {{"SPECIALACCTYPE", "DC"}})
                .has_value(),
            true);
  // Twelve plain letters exceed the limit of 10 both as characters and as bytes. The character
  // count is tested first, so the message speaks of characters.
  EXPECT_EQ(
      ardenoacc_item_price_schema_check(*connection_, "ST_ITEM_PRICE", {{"CODE", "A"}}, {{"COMPANY", "ABCDEFGHIJKL"}})
          .error()
          .message,
      "Ardeno Account ST_ITEM_PRICE.COMPANY: maximum 10 characters, received 12");
  // The same column with 6 characters in 12 bytes: 6 passes the character limit of 10, then 12
  // fails the byte limit of 10. The two messages differ so the user can tell which limit was met.
  EXPECT_EQ(ardenoacc_item_price_schema_check(*connection_, "ST_ITEM_PRICE", {{"CODE", "A"}}, {{"COMPANY", accented}})
                .error()
                .message,
            "Ardeno Account ST_ITEM_PRICE.COMPANY: maximum 10 encoded bytes, received 12");
  // The overload that takes a vector. DESCRIPTION2 gets exactly its 40 characters and passes,
  // which shows the limit is inclusive, so the error comes from REMARK1.
  auto bytes = ardenoacc_schema_check(
      *connection_, "ST_ITEM",
      {{"DESCRIPTION2", std::string(40, 'x')}, {"REMARK1", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}});
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().message, "Ardeno Account ST_ITEM.REMARK1: maximum 10 encoded bytes, received 12");
}

TEST_F(AccountingSchema, ParameterisedInsertAndUpdateWithBlobs) {
  open({"schema.sql"});
  auto types = fb_table_columns(*connection_, "ST_ITEM");
  ASSERT_TRUE(types.has_value());
  // Mixes the forms a caller may send: keys in any case, numbers and booleans as text, padded
  // digits, a data URL, a null, an empty string, a value that is no number and a key the table
  // lacks.
  const Json row = Json::parse(R"({
    "DOCKEY": 60, "code": "P60", "Description": "Kopi 12\" cup", "DESCRIPTION3": "Line 1\nLine {2}",
    "PICTURE": "data:image/png;base64,iVBORw0KGgo=", "ISACTIVE": "yes", "STOCKCONTROL": null,
    "REFPRICE": "12.50", "REFCOST": "3.25", "UDF_TEMPLATETYPE": " 42 ", "WEIGHT": "abc",
    "LASTMODIFIED": "2024-05-01 10:00:00", "NOT_A_COLUMN": "dropped", "STOCKGROUP": ""})");
  std::vector<ParamColumn> params;
  // Each key is matched to the type map, and its value is converted to suit the column. A key
  // without a column adds nothing to params.
  for (const auto& [key, value] : row.items()) column_param_push(*types, params, key, value);
  std::vector<std::string> names;
  for (const ParamColumn& p : params) names.push_back(p.column);
  // The names come out in upper case and in the order of the JSON object, and NOT_A_COLUMN is
  // gone. STOCKGROUP stays although its text is empty.
  EXPECT_EQ(names, (std::vector<std::string>{"DOCKEY", "CODE", "DESCRIPTION", "DESCRIPTION3", "PICTURE", "ISACTIVE",
                                             "STOCKCONTROL", "REFPRICE", "REFCOST", "UDF_TEMPLATETYPE", "WEIGHT",
                                             "LASTMODIFIED", "STOCKGROUP"}));
  // The last argument holds columns whose values are SQL text placed in the statement, not bound.
  // That is why 'lit' carries its own quotes here and reads back as lit.
  auto inserted = ardenoacc_insert_row(*connection_, "ST_ITEM", {}, params, {{"REMARK1", "'lit'"}});
  ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
  EXPECT_EQ(*inserted, 1u);
  // What the conversion made of the input: "yes" became true, the null for STOCKCONTROL became
  // false, " 42 " became 42 and "abc" became a null weight. PICTURE reads back without the data
  // URL prefix.
  Json expected = Json::parse(
      R"({"CODE":"P60","DESCRIPTION":"Kopi 12\" cup","DESCRIPTION3":"","PICTURE":"iVBORw0KGgo=","ISACTIVE":true,)"
      R"("STOCKCONTROL":false,"REFPRICE":12.5,"REFCOST":3.25,"UDF_TEMPLATETYPE":42,"WEIGHT":null,)"
      R"("LASTMODIFIED":"2024-05-01 10:00:00","STOCKGROUP":"","REMARK1":"lit"})");
  // Fills in the note from the same function the writer uses, so the RTF wrapper is not spelled
  // out here. Assigning to the existing key keeps its place, which matters because the two dumps
  // are compared as text.
  expected["DESCRIPTION3"] = rtf_note_text("Line 1\nLine {2}");
  EXPECT_EQ(select("SELECT CODE, DESCRIPTION, DESCRIPTION3, PICTURE, ISACTIVE, STOCKCONTROL, REFPRICE, REFCOST, "
                   "UDF_TEMPLATETYPE, WEIGHT, LASTMODIFIED, STOCKGROUP, REMARK1 FROM ST_ITEM WHERE DOCKEY=60")
                .dump(),
            Json::array({expected}).dump());

  // UPDATE: a text parameter bound to the BLOB column, then WHERE parameters.
  std::vector<ParamColumn> set = {{"DESCRIPTION3", SqlParam("plain text into the note")},
                                  {"DESCRIPTION", SqlParam("Kopi O")}};
  // The SET values are bound first and the WHERE values after them, so the two parameters here
  // must follow the order of the question marks in the condition.
  auto updated = ardenoacc_update_row(*connection_, "ST_ITEM", set, "DOCKEY=? AND CODE=?",
                                      {SqlParam(std::int64_t{60}), SqlParam("P60")});
  ASSERT_TRUE(updated.has_value()) << updated.error().message;
  EXPECT_EQ(*updated, 1u);
  // The note is stored as plain text, without the RTF wrapper the insert gave it. The wrapping
  // belongs to column_param_push, and these parameters were built by hand.
  EXPECT_EQ(select("SELECT DESCRIPTION, DESCRIPTION3 FROM ST_ITEM WHERE DOCKEY=60").dump(),
            R"([{"DESCRIPTION":"Kopi O","DESCRIPTION3":"plain text into the note"}])");
  // With no columns to set there is no valid UPDATE to send. The result is zero rows and not an
  // error.
  EXPECT_EQ(ardenoacc_update_row(*connection_, "ST_ITEM", {}, "DOCKEY=?", {SqlParam(std::int64_t{60})}).value(), 0u);
}

TEST_F(AccountingSchema, WriterFailures) {
  open({"schema.sql"});
  // The length check runs before anything is sent.
  auto too_long = acc_insert_build(*connection_, "ST_ITEM",
                                   {{"DOCKEY", SqlParam(std::int64_t{61})}, {"CODE", SqlParam(std::string(31, 'x'))}});
  // CODE holds 30 characters, so 31 are refused with the same message the schema checks give.
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message, "Ardeno Account ST_ITEM.CODE: maximum 30 characters, received 31");
  // Only integers: no check, the server refuses the missing table.
  auto missing = acc_insert_build(*connection_, "NO_TABLE", {{"A", SqlParam(std::int64_t{1})}});
  ASSERT_FALSE(missing.has_value());
  // Only the start and the end are compared. The text between them comes from the server, while
  // the code in front and the SQL behind are what callers can rely on.
  EXPECT_TRUE(missing.error().message.starts_with("sql error -204: ")) << missing.error().message;
  EXPECT_TRUE(missing.error().message.ends_with(" | SQL: INSERT INTO NO_TABLE (A) VALUES (?)"));
  // A row without columns inserts nothing and reports zero rows.
  EXPECT_EQ(acc_insert_build(*connection_, "ST_ITEM", {}).value(), 0u);
  // Column names cannot be bound as parameters and go into the statement as text. Anything that is
  // not a plain identifier is therefore refused by name.
  auto injected = acc_insert_build(*connection_, "ST_ITEM", {{"CODE) VALUES (1); --", SqlParam(std::int64_t{1})}});
  ASSERT_FALSE(injected.has_value());
  EXPECT_EQ(injected.error().message, "Invalid Ardeno Account identifier: CODE) VALUES (1); --");
}

TEST_F(AccountingSchema, LiteralInsertCutsReferencesAndMapsEinvoiceColumns) {
  open({"schema.sql", "generators.sql"});
  // Only SL_CS is loaded. The statement builder knows no other table through this cache, which the
  // ST_ITEM case near the end depends on.
  auto cache = ardenoacc_table_columns(*connection_, {"SL_CS"});
  ASSERT_TRUE(cache.has_value());
  // Covers the value kinds except Null, a reference longer than its column, a text with an
  // apostrophe, two columns whose names depend on the database layout and one column the table
  // does not have.
  const AccRow row = {{"DOCKEY", AccValue::GenId("SL_CS")},
                      {"DOCNO", AccValue::Text("CS-0001")},
                      {"DOCDATE", AccValue::Date("2024-05-01 13:45:00")},
                      {"DOCREF1", AccValue::Text(std::string(30, 'R'))},
                      {"DOCREF2", AccValue::Text("O'Brien")},
                      {"DESCRIPTION", AccValue::Text("Tea 12\"")},
                      {"DOCAMT", AccValue::Float(10.0)},
                      {"IRBM_UUID", AccValue::Text("UUID-1")},
                      {"IRBM_STATUS", AccValue::Int(1)},
                      {"CANCELLED", AccValue::Bool(false)},
                      {"NOT_THERE", AccValue::Text("x")}};
  // Only builds the text and sends nothing, so the GEN_ID in it takes no key yet.
  auto statement = acc_insert_row(*cache, "SL_CS", row);
  ASSERT_TRUE(statement.has_value()) << statement.error().message;
  // DOCREF1 is cut from 30 to 20 characters, so the column's own length set the limit and not the
  // general ceiling of 50. The date loses its time, 10.0 is written as 10, the IRBM names become
  // TA names because this layout has them, and NOT_THERE is dropped.
  EXPECT_EQ(statement->sql,
            "INSERT INTO SL_CS (DOCKEY,DOCNO,DOCDATE,DOCREF1,DOCREF2,DESCRIPTION,DOCAMT,TA_UUID,TA_STATUS,CANCELLED) "
            "VALUES (GEN_ID(SL_CS, 1),'CS-0001',CAST('2024-05-01' AS DATE),'RRRRRRRRRRRRRRRRRRRR','O''Brien',"
            "'Tea 12\"',10,'UUID-1',1,FALSE)");
  // Builds the same statement again and runs it. The server evaluates GEN_ID once, at this point,
  // which gives the key 1050 expected below.
  ASSERT_TRUE(ardenoacc_insert(*connection_, *cache, "SL_CS", row).has_value());
  // The key is the generator's next value, above the lines of earlier bills.
  EXPECT_EQ(
      select("SELECT DOCKEY, DOCREF1, DESCRIPTION, TA_UUID, TA_STATUS, IRBM_UUID FROM SL_CS WHERE DOCNO='CS-0001'")
          .dump(),
      R"([{"DOCKEY":1050,"DOCREF1":"RRRRRRRRRRRRRRRRRRRR","DESCRIPTION":"Tea 12\"","TA_UUID":"UUID-1","TA_STATUS":1,"IRBM_UUID":null}])");

  // Key 1040 is already taken, so the server reports a uniqueness violation. The insert puts the
  // table name in front of the server's message and the full statement behind it.
  auto duplicate = ardenoacc_insert(*connection_, *cache, "SL_CS",
                                    {{"DOCKEY", AccValue::Int(1040)}, {"DOCNO", AccValue::Text("CS-0002")}});
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_TRUE(duplicate.error().message.starts_with("Insert SL_CS failed: sql error -803: "))
      << duplicate.error().message;
  EXPECT_TRUE(duplicate.error().message.ends_with(" | SQL: INSERT INTO SL_CS (DOCKEY,DOCNO) VALUES (1040,'CS-0002')"));
  // A lower-case name finds the cache entry and stays as written.
  EXPECT_EQ(acc_insert_row(*cache, "sl_cs", {{"DOCKEY", AccValue::Int(9)}, {"irbm_status", AccValue::Int(1)}})->sql,
            "INSERT INTO sl_cs (DOCKEY,irbm_status) VALUES (9,1)");
  // A table that was never loaded is an error, not an empty column list. Otherwise a forgotten
  // table would look like a row without matching columns.
  EXPECT_EQ(acc_insert_row(*cache, "ST_ITEM", row).error().message, "Missing column cache for ST_ITEM");
  // Unknown columns are dropped one by one, and here none remain. The builder reports that instead
  // of producing an INSERT without columns.
  EXPECT_EQ(acc_insert_row(*cache, "SL_CS", {{"NOPE", AccValue::Int(1)}}).error().message,
            "No insertable columns for SL_CS");
}

TEST_F(AccountingSchema, OlderLayoutKeepsIrbmColumns) {
  // The variant scripts run after schema.sql and change it to a layout without the TA columns and
  // without the UDF columns this test asks for.
  open({"schema.sql", "variant_no_ta.sql", "variant_no_udf.sql"});
  auto cache = ardenoacc_table_columns(*connection_, {"SL_CS", "ST_ITEM"});
  ASSERT_TRUE(cache.has_value());
  // IRBM_STATUS keeps its name here, while the newer layout turned it into TA_STATUS. The choice
  // follows the columns in the cache and not a version number.
  auto statement = acc_insert_row(*cache, "SL_CS", {{"DOCKEY", AccValue::Int(5)}, {"IRBM_STATUS", AccValue::Int(2)}});
  ASSERT_TRUE(statement.has_value());
  EXPECT_EQ(statement->sql, "INSERT INTO SL_CS (DOCKEY,IRBM_STATUS) VALUES (5,2)");
  EXPECT_FALSE(cache->at("ST_ITEM").columns.contains("UDF_IS_SCALE_ITEM"));
  auto types = fb_table_columns(*connection_, "ST_ITEM");
  // A column the table lacks gives no parameter at all, which differs from a parameter holding
  // NULL: the caller leaves the column out of the statement.
  EXPECT_FALSE(column_param_value(*types, "UDF_IS_SCALE_ITEM", Json(true)).has_value());
}

TEST_F(AccountingSchema, Statements) {
  open({"schema.sql", "generators.sql"});
  // A step of 0 reads the generator without moving it, so 61 is the last key given out. The next
  // call, with a step of 1, moves it and returns 62.
  EXPECT_EQ(ardenoacc_gen_id(*connection_, "ST_ITEM_PRICE", 0).value(), 61);
  EXPECT_EQ(ardenoacc_gen_id(*connection_, "ST_ITEM_PRICE", 1).value(), 62);
  auto missing = ardenoacc_gen_id(*connection_, "NO_GEN", 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message.ends_with(" | SQL: SELECT GEN_ID(NO_GEN, 1) FROM RDB$DATABASE"));
  // The name is checked before any SQL is built, so this message carries no statement, unlike the
  // one for NO_GEN above.
  EXPECT_EQ(ardenoacc_gen_id(*connection_, "X(1)", 1).error().message, "Invalid Ardeno Account identifier: X(1)");

  // Three results that look alike: a count of zero is 0, a query without rows is 0 as well, but a
  // row holding NULL is an error. MAX over no rows returns one row with NULL, so callers that want
  // 0 need COALESCE in the query.
  EXPECT_EQ(ardenoacc_query(*connection_, "SELECT COUNT(*) FROM ST_ITEM WHERE CODE='none'").value(), 0);
  EXPECT_EQ(ardenoacc_query(*connection_, "SELECT DOCKEY FROM ST_ITEM WHERE 1=0").value(), 0);
  auto null_count = ardenoacc_query(*connection_, "SELECT MAX(DOCKEY) FROM SL_QT");
  ASSERT_FALSE(null_count.has_value());
  EXPECT_EQ(null_count.error().message, "error: cannot read NULL as an integer | SQL: SELECT MAX(DOCKEY) FROM SL_QT");
  // The text form is more lenient than the integer form: blanks around the value are trimmed, and
  // NULL reads as an empty string.
  EXPECT_EQ(ardenoacc_query_one(*connection_, "SELECT '  ABC  ' FROM RDB$DATABASE").value(), "ABC");
  EXPECT_EQ(ardenoacc_query_one(*connection_, "SELECT CAST(NULL AS VARCHAR(5)) FROM RDB$DATABASE").value(), "");

  // The refused update returns its statement in the message and leaves the connection usable, as
  // the statements after it show.
  auto failed = ardenoacc_execute(*connection_, "UPDATE ST_ITEM SET DOCKEY=7 WHERE DOCKEY=1");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message.ends_with(" | SQL: UPDATE ST_ITEM SET DOCKEY=7 WHERE DOCKEY=1"));
  // The result is not looked at. The point is that a failing statement here does not keep the next
  // one from succeeding.
  ardenoacc_execute_tx(*connection_, "UPDATE NO_TABLE SET A=1");
  ASSERT_TRUE(ardenoacc_execute(*connection_, "UPDATE ST_ITEM SET REMARK1='seen' WHERE DOCKEY=1").has_value());

  // The same row is changed inside an explicit transaction and rolled back. Reading 'seen'
  // afterwards shows both that the rollback removed 'undone' and that ardenoacc_execute had
  // already committed its own change.
  auto tx = Transaction::begin(*connection_);
  ASSERT_TRUE(tx.has_value());
  ASSERT_TRUE(ardenoacc_execute_conn(*tx, "UPDATE ST_ITEM SET REMARK1='undone' WHERE DOCKEY=1").has_value());
  ASSERT_TRUE(tx->rollback().has_value());
  EXPECT_EQ(ardenoacc_query_one(*connection_, "SELECT REMARK1 FROM ST_ITEM WHERE DOCKEY=1").value(), "seen");
}

TEST_F(AccountingSchema, MissingGeneratorIsCreatedAtTheHighestKey) {
  open({"schema.sql"});
  // schema.sql alone brings no generator for this table, so the call has to create one. It starts
  // at the highest DTLKEY, 57, and the first key given out is 58. Starting at 0 would hand out
  // keys that are already in use.
  ASSERT_TRUE(ardenoacc_generator_exists(*connection_, "ST_ITEM_PRICE", "DTLKEY").has_value());
  EXPECT_EQ(ardenoacc_gen_id(*connection_, "ST_ITEM_PRICE", 0).value(), 57);
  EXPECT_EQ(ardenoacc_gen_id(*connection_, "ST_ITEM_PRICE", 1).value(), 58);
  // An existing generator is left as it stands.
  ASSERT_TRUE(ardenoacc_generator_exists(*connection_, "ST_ITEM_PRICE", "DTLKEY").has_value());
  // Still 58 after the second call. Setting it back to the table's maximum of 57 would issue 58
  // again.
  EXPECT_EQ(ardenoacc_gen_id(*connection_, "ST_ITEM_PRICE", 0).value(), 58);
  // An empty table: 0, and the first key is 1.
  ASSERT_TRUE(ardenoacc_generator_exists(*connection_, "SL_QT", "DOCKEY").has_value());
  EXPECT_EQ(ardenoacc_gen_id(*connection_, "SL_QT", 1).value(), 1);
  // A failing step leaves no generator behind.
  auto failed = generator_sync(*connection_, "NO_COLUMN", "GL_TRANS");
  // Reading the maximum fails because the column does not exist. The query on RDB$GENERATORS below
  // then confirms that nothing was left half made, since a generator standing at 0 would pass for
  // a valid one on the next call.
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message.ends_with(" | SQL: SELECT COALESCE(MAX(NO_COLUMN),0) FROM GL_TRANS"));
  EXPECT_EQ(
      ardenoacc_query(*connection_, "SELECT COUNT(*) FROM RDB$GENERATORS WHERE TRIM(RDB$GENERATOR_NAME)='GL_TRANS'")
          .value(),
      0);
  // The table name doubles as the generator name and goes into the SQL as text, so it must be a
  // plain identifier.
  EXPECT_EQ(generator_sync(*connection_, "DOCKEY", "SL_CS;DROP").error().message,
            "Invalid Ardeno Account identifier: SL_CS;DROP");
}

// Lines take their keys from their header's generator, and GL_TRANS_ID
// numbers the journal groups of GL_TRANS: a missing generator is created
// above the highest key of every table it numbers.
TEST_F(AccountingSchema, MissingGeneratorStandsAboveEveryTableItNumbers) {
  open({"schema.sql"});
  // One generator with the highest key found in the tables it numbers. Without a key column the
  // case goes through generator_create_at_max, which is then given no column.
  struct Case {
    const char* generator;
    std::optional<std::string_view> key_column;
    std::int64_t highest;
  };
  // The expected values come from the rows in schema.sql and change with them. SL_CN expects 0
  // because there are no keys to stand above.
  const Case cases[] = {
      {"SL_CS", "DOCKEY", 1046},        {"AR_IV", "DOCKEY", 2216},   {"GL_CB", "DOCKEY", 3304},
      {"ST_AJ", "DOCKEY", 300},         {"PH_PQ", "DOCKEY", 91},     {"GL_TRANS", std::nullopt, 5308},
      {"GL_TRANS_ID", std::nullopt, 4}, {"AR_PM", std::nullopt, 12}, {"SL_CN", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.generator);
    // Both ways of creating a generator must arrive at the same rule, so they share one table of
    // cases.
    auto created = c.key_column ? ardenoacc_generator_exists(*connection_, c.generator, *c.key_column)
                                : generator_create_at_max(*connection_, c.generator, std::nullopt);
    ASSERT_TRUE(created.has_value()) << created.error().message;
    // A step of 0 reads the starting value without using up a key, which keeps SL_CS at 1046 for
    // the bill below.
    EXPECT_EQ(ardenoacc_gen_id(*connection_, c.generator, 0).value(), c.highest);
  }

  // The next bill: its header and its line both take keys from SL_CS.
  auto cache = ardenoacc_table_columns(*connection_, {"SL_CS", "SL_CSDTL"});
  ASSERT_TRUE(cache.has_value()) << cache.error().message;
  // SL_CS stands at 1046, so the header gets 1047 and the GEN_ID in the line takes 1048. The
  // header key is fetched first because the line has to refer to it.
  const std::int64_t header = ardenoacc_gen_id(*connection_, "SL_CS", 1).value();
  ASSERT_TRUE(ardenoacc_insert(*connection_, *cache, "SL_CS",
                               {{"DOCKEY", AccValue::Int(header)}, {"DOCNO", AccValue::Text("CS-01047")}})
                  .has_value());
  // The line's own key comes from the header's generator. Had that generator started at the
  // highest header key alone, this insert could meet the key of an existing line.
  auto line = ardenoacc_insert(
      *connection_, *cache, "SL_CSDTL",
      {{"DTLKEY", AccValue::GenId("SL_CS")}, {"DOCKEY", AccValue::Int(header)}, {"ITEMCODE", AccValue::Text("A100")}});
  EXPECT_TRUE(line.has_value()) << line.error().message;

  // A numbered table the database lacks holds no keys.
  ASSERT_TRUE(db_->run_isql("DROP TABLE AR_CNDTL;").has_value());
  ASSERT_TRUE(ardenoacc_generator_exists(*connection_, "AR_CN", "DOCKEY").has_value());
  // The dropped table is passed over and does not fail the call. The result of 0 also means that
  // AR_CN itself has no keys.
  EXPECT_EQ(ardenoacc_gen_id(*connection_, "AR_CN", 0).value(), 0);
}

TEST_F(AccountingSchema, DatabaseVersionGivesTheEinvoiceColumns) {
  // The added script sets a database version that uses the TA names. The loop below then changes
  // that same registry row.
  open({"schema.sql", "variant_version_229.sql"});
  EXPECT_EQ(ardenoacc_db_version_get(*connection_).value(), (EinvoiceColumnNames{"TA_UUID", "TA_STATUS"}));
  // The names change between 228.9 and 229.0. An empty version and one that does not begin with a
  // digit count as old and give the IRBM names.
  const std::pair<const char*, const char*> versions[] = {
      {"229.0", "TA_UUID"}, {"228.9", "IRBM_UUID"}, {"", "IRBM_UUID"}, {"v229", "IRBM_UUID"}, {"236", "TA_UUID"}};
  for (const auto& [version, uuid] : versions) {
    // The new version has to be stored before each read, because the function takes it from
    // SY_REGISTRY and not from an argument.
    ASSERT_TRUE(ardenoacc_execute(*connection_, std::string("UPDATE SY_REGISTRY SET RVALUE='") + version +
                                                    "' WHERE RNAME='db.version'")
                    .has_value());
    EXPECT_EQ(ardenoacc_db_version_get(*connection_).value().uuid, uuid) << version;
  }
  // A database without any version entry is treated like an old one and does not cause an error.
  ASSERT_TRUE(ardenoacc_execute(*connection_, "DELETE FROM SY_REGISTRY WHERE RNAME='db.version'").has_value());
  EXPECT_EQ(ardenoacc_db_version_get(*connection_).value(), (EinvoiceColumnNames{"IRBM_UUID", "IRBM_STATUS"}));

  auto rows = ardenoacc_query_rows(*connection_,
                                   "SELECT RNAME,RVALUE FROM SY_REGISTRY WHERE RNAME STARTING WITH 'Customer'");
  ASSERT_TRUE(rows.has_value());
  // The lookup works on rows already read, with the section and the entry name as separate
  // arguments. An entry that is not found reads as an empty string.
  EXPECT_EQ(sy_registry_value_get(*rows, "Customer", "CreditTerm"), "30 Days");
  EXPECT_EQ(sy_registry_value_get(*rows, "Customer", "CreditLimit"), "");
}

TEST_F(AccountingSchema, ReadinessCreatesMissingGeneratorsAndCleansNulls) {
  open({"schema.sql", "generators.sql", "readiness_gaps.sql"});
  // The version loses its point, so "2.19" is reported as 219. The blank account name makes the
  // report fall back to the default control account.
  const Json report = ardenoacc_posting_schema_prepare(*connection_, "2.19", "  ");
  EXPECT_EQ(report["dbversionNumber"], 219);
  // readiness_gaps.sql takes five generators away. Those five are created and the other 14 are
  // found in place, which makes 19 in all, the number the second run must list as existing.
  EXPECT_EQ(report["docKeys"]["created"].dump(), R"(["AR_PM","SL_CS","GL_TRANS","GL_TRANS_ID","ST_ITEM_PRICE"])");
  EXPECT_EQ(report["docKeys"]["existing"].size(), 14u);
  EXPECT_EQ(report["docKeys"]["warnings"].dump(), "[]");
  EXPECT_EQ(report["warnings"].dump(), "[]");
  // Created at the highest key of every table they number: SL_CS above its
  // lines, GL_TRANS_ID above the journal groups.
  EXPECT_EQ(ardenoacc_gen_id(*connection_, "AR_PM", 0).value(), 12);
  // The number of the highest line key. The header keys alone would give a lower start.
  EXPECT_EQ(ardenoacc_gen_id(*connection_, "SL_CS", 0).value(), 1046);
  EXPECT_EQ(ardenoacc_gen_id(*connection_, "GL_TRANS", 0).value(), 5308);
  EXPECT_EQ(ardenoacc_gen_id(*connection_, "GL_TRANS_ID", 0).value(), 4);
  EXPECT_EQ(ardenoacc_gen_id(*connection_, "ST_ITEM_PRICE", 0).value(), 57);
  // The next bill's pair of journal groups is new.
  const std::int64_t second = ardenoacc_gen_id(*connection_, "GL_TRANS_ID", 2).value();
  // The generator stood at 4 and a step of 2 returns 6, so the pair is 5 and 6. Neither may occur
  // in GL_TRANS yet, or the new bill would join the journal of an older one.
  EXPECT_EQ(ardenoacc_query(*connection_, fmt::format("SELECT COUNT(*) FROM GL_TRANS WHERE GLTRANSID IN ({}, {})",
                                                      second - 1, second))
                .value(),
            0);
  EXPECT_EQ(
      report["statusUpdates"].dump(),
      R"([{"table":"SL_CN","column":"STATUS","updated":0},{"table":"AR_CF","column":"STATUS","updated":0},)"
      R"({"table":"AR_CN","column":"STATUS","updated":0},{"table":"SL_CS","column":"STATUS","updated":2},)"
      R"({"table":"AR_PM","column":"STATUS","updated":0},{"table":"AR_IV","column":"STATUS","updated":1},)"
      R"({"table":"GL_CB","column":"STATUS","updated":0},{"table":"AR_CUSTOMER","column":"IDTYPE","updated":1}])");
  // Read from the registry, and used below as the configured account because the caller's argument
  // was blank.
  EXPECT_EQ(report["defaultCustomerControlAccount"], "300-000");
  EXPECT_EQ(report["controlAccount"].dump(),
            R"({"configured":"300-000","exists":true,"specialAccountType":"DC","valid":true,)"
            R"("defaultCustomerControlAccount":"300-000"})");
  // The order of the keys is part of what is checked, so adding a key or moving one breaks this
  // comparison.
  const std::vector<std::string> keys = {
      "dbversionNumber", "docKeys", "statusUpdates", "warnings", "defaultCustomerControlAccount", "controlAccount"};
  std::vector<std::string> seen;
  for (const auto& [key, value] : report.items()) seen.push_back(key);
  EXPECT_EQ(seen, keys);

  // Once more: everything exists, nothing is left to clean.
  const Json again = ardenoacc_posting_schema_prepare(*connection_, "218", "300-100");
  EXPECT_EQ(again["docKeys"]["created"].dump(), "[]");
  EXPECT_EQ(again["docKeys"]["existing"].size(), 19u);
  // At 218 the STATUS columns are not visited at all and have no entries, whereas a visited column
  // with nothing to clean is listed with 0. Only the IDTYPE step runs.
  EXPECT_EQ(again["statusUpdates"].dump(), R"([{"table":"AR_CUSTOMER","column":"IDTYPE","updated":0}])");
  EXPECT_EQ(again["controlAccount"]["specialAccountType"], "DC");
  EXPECT_EQ(again["controlAccount"]["valid"], true);
  // 500-000 exists but does not qualify as a control account. exists and valid are therefore
  // separate answers.
  const Json other = ardenoacc_posting_schema_prepare(*connection_, "", "500-000");
  EXPECT_EQ(other["controlAccount"]["valid"], false);
  EXPECT_EQ(other["controlAccount"]["exists"], true);
  // An account that is not in the chart gives an empty type and is not valid, while the default is
  // still reported beside it. A version that is no number does not stop the report.
  const Json absent = ardenoacc_posting_schema_prepare(*connection_, "abc", "300-XYZ");
  EXPECT_EQ(absent["controlAccount"].dump(),
            R"({"configured":"300-XYZ","exists":false,"specialAccountType":"","valid":false,)"
            R"("defaultCustomerControlAccount":"300-000"})");
}

TEST_F(AccountingSchema, ReadinessOnAnOldDatabaseSkipsStatus) {
  // Order matters: the variant sets the old version first, and the gaps script then adds the NULL
  // values this test expects to find untouched.
  open({"schema.sql", "generators.sql", "variant_version_218.sql", "readiness_gaps.sql"});
  // Takes away the default account, so a blank argument has nothing to fall back on.
  ASSERT_TRUE(ardenoacc_execute(*connection_, "DELETE FROM SY_REGISTRY WHERE RNAME='DefaultCustomerControlAccount'")
                  .has_value());
  const Json report = ardenoacc_posting_schema_prepare(*connection_, "218", "");
  EXPECT_EQ(report["statusUpdates"].dump(), R"([{"table":"AR_CUSTOMER","column":"IDTYPE","updated":1}])");
  // With neither an argument nor a registry entry the default is an empty string. The key stays in
  // the report.
  EXPECT_EQ(report["defaultCustomerControlAccount"], "");
  EXPECT_EQ(report["controlAccount"]["defaultCustomerControlAccount"], "");
  // The same two SL_CS rows that the run with version 219 cleaned are still NULL, which proves the
  // step was skipped and not merely left out of the report.
  EXPECT_EQ(ardenoacc_query(*connection_, "SELECT COUNT(*) FROM SL_CS WHERE STATUS IS NULL").value(), 2);
}

}  // namespace
}  // namespace vontrel::accounting
