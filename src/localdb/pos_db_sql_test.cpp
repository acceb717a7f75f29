/*
 * Runs the SQL layer against a real in-memory SQLite database and checks both the returned values
 * and what the tables hold afterwards. JSON parameters are first tested alone, then bound, stored
 * and read back as JSON rows. The later tests follow a statement through the single-statement
 * attempt and the batch fallback, with exact error texts showing which path it took. The last
 * table of cases covers who ends a transaction when a save fails.
 */
#include "localdb/pos_db_sql.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "localdb/test_connection.hpp"
#include "localdb/test_support.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::localdb {
namespace {

using dbtest::query_text;

// Each test gets its own fixture object and so its own empty database. Column v has no declared
// type, so SQLite applies no conversion and stores a bound value in the class it was bound with.
class PosDbSql : public ::testing::Test {
 protected:
  // A fatal assertion here makes the framework skip the test body, so no test runs on an unopened
  // connection.
  void SetUp() override {
    auto opened = open_test_connection(":memory:");
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    ASSERT_TRUE(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v, n INTEGER DEFAULT 0)"));
  }
  Connection db;
};

// The two values around the signed limit matter most: 9223372036854775807 still fits an integer,
// one more becomes a real.
TEST(JsonParams, ConvertsEachKind) {
  struct Case {
    const char* json;
    ParamValue expected;
  } cases[] = {
      {"null", std::monostate{}},
      {"true", std::int64_t{1}},
      {"false", std::int64_t{0}},
      {"0", std::int64_t{0}},
      {"9223372036854775807", std::int64_t{9223372036854775807}},
      {"9223372036854775808", 9223372036854775808.0},
      {"18446744073709551615", 18446744073709551615.0},
      {"-42", std::int64_t{-42}},
      {"1.5", 1.5},
      {"1e3", 1000.0},
      {"\"text\"", std::string("text")},
      {"[1, \"a\", null]", std::string("[1,\"a\",null]")},
      {"{\"b\": 1, \"a\": [true]}", std::string("{\"b\":1,\"a\":[true]}")},
  };
  for (const auto& c : cases) {
    Json value = Json::parse(c.json);
    // Variant equality compares the held alternative as well as the value, so an integer 1000
    // would not match the expected real 1000.0.
    EXPECT_EQ(json_to_param_value(value), c.expected) << c.json;
  }
  // A default Json is null, not an array, and gives an empty list.
  EXPECT_TRUE(json_params_to_values(Json()).empty());
  EXPECT_EQ(json_params_to_values(Json::parse("[1, \"x\"]")).size(), 2u);
}

TEST_F(PosDbSql, BindsParameterTableAndReadsBack) {
  Json params = Json::parse(R"([null, true, 18446744073709551615, -7, 2.25, "héllo", {"k": [1, 2]}, [3, "x"]])");
  auto values = json_params_to_values(params);
  auto inserted = pos_db_execute_sql(db, "INSERT INTO t (v) VALUES (?1), (?2), (?3), (?4), (?5), (?6), (?7), (?8)",
                                     values);
  ASSERT_TRUE(inserted) << inserted.error().message;
  // One INSERT adds all eight rows, so the change count is 8, and the ids of the empty table run
  // from 1 to 8.
  EXPECT_EQ(inserted->changes, 8u);
  EXPECT_EQ(inserted->last_insert_rowid, 8);
  // typeof shows the stored class, which the JSON value alone could hide, as with the array and
  // object kept as text.
  auto rows = pos_db_query_rows(db, "SELECT typeof(v) AS kind, v FROM t ORDER BY id", {});
  ASSERT_TRUE(rows) << rows.error().message;
  Json expected = Json::parse(R"({"columns": ["kind", "v"], "rows": [
    {"kind": "null", "v": null}, {"kind": "integer", "v": 1},
    {"kind": "real", "v": 18446744073709551616.0}, {"kind": "integer", "v": -7},
    {"kind": "real", "v": 2.25}, {"kind": "text", "v": "héllo"},
    {"kind": "text", "v": "{\"k\":[1,2]}"}, {"kind": "text", "v": "[3,\"x\"]"}]})");
  EXPECT_EQ(Json(rows->columns), expected["columns"]);
  EXPECT_EQ(Json(rows->rows), expected["rows"]);
}

TEST_F(PosDbSql, ColumnValuesByStorageClass) {
  // 9e999 overflows to infinity, and the byte FF is not valid UTF-8, so both take the special
  // paths of column_json.
  auto rows = pos_db_query_rows(db,
                                "SELECT 1 AS a, 2 AS a, 9e999 AS inf, x'0001FF' AS bytes, "
                                "CAST(x'61FF62' AS TEXT) AS broken, NULL AS empty",
                                {});
  ASSERT_TRUE(rows) << rows.error().message;
  // The column list keeps both names, while the row object can hold just one "a".
  EXPECT_EQ(rows->columns, (std::vector<std::string>{"a", "a", "inf", "bytes", "broken", "empty"}));
  ASSERT_EQ(rows->rows.size(), 1u);
  const Json& row = rows->rows[0];
  // Bytes stay bytes in the row and are written as their values.
  EXPECT_TRUE(row["bytes"].is_binary());
  // The second "a" overwrites the value 1 with 2 but stays in first place. The other keys follow
  // in select order, not alphabetically.
  EXPECT_EQ(shared::to_compact_json(row),
            "{\"a\":2,\"inf\":null,\"bytes\":[0,1,255],\"broken\":\"a\uFFFDb\",\"empty\":null}");
  EXPECT_EQ(row.begin().key(), "a");
}

