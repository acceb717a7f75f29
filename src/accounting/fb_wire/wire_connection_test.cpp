#include "accounting/fb_wire/wire_connection.hpp"

#include <gtest/gtest.h>

#include "firebird/firebird_test_database.hpp"

namespace vontrel::accounting::fb_wire {
namespace {

using testing::FirebirdTestDatabase;

WireTarget target_for(const FirebirdTestDatabase& db) {
  WireTarget target;
  target.host = "127.0.0.1";
  target.port = 3050;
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
  ASSERT_NE((*rows)[0][0].value.text(), nullptr);
  EXPECT_EQ((*rows)[0][1].value, ColumnValue(2));
}

}  // namespace
}  // namespace vontrel::accounting::fb_wire
