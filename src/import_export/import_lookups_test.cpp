// The import lookups on the real Firebird server, inside a transaction that
// the test rolls back or commits like an import row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_export/import_lookups.hpp"
#include "import_export/import_test_support.hpp"

namespace vontrel::import_export {
namespace {

using test::ImportPeer;

// Runs two transactions on one connection: the first commits what the lookups created and the
// second rolls it back, with the stored rows compared after each.
TEST(ImportLookups, MasterCodesAreFoundIgnoringCaseOrCreated) {
  VONTREL_REQUIRE_FIREBIRD();
  ImportPeer peer;
  // With CODE as its only column, this table shows that DESCRIPTION and ISACTIVE are left out
  // where they do not exist. Its width of 10 also makes the 18-character code below fail.
  peer.start(test::item_import_fixture, "CREATE TABLE ST_BRAND (CODE VARCHAR(10) NOT NULL PRIMARY KEY);");
  // The database is dereferenced from here on, so the test cannot go on without it.
  if (!peer.db) return;
  auto connection = accounting::ardenoacc_connect(peer.db->settings());
  ASSERT_TRUE(connection) << connection.error().message;
  {
    auto transaction = accounting::Transaction::begin(*connection);
    ASSERT_TRUE(transaction);
    // This matches the fixture's "VIP"; the comparison after the commit would show a second row
    // had "vip" been inserted.
    EXPECT_TRUE(master_code_resolve(*connection, "ST_PRICETAG", "vip"));
    EXPECT_EQ(master_code_resolve(*connection, "ST_PRICETAG", "   ").error().message, "ST_PRICETAG code is required");
    EXPECT_TRUE(master_code_resolve(*connection, "ST_CATEGORY", "NUTS"));
    EXPECT_TRUE(master_code_resolve(*connection, "ST_BRAND", "Acme"));
    // A failed statement reads as the client's text alone.
    auto failed = result_error_text(connection->execute("INSERT INTO ST_BRAND (CODE) VALUES ('ACME-TOO-LONG-CODE')"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message.find("INSERT"), std::string::npos) << failed.error().message;
    // Firebird undoes only the statement that failed, so the codes created before it are still
    // there to commit.
    ASSERT_TRUE(transaction->commit());
  }
  test::expect_rows(peer,
                    {{"SELECT CODE FROM ST_PRICETAG WHERE UPPER(CODE) = 'VIP'", R"([{"CODE":"VIP"}])"},
                     {"SELECT CODE, DESCRIPTION, ISACTIVE FROM ST_CATEGORY WHERE CODE = 'NUTS'",
                      R"([{"CODE":"NUTS","DESCRIPTION":"NUTS","ISACTIVE":true}])"},
                     {"SELECT CODE FROM ST_BRAND", R"([{"CODE":"Acme"}])"}},
                    "committed");

  // Rolled back with the caller: the created group is gone again.
  {
    auto transaction = accounting::Transaction::begin(*connection);
    ASSERT_TRUE(transaction);
    // No group has this code yet, so it is created from the first group by code.
    auto group = stock_group_default_get(*connection, std::string("Sayur"));
    ASSERT_TRUE(group) << group.error().message;
    EXPECT_EQ(group->code, "Sayur");
    // 3 is copied from that group; the fallback for an absent method would have been 1.
    EXPECT_EQ(group->costing_method, Json(3));
    ASSERT_TRUE(transaction->rollback());
  }
  // The group was visible inside the transaction, so the empty answer here comes from the
  // rollback.
  test::expect_rows(peer, {{"SELECT CODE FROM ST_GROUP WHERE CODE = 'Sayur'", "[]"}}, "rolled back");
}

TEST(ImportLookups, CostingMethodOfAGroupRow) {
  const std::vector<std::pair<std::string, Json>> cases = {
      {R"({"CODE":"A","COSTINGMETHOD":3})", 3},
      {R"({"CODE":"A","COSTINGMETHOD":null})", 1},
      {R"({"CODE":"A"})", 1},
      {R"({"CODE":"A","COSTINGMETHOD":"2"})", "2"},
  };
  // Only an absent or null method becomes 1; the text "2" comes back as a text, not as a number.
  for (const auto& [row, method] : cases) EXPECT_EQ(stock_group_costing_method(Json::parse(row)), method) << row;
}

}  // namespace
}  // namespace vontrel::import_export