// The reported count stops at one more than needed: three values for one placeholder give min(3,
// 2), so "Got 2".
TEST_F(PosDbSql, ParameterCountMustMatch) {
  struct Case {
    std::vector<ParamValue> values;
    const char* text;
  } cases[] = {
      {{std::int64_t{1}, std::int64_t{2}}, "Got 2, needed 1"},
      {{std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}, "Got 2, needed 1"},
  };
  for (const auto& c : cases) {
    auto rows = pos_db_query_rows(db, "SELECT ?1", c.values);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message, std::string("SQLite query failed: Wrong number of parameters passed to query. ") +
                                        c.text + "; SQL: SELECT ?1");
    auto done = pos_db_execute_sql(db, "INSERT INTO t (v) VALUES (?1)", c.values);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message.find(c.text), std::string::npos) << done.error().message;
  }
  auto fewer = pos_db_query_rows(db, "SELECT ?1, ?2", {std::int64_t{1}});
  ASSERT_FALSE(fewer);
  EXPECT_NE(fewer.error().message.find("Got 1, needed 2"), std::string::npos);
  // The count is checked before the first step, so the refused INSERTs left no row.
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM t"), "0");
}

TEST_F(PosDbSql, QueryRefusesSeveralStatements) {
  // The rest after the first semicolon prepares to a real statement, so the text is refused before
  // SELECT 1 is stepped.
  auto rows = pos_db_query_rows(db, "SELECT 1; SELECT 2", {});
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, "SQLite query prepare failed: Multiple statements provided; SQL: SELECT 1; SELECT 2");
  // Here the rest holds comments and a semicolon, which prepare to no statement, so the query is
  // accepted.
  auto commented = pos_db_query_rows(db, "SELECT 1 AS one; -- done\n /* end */ ;", {});
  ASSERT_TRUE(commented) << commented.error().message;
  ASSERT_EQ(commented->rows.size(), 1u);
  EXPECT_EQ(commented->rows[0]["one"], 1);
  auto bad = pos_db_query_rows(db, "SELEC 1", {});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("SQLite query prepare failed: ")) << bad.error().message;
}

TEST_F(PosDbSql, ExecuteBatchAndSingle) {
  // Table u does not exist while the rest is being checked, so the INSERT fails to prepare; that
  // still counts as more SQL. Nothing has run yet, and the batch then starts from the CREATE.
  auto batch = pos_db_execute_sql(db, "CREATE TABLE u (x); INSERT INTO u VALUES (5);", {});
  ASSERT_TRUE(batch) << batch.error().message;
  EXPECT_EQ(batch->changes, 1u);
  EXPECT_EQ(query_text(db, "SELECT x FROM u"), "5");
  auto single = pos_db_execute_sql(db, "INSERT INTO t (v) VALUES (?1)", {std::string("x")});
  ASSERT_TRUE(single) << single.error().message;
  EXPECT_EQ(single->changes, 1u);
  EXPECT_EQ(single->last_insert_rowid, 1);
}

TEST_F(PosDbSql, UnboundPlaceholdersAreRefused) {
  auto done = pos_db_execute_sql(db, "INSERT INTO t (v) VALUES (?)", {});
  // Neither path runs the statement, so the message carries both refusals, first the single
  // attempt's and then the batch's.
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message,
            "SQLite execute failed: Wrong number of parameters passed to query. Got 0, needed 1; batch failed: "
            "Wrong number of parameters passed to query. Got 0, needed 1; SQL: INSERT INTO t (v) VALUES (?)");
  // In a batch too: the statements before it ran, the one with a placeholder did not.
  auto batch = pos_db_execute_sql(db, "INSERT INTO t (v) VALUES (1); INSERT INTO t (v) VALUES (:x)", {});
  ASSERT_FALSE(batch);
  EXPECT_NE(batch.error().message.find("batch failed: Wrong number of parameters"), std::string::npos);
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM t WHERE v IS NULL"), "0");
  // The batch opens no transaction of its own, so the row inserted before the refusal stays.
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM t"), "1");
}

