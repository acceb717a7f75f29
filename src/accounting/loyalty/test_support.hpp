/*
 * Gives each test its own Firebird database built from SQL fixtures and, where wanted, the loyalty
 * routes served over it. LoyaltyDatabase creates the database and a connection; LoyaltyApi builds
 * on it with a loopback server whose requests name the same database in their headers. A test can
 * thus write through a route and read the rows back over its own connection. After each test the
 * accounting invariants are checked on whatever the test left behind.
 */
#pragma once
// Helpers of this folder's tests: a fresh accounting database with the
// loyalty data, the loyalty routes served on loopback, and small readers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/loyalty/routes.hpp"
#include "accounting_invariants/accounting_invariants.hpp"
#include "firebird/firebird_test_database.hpp"
#include "http_api/test_support.hpp"

namespace vontrel::accounting::loyalty::test {

using testing::FirebirdTestDatabase;

inline const std::vector<std::string> loyalty_fixture = {"schema.sql", "generators.sql", "posting.sql", "loyalty.sql"};

// A database from the fixtures, and a connection to it.
class LoyaltyDatabase : public ::testing::Test {
 protected:
  // Derived fixtures override this to load other scripts; SetUp calls it for every test.
  virtual std::vector<std::string> fixtures() const { return loyalty_fixture; }

  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto created = FirebirdTestDatabase::create(fixtures());
    ASSERT_TRUE(created) << created.error().message;
    // Must come before connect(), which reads the settings from `db`.
    db.emplace(std::move(*created));
    connection.emplace(connect());
  }
  void TearDown() override {
    // `db` is empty when the test was skipped or creation failed, and then there is nothing to
    // check.
    if (db) EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }

  Connection connect() const {
    auto connected = ardenoacc_connect(db->settings());
    EXPECT_TRUE(connected) << connected.error().message;
    return std::move(*connected);
  }

  // The first column of the first row, as JSON.
  Json scalar(const std::string& sql) {
    auto rows = ardenoacc_query_rows(*connection, sql);
    EXPECT_TRUE(rows) << rows.error().message;
    // No row or no column gives JSON null, so a comparison fails instead of reading past the end.
    if (!rows || rows->empty() || rows->front().empty()) return nullptr;
    return rows->front().begin().value();
  }

  std::optional<FirebirdTestDatabase> db;
  // Declared after `db` and so destroyed first: the connection closes while the database object
  // still exists.
  std::optional<Connection> connection;
};

// The loyalty routes on a loopback server, with the test server's login.
class LoyaltyApi : public LoyaltyDatabase {
 protected:
  void SetUp() override {
    LoyaltyDatabase::SetUp();
    // A skip or failed assertion in the base only returns from the base's SetUp. Without this line
    // the server would start with no database behind it.
    if (IsSkipped() || HasFatalFailure()) return;
    login.password = testing::firebird_test_password();
    http_api::Router router;
    auto added = add_routes(router, login, state);
    ASSERT_TRUE(added) << added.error().message;
    server.emplace(std::move(router));
  }

  http_api::HeaderList accounting_headers(std::string mode = "2") const {
    http_api::HeaderList headers;
    headers.add("Content-Type", "application/json");
    headers.add("x-ardenoacc-db-in", mode);
    headers.add("x-ardenoacc-server-ip", testing::firebird_test_server());
    headers.add("x-ardenoacc-db-filename", db->path());
    headers.add("x-ardenoacc-fb-user", "SYSDBA");
    return headers;
  }

  http_api::CollectedReply post(std::string_view path, const std::string& body) const {
    return server->call("POST", path, accounting_headers(), body);
  }
  // Without this overload a string literal would convert equally well to std::string and to Json,
  // and the call would be ambiguous.
  http_api::CollectedReply post(std::string_view path, const char* body) const { return post(path, std::string(body)); }
  http_api::CollectedReply post(std::string_view path, const Json& body) const { return post(path, body.dump()); }

  // Text that is no JSON gives a discarded value instead of an exception; body_failure catches it
  // by asking for an object.
  static Json reply_json(const http_api::CollectedReply& reply) { return Json::parse(reply.text, nullptr, false); }
  // The error message of a 500 answer of `route`, without the frame's words.
  static std::string body_failure(const http_api::CollectedReply& reply, std::string_view route) {
    EXPECT_EQ(reply.status, 500) << reply.text;
    const Json body = reply_json(reply);
    const std::string prefix = fmt::format("/{} direct handler failed: ", route);
    if (!body.is_object() || !body.contains("error_message")) return "(no error object) " + reply.text;
    const std::string message = body["error_message"].get<std::string>();
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
  }

  AccountingLoginDefaults login;
  LoyaltyState state;
  // Declared last and so destroyed first, because its handlers hold references to `login` and
  // `state`.
  std::optional<http_api::test::TestServer> server;
};

}  // namespace vontrel::accounting::loyalty::test
