// POST /import_ardenoacc_pos_data over loopback against the accounting
// database fixture with the POS data set tables, and variants of it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pos_data_import/pos_data_import.hpp"
#include "firebird/firebird_test_database.hpp"
#include "http_api/test_support.hpp"

namespace vontrel::accounting::pos_data_import {
namespace {

using vontrel::testing::FirebirdTestDatabase;

const std::vector<std::string> accounting_with_pos_data = {"schema.sql", "pos_data_sets.sql"};

struct PosDataPeer {
  std::optional<FirebirdTestDatabase> db;
  AccountingLoginDefaults login;
  std::optional<http_api::test::TestServer> server;

  void start(const std::string& variant_sql = {}) {
    auto created = FirebirdTestDatabase::create(accounting_with_pos_data);
    ASSERT_TRUE(created) << created.error().message;
    db.emplace(std::move(*created));
    if (!variant_sql.empty()) {
      auto ran = db->run_isql(variant_sql + "\nCOMMIT;\n");
      ASSERT_TRUE(ran) << ran.error().message;
    }
    login.password = vontrel::testing::firebird_test_password();
    http_api::Router router;
    auto added = add_routes(router, login);
    ASSERT_TRUE(added) << added.error().message;
    server.emplace(std::move(router));
  }

  http_api::HeaderList headers(std::string mode = "2") const {
    http_api::HeaderList list;
    list.add("Content-Type", "application/json");
    list.add("x-ardenoacc-db-in", std::move(mode));
    list.add("x-ardenoacc-server-ip", testing::firebird_test_server());
    list.add("x-ardenoacc-db-filename", db->path());
    return list;
  }

  std::pair<int, Json> post(const std::string& body, std::string mode = "2") const {
    auto reply = server->call("POST", "/import_ardenoacc_pos_data", headers(std::move(mode)), body);
    return {reply.status, Json::parse(reply.text, nullptr, false)};
  }
};

Json failure(const std::string& text) {
  return Json{{"status", "error"}, {"error_message", "/import_ardenoacc_pos_data direct handler failed: " + text}};
}

// The reply's members with each row list cut to its length.
Json with_list_sizes(Json reply) {
  if (!reply.contains("tables")) return reply;
  for (auto& [name, rows] : reply["tables"].items()) rows = rows.size();
  return reply;
}

TEST(PosDataImport, FourDataSetsAndTheirFailures) {
  VONTREL_REQUIRE_FIREBIRD();
  struct Case {
    std::string name;
    std::string variant_sql;
    std::string body;
    std::string mode;
    int status;
    Json answer;  // row lists as their lengths
  };
  const std::vector<Case> cases = {
      {"touch panel", "", R"({"type":"touch_panel"})", "2", 200,
       Json::parse(R"({"status":"OK","count":5,"productCount":40,)"
                   R"("sourceTables":{"category":"CATEGORY","category_product":"CATEGORY_PRODUCT"},)"
                   R"("tables":{"category":5,"category_product":40}})")},
      {"touch panel with an empty CATEGORY", "DELETE FROM CATEGORY;", R"({"type":" touch_panel "})", "2", 200,
       Json::parse(R"({"status":"OK","count":6,"productCount":40,)"
                   R"("sourceTables":{"category":"CATEGORY_OL","category_product":"CATEGORY_PRODUCT_OL"},)"
                   R"("tables":{"category":6,"category_product":40}})")},
      {"stock group discounts", "", R"({"type":"stock_group_disc"})", "2", 200,
       Json::parse(R"({"status":"OK","count":1,"tables":{"groupdisc_hd":1,"groupdisc_dt":2}})")},
      {"mix-and-match", "", R"({"type":"mixnmatch"})", "1", 200,
       Json::parse(R"({"status":"OK","count":2,"tables":{"mixnmatch_hd":2,"mixnmatch_dt":3}})")},
      {"buy-one-free-one", "", R"({"type":"buy1free1"})", "2", 200,
       Json::parse(R"({"status":"OK","count":3,)"
                   R"("sourceTables":{"buy1free1":"BUY1FREE1","buy1discnext":"BUY1DISCNEXT_OL"},)"
                   R"("tables":{"buy1free1":1,"buy1discnext":2}})")},
      {"buy-one-free-one without either table", "DROP TABLE BUY1FREE1; DROP TABLE BUY1FREE1_OL;",
       R"({"type":"buy1free1"})", "2", 200,
       Json::parse(R"({"status":"OK","count":2,)"
                   R"("sourceTables":{"buy1free1":"BUY1FREE1_OL","buy1discnext":"BUY1DISCNEXT_OL"},)"
                   R"("tables":{"buy1free1":0,"buy1discnext":2}})")},
      {"no GROUPDISC_HD", "DROP TABLE GROUPDISC_HD;", R"({"type":"stock_group_disc"})", "2", 500,
       failure("GROUPDISC_HD table not found")},
      {"another letter case", "", R"({"type":"Touch_Panel"})", "2", 500, failure("Unsupported import dataset")},
      {"no type", "", R"({"kind":"touch_panel"})", "2", 500, failure("Unsupported import dataset")},
      {"a type that is not text", "", R"({"type":["touch_panel"]})", "2", 500, failure("Unsupported import dataset")},
      {"a bad mode before the missing type", "", R"({})", "7", 400,
       Json::parse(R"({"status":"error","error_message":"Unsupported Ardeno Accounting database connection mode."})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The local mode attaches on the default port, which only scripts/test's
    // peer holds, and only when no other server does.
    if (c.mode == "1" && !vontrel::testing::firebird_test_on_default_port()) continue;
    PosDataPeer peer;
    peer.start(c.variant_sql);
    if (!peer.server) continue;
    auto [status, answer] = peer.post(c.body, c.mode);
    EXPECT_EQ(status, c.status) << answer.dump();
    EXPECT_EQ(with_list_sizes(answer), c.answer);
  }
}

TEST(PosDataImport, RowsAreTheReadersRowsAndNothingIsOpenedForAnUnknownSet) {
  VONTREL_REQUIRE_FIREBIRD();
  PosDataPeer peer;
  peer.start();
  if (!peer.server) return;
  auto [status, answer] = peer.post(R"({"type":"mixnmatch"})");
  ASSERT_EQ(status, 200) << answer.dump();
  EXPECT_EQ(
      answer["tables"]["mixnmatch_dt"][0],
      Json::parse(R"({"DTLKEY":12,"DOCKEY":1,"SEQ":1,"PRODUCT":"BUN","DESCRIPTION":null,"UOM":"PCS","PRICE":1.5})"));

  // A database nobody serves: an unknown set is refused before connecting,
  // a known one fails with the connection's text.
  AccountingDbSettings unreachable;
  unreachable.database = "127.0.0.1/1:/nowhere/ACC.FDB";
  unreachable.user = "SYSDBA";
  EXPECT_EQ(ardenoacc_pos_data_import(unreachable, "Touch_Panel").error().message, "Unsupported import dataset");
  auto failed = ardenoacc_pos_data_import(unreachable, "touch_panel");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("[127.0.0.1/1:/nowhere/ACC.FDB]"), std::string::npos) << failed.error().message;
}

}  // namespace
}  // namespace vontrel::accounting::pos_data_import