TEST_F(PosDbSql, ReturningStatementRunsOnce) {
  ASSERT_TRUE(db.exec("INSERT INTO t (id, n) VALUES (1, 0)"));
  auto plain = pos_db_execute_sql(db, "UPDATE t SET n = n + 1 WHERE id = 1 RETURNING n", {});
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->changes, 1u);
  // A second run through the batch would have made this 2.
  EXPECT_EQ(query_text(db, "SELECT n FROM t WHERE id = 1"), "1");
  // With values a statement returning rows is refused before it changes anything.
  auto bound = pos_db_execute_sql(db, "UPDATE t SET n = n + ?1 WHERE id = 1 RETURNING n", {std::int64_t{5}});
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message,
            "SQLite execute failed: Execute returned results - did you mean to call query?; SQL: UPDATE t SET n = n + "
            "?1 WHERE id = 1 RETURNING n");
  // Had the refusal come after the first step, n would be 6.
  EXPECT_EQ(query_text(db, "SELECT n FROM t WHERE id = 1"), "1");
  // A SELECT with values that yields a row is refused; without values it just runs.
  auto select = pos_db_execute_sql(db, "SELECT n FROM t WHERE id = ?1", {std::int64_t{1}});
  // A SELECT is read-only and passes the check made before stepping; it is refused once a row
  // arrives, so one matching nothing would succeed.
  ASSERT_FALSE(select);
  EXPECT_NE(select.error().message.find("Execute returned results"), std::string::npos);
  EXPECT_TRUE(pos_db_execute_sql(db, "SELECT n FROM t", {}));
}

TEST_F(PosDbSql, FailedStatementIsNotRetriedAsBatch) {
  ASSERT_TRUE(db.exec("CREATE TABLE log (x); CREATE TABLE u (x UNIQUE); INSERT INTO u VALUES (1);"
                      "CREATE TRIGGER u_log BEFORE INSERT ON u BEGIN INSERT INTO log VALUES (NEW.x); END;"));
  auto done = pos_db_execute_sql(db, "INSERT INTO u VALUES (1)", {});
  ASSERT_FALSE(done);
  // The exact text has no "batch failed" part, which shows the batch was not entered. The log
  // count cannot show this alone, because SQLite undoes the trigger's row together with the failed
  // statement.
  EXPECT_EQ(done.error().message,
            "SQLite execute failed: UNIQUE constraint failed: u.x; SQL: INSERT INTO u VALUES (1)");
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM log"), "0");
}

TEST(SqlNames, ItemPictureInAnyCase) {
  EXPECT_TRUE(sql_names_item_picture("select * from ST_Item_Picture"));
  EXPECT_FALSE(sql_names_item_picture("select * from st_item"));
}

}  // namespace
}  // namespace vontrel::localdb

namespace vontrel::localdb {
namespace {

// A save whose statement fails ends the transaction it began, so the next
// save succeeds once the cause is gone; a transaction the front end opened
// with its own BEGIN stays open until its COMMIT or ROLLBACK.
TEST_F(PosDbSql, AFailedSaveEndsTheTransactionItBegan) {
  struct Step {
    const char* sql;
    bool succeeds;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* rows_after;
  };
  // In the first case the missing table stops the batch after BEGIN and 'first', and the rollback
  // removes that row. In the last case the transaction was open before the failing call, so 'kept'
  // survives it.
  const Case cases[] = {
      {"a save that began its own transaction",
       {{"BEGIN; INSERT INTO t (v) VALUES ('first'); INSERT INTO missing VALUES (1); COMMIT", false},
        {"BEGIN; INSERT INTO t (v) VALUES ('second'); COMMIT", true}},
       "second"},
      {"a save whose row the table refuses",
       {{"BEGIN", true},
        {"ROLLBACK", true},
        {"BEGIN IMMEDIATE; INSERT INTO t (id, v) VALUES (1, 'x'); "
         "INSERT INTO t (id, v) VALUES (1, 'dup'); COMMIT",
         false},
        {"BEGIN; INSERT INTO t (v) VALUES ('after'); COMMIT", true}},
       "after"},
      {"the front end's own transaction",
       {{"BEGIN", true},
        {"INSERT INTO t (v) VALUES ('kept')", true},
        {"INSERT INTO missing VALUES (1)", false},
        {"INSERT INTO t (v) VALUES ('also')", true},
        {"COMMIT", true}},
       "kept,also"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one connection; the second inserts id 1 explicitly and needs the table
    // empty.
    ASSERT_TRUE(db.exec("DELETE FROM t"));
    for (const Step& step : c.steps) {
      auto done = pos_db_execute_sql(db, step.sql, {});
      EXPECT_EQ(done.has_value(), step.succeeds) << step.sql << (done ? "" : " -> " + done.error().message);
    }
    // No case may leave a transaction open, or the next one's BEGIN would fail.
    EXPECT_TRUE(db.autocommit());
    // The inner ORDER BY feeds the values in id order, giving "kept,also" for the last case.
    EXPECT_EQ(query_text(db, "SELECT group_concat(v) FROM (SELECT v FROM t ORDER BY id)"), c.rows_after);
  }
}

}  // namespace
}  // namespace vontrel::localdb
