#pragma once
// Helpers of the import route tests: a fresh accounting database from the
// item import fixtures, the import routes served on loopback with a fixed
// clock, and readers of what the database holds afterwards.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "accounting_invariants/accounting_invariants.hpp"
#include "firebird/firebird_test_database.hpp"
#include "http_api/test_support.hpp"
#include "import_export/import_routes.hpp"

namespace vontrel::import_export::test {

using vontrel::testing::FirebirdTestDatabase;

inline const std::vector<std::string> item_import_fixture = {"schema.sql", "generators.sql", "posting.sql",
                                                             "stock_items.sql", "item_imports.sql"};
// LASTMODIFIED that the fixed clock stamps.
inline constexpr std::int64_t import_now = 1720000000;

// The JSON and x-ardenoacc-* headers of a request on the test database.
inline http_api::HeaderList accounting_request_headers(const FirebirdTestDatabase& db, std::string mode = "2") {
  http_api::HeaderList list;
  list.add("Content-Type", "application/json");
  list.add("x-ardenoacc-db-in", std::move(mode));
  list.add("x-ardenoacc-server-ip", testing::firebird_test_server());
  list.add("x-ardenoacc-db-filename", db.path());
  list.add("x-ardenoacc-fb-user", "SYSDBA");
  return list;
}

// One accounting database and the import routes in front of it.
struct ImportPeer {
  std::optional<FirebirdTestDatabase> db;
  accounting::AccountingLoginDefaults login;
  std::optional<http_api::test::TestServer> server;

  // Fails the test (and leaves `db` empty) when the database cannot be made.
  void start(std::vector<std::string> fixtures, const std::string& setup_sql = {}) {
    auto created = FirebirdTestDatabase::create(fixtures);
    ASSERT_TRUE(created) << created.error().message;
    db.emplace(std::move(*created));
    if (!setup_sql.empty()) {
      auto ran = db->run_isql(setup_sql + "\nCOMMIT;\n");
      ASSERT_TRUE(ran) << ran.error().message;
    }
    login.password = vontrel::testing::firebird_test_password();
    http_api::Router router;
    auto added = add_routes(
        router, login,
        platform::fixed_wall_clock(std::chrono::system_clock::time_point(std::chrono::seconds(import_now))));
    ASSERT_TRUE(added) << added.error().message;
    server.emplace(std::move(router));
  }

  http_api::HeaderList headers(std::string mode = "2") const {
    return accounting_request_headers(*db, std::move(mode));
  }

  // The answer's status and JSON body (null when the body is not JSON).
  std::pair<int, Json> post(std::string_view path, const Json& body) const { return post(path, body, headers()); }
  std::pair<int, Json> post(std::string_view path, const Json& body, http_api::HeaderList list) const {
    auto reply = server->call("POST", path, std::move(list), body.dump());
    return {reply.status, Json::parse(reply.text, nullptr, false)};
  }

  // Rows of a query as a JSON array, read in a connection of its own.
  Json rows(const std::string& sql) const {
    auto connection = accounting::ardenoacc_connect(db->settings());
    EXPECT_TRUE(connection) << connection.error().message;
    if (!connection) return Json();
    auto found = accounting::ardenoacc_query_rows(*connection, sql);
    EXPECT_TRUE(found) << found.error().message;
    return found ? Json(*found) : Json();
  }
};

// Headers naming a database nobody serves: a check that opened a
// connection would answer with the connection's failure instead.
inline http_api::HeaderList unreachable_database_headers() {
  http_api::HeaderList unreachable;
  unreachable.add("Content-Type", "application/json");
  unreachable.add("x-ardenoacc-db-in", "2");
  unreachable.add("x-ardenoacc-server-ip", "127.0.0.1/1");
  unreachable.add("x-ardenoacc-db-filename", "/nowhere/ACC.FDB");
  return unreachable;
}

// A query and the rows it must give afterwards (JSON text of an array).
struct RowsExpected {
  std::string sql;
  std::string rows;
};

inline void expect_rows(const ImportPeer& peer, const std::vector<RowsExpected>& checks, const std::string& label) {
  for (const RowsExpected& check : checks)
    EXPECT_EQ(peer.rows(check.sql), Json::parse(check.rows)) << label << "\n" << check.sql;
}

// One row posted to an import route on a fresh database prepared by
// `setup_sql`: the answer, and the rows the database holds afterwards.
struct RouteCase {
  std::string name;
  std::string setup_sql;
  std::string body;
  int status;
  std::string answer;  // JSON text
  std::vector<RowsExpected> checks;
};

inline void run_route_cases(std::string_view path, const std::vector<RouteCase>& cases,
                            const std::vector<std::string>& fixtures = item_import_fixture) {
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImportPeer peer;
    peer.start(fixtures, c.setup_sql);
    if (!peer.db) continue;
    auto [status, answer] = peer.post(path, Json::parse(c.body));
    EXPECT_EQ(status, c.status) << answer.dump();
    EXPECT_EQ(answer, Json::parse(c.answer));
    expect_rows(peer, c.checks, c.name);
    EXPECT_ACCOUNTING_INVARIANTS(peer.db->settings());
  }
}

// The fixtures with variants applied after them.
inline std::vector<std::string> item_import_fixture_with(std::initializer_list<std::string> variants) {
  auto fixtures = item_import_fixture;
  fixtures.insert(fixtures.end(), variants);
  return fixtures;
}

}  // namespace vontrel::import_export::test
