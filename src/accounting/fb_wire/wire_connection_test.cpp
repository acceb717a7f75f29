/*
 * Runs the wire connection against a real Firebird server on a freshly created test database. The
 * tests connect with the settings from target_for, send SQL and compare the returned kinds,
 * values, names and error texts with fixed expectations. They cover a single query, statements
 * inside and outside a transaction, and a result of several hundred rows. Results are asserted
 * before they are dereferenced, so a failed step ends its test with the error text.
 */
#include "accounting/fb_wire/wire_connection.hpp"

#include <gtest/gtest.h>

#include "firebird/firebird_test_database.hpp"

namespace vontrel::accounting::fb_wire {
namespace {

using testing::FirebirdTestDatabase;

// Points the wire client at the test server and the file of this one database. The ten seconds
// replace the default limit and hold for a single step, not for a whole test.
WireTarget target_for(const FirebirdTestDatabase& db) {
  WireTarget target;
  target.host = testing::firebird_test_host();
  target.port = static_cast<std::uint16_t>(testing::firebird_test_port());
  target.database = db.path();
  target.user = "SYSDBA";
  target.password = testing::firebird_test_password();
  target.time_limit = std::chrono::seconds(10);
  return target;
}

TEST(WireConnection, QueriesTheRealServer) {
  VONTREL_REQUIRE_FIREBIRD();
  auto db = FirebirdTestDatabase::create({});
  ASSERT_TRUE(db) << db.error().message;
  auto connection = wire_connect(target_for(*db));
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_EQ(connection->kind(), ConnectionKind::wire);
  auto rows = connection->query("SELECT CAST(CURRENT_TIMESTAMP AS VARCHAR(32)) AS TS, 1 + 1 AS TWO FROM RDB$DATABASE");
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  ASSERT_EQ((*rows)[0].size(), 2u);
  EXPECT_EQ((*rows)[0][0].name, "TS");
  // The clock's text differs on every run, so the test settles for the value being text at all.
  ASSERT_NE((*rows)[0][0].value.text(), nullptr);
  EXPECT_EQ((*rows)[0][1].value, ColumnValue(2));
}

TEST(WireConnection, StatementScopeAndTransactions) {
  VONTREL_REQUIRE_FIREBIRD();
  auto db = FirebirdTestDatabase::create({});
  ASSERT_TRUE(db) << db.error().message;
  auto created = db->run_isql("CREATE TABLE T (ID INTEGER, NAME VARCHAR(20), PRICE NUMERIC(10,2), STAMP TIMESTAMP, "
                              "FLAG BOOLEAN, C CHAR(3));\nCOMMIT;\n");
  ASSERT_TRUE(created) << created.error().message;
  auto connection = wire_connect(target_for(*db));
  ASSERT_TRUE(connection) << connection.error().message;

  // Outside a transaction each execute is committed at once.
  auto inserted =
      connection->execute("INSERT INTO T VALUES (1, 'Kopi', 2.50, TIMESTAMP '2024-05-01 10:11:12.3450', TRUE, 'ab')");
  ASSERT_TRUE(inserted) << inserted.error().message;
  EXPECT_EQ(*inserted, 1u);

  // An explicit transaction rolled back leaves nothing.
  ASSERT_TRUE(connection->begin());
  EXPECT_TRUE(connection->in_transaction());
  ASSERT_TRUE(connection->execute("INSERT INTO T (ID) VALUES (2)"));
  ASSERT_TRUE(connection->rollback(false));
  EXPECT_FALSE(connection->in_transaction());

  // The condition would match ID 1 and ID 2 alike, so a count of 1 proves that the rolled back row
  // is gone.
  auto updated = connection->execute("UPDATE T SET NAME = 'Teh' WHERE ID >= 0");
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(*updated, 1u);

  auto rows = connection->query("SELECT ID, NAME, PRICE, STAMP, FLAG, C, CAST(NULL AS INTEGER) AS NOTHING FROM T");
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  // One column per value kind: NUMERIC 2.50 arrives as the double 2.5, the fraction .3450 as 3450
  // ten-thousandths of a second, and CHAR(3) keeps its padding, so 'ab' comes back as "ab ".
  const Row& row = (*rows)[0];
  ASSERT_EQ(row.size(), 7u);
  EXPECT_EQ(row[0].value, ColumnValue(1));
  EXPECT_EQ(row[1].value, ColumnValue("Teh"));
  EXPECT_EQ(row[2].value, ColumnValue(2.5));
  EXPECT_EQ(row[3].value, ColumnValue(Timestamp{2024, 5, 1, 10, 11, 12, 3450}));
  EXPECT_EQ(row[4].value, ColumnValue(true));
  EXPECT_EQ(row[5].value, ColumnValue("ab "));
  EXPECT_TRUE(row[6].value.is_null());
  EXPECT_EQ(row[6].name, "NOTHING");

  // A failed statement keeps the connection usable, with the server's text.
  auto missing = connection->query("SELECT X FROM NO_SUCH_TABLE");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("sql error -204: Dynamic SQL Error\nSQL error code = -204\n"
                                                  "Table unknown\nNO_SUCH_TABLE"))
      << missing.error().message;
  auto again = connection->query("SELECT COUNT(*) FROM T");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)[0][0].value, ColumnValue(1));

  // The table and column exist, so the failure expected here comes from the bound parameter and
  // not from the statement's names.
  const SqlParam param(1);
  EXPECT_FALSE(connection->query("SELECT ID FROM T WHERE ID = ?", std::span<const SqlParam>(&param, 1)));
}

TEST(WireConnection, ManyRowsCrossFetchBatches) {
  VONTREL_REQUIRE_FIREBIRD();
  auto db = FirebirdTestDatabase::create({});
  ASSERT_TRUE(db) << db.error().message;
  auto connection = wire_connect(target_for(*db));
  ASSERT_TRUE(connection) << connection.error().message;
  // RDB$DATABASE holds one row and the derived table is cut to ten, so the result has ten rows per
  // relation: 50 relations would give 500.
  auto rows = connection->query("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS CROSS JOIN RDB$DATABASE "
                                "CROSS JOIN (SELECT 1 AS X FROM RDB$TYPES ROWS 10) D");
  ASSERT_TRUE(rows) << rows.error().message;
  auto count = connection->query("SELECT COUNT(*) * 10 FROM RDB$RELATIONS");
  ASSERT_TRUE(count) << count.error().message;
  ASSERT_NE((*count)[0][0].value.integer(), nullptr);
  EXPECT_EQ(static_cast<std::int64_t>(rows->size()), *(*count)[0][0].value.integer());
  // Guards the test itself: a small result could match the count without needing a second batch.
  EXPECT_GT(rows->size(), 200u);
}

}  // namespace
}  // namespace vontrel::accounting::fb_wire
