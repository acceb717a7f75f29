/*
 * Lets a test post to the real routes over HTTP and then look at what they left in the database. A
 * test builds a StatusApi, through status_api when it needs a database, calls post, and uses run
 * to change data or rows to read it back. The server's routes refer to the login and cloud members
 * of the same object, so that object must stay in place while the server lives.
 */
#pragma once
// The accounting-side e-invoice routes on a loopback server, with a fresh
// accounting database of the given fixtures (when any) and the fake cloud
// API.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/cloud_api/test_support.hpp"
#include "einvoice/status_routes.hpp"
#include "firebird/firebird_test_database.hpp"
#include "http_api/test_support.hpp"

namespace vontrel::einvoice::status_testing {

using vontrel::testing::FirebirdTestDatabase;

inline const std::vector<std::string> einvoice_fixtures = {"schema.sql", "einvoice_status.sql"};

struct RouteReply {
  long status = 0;
  // Holds a discarded value when the reply text is not JSON.
  Json body;
};

struct StatusApi {
  // Declaration order matters: members are destroyed in reverse, so the server goes first, while
  // the login and cloud API that its routes refer to still exist.
  std::optional<FirebirdTestDatabase> db;
  accounting::AccountingLoginDefaults login;
  accounting::cloud_api::testing::CloudFixture cloud;
  std::unique_ptr<http_api::test::TestServer> server;

  explicit StatusApi(std::optional<FirebirdTestDatabase> database = std::nullopt) : db(std::move(database)) {
    // The password reaches the routes through these defaults, since db_headers sends none.
    login.password = vontrel::testing::firebird_test_password();
    http_api::Router router;
    EXPECT_TRUE(add_status_routes(router, cloud.api, login).has_value());
    server = std::make_unique<http_api::test::TestServer>(std::move(router));
  }

  // The accounting connection headers of the test database (mode "2").
  http_api::HeaderList db_headers() const {
    http_api::HeaderList headers;
    headers.add("x-ardenoacc-db-in", "2");
    headers.add("x-ardenoacc-server-ip", testing::firebird_test_server());
    headers.add("x-ardenoacc-db-filename", db ? db->path() : std::string("/nowhere/none.fdb"));
    headers.add("x-ardenoacc-fb-user", "SYSDBA");
    return headers;
  }

  // Headers passed in replace the database headers entirely; the content type is added in both
  // cases.
  RouteReply post(std::string_view path, const Json& body, std::optional<http_api::HeaderList> headers = {}) const {
    http_api::HeaderList sent = headers ? std::move(*headers) : db_headers();
    sent.add("content-type", "application/json");
    auto reply = server->call("POST", path, std::move(sent), body.dump());
    // Parsing with exceptions off keeps a non-JSON reply from throwing, so the test can still
    // check its status.
    return {static_cast<long>(reply.status), Json::parse(reply.text, nullptr, false)};
  }

  // Needs a StatusApi with a database. A failed connection or query marks the test as failed and
  // gives an empty list, so the caller carries on without touching a missing value.
  accounting::JsonRows rows(const std::string& sql) const {
    auto connection = accounting::ardenoacc_connect(db->settings());
    EXPECT_TRUE(connection.has_value()) << connection.error().message;
    if (!connection) return {};
    auto rows = accounting::ardenoacc_query_rows(*connection, sql);
    EXPECT_TRUE(rows.has_value()) << rows.error().message;
    return rows ? *rows : accounting::JsonRows{};
  }

  // Pass the statement without its closing semicolon, which is added here. The COMMIT makes the
  // change visible to other connections, such as the server's. Needs a database, as rows does.
  void run(const std::string& sql) const {
    auto done = db->run_isql(sql + ";\nCOMMIT;\n");
    EXPECT_TRUE(done.has_value()) << done.error().message;
  }
};

// Gives null after recording a failure when the database cannot be created, so callers must check
// before use.
inline std::unique_ptr<StatusApi> status_api(const std::vector<std::string>& fixtures) {
  auto db = FirebirdTestDatabase::create(fixtures);
  EXPECT_TRUE(db.has_value()) << db.error().message;
  if (!db) return nullptr;
  return std::make_unique<StatusApi>(std::move(*db));
}

// Works on a copy, with the added fixtures placed after the common ones.
inline std::vector<std::string> with_fixtures(std::vector<std::string> more) {
  auto list = einvoice_fixtures;
  list.insert(list.end(), more.begin(), more.end());
  return list;
}

}  // namespace vontrel::einvoice::status_testing
