#pragma once
// Helpers of this folder's tests: a fresh accounting database with the
// master data, the master-data routes served on loopback, and small readers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/master_data/routes.hpp"
#include "firebird/firebird_test_database.hpp"
#include "accounting/cloud_api/test_support.hpp"
#include "http_api/test_support.hpp"

namespace vontrel::accounting::master_data::test {

using testing::FirebirdTestDatabase;

inline const std::vector<std::string> master_data_fixture = {"schema.sql", "generators.sql", "posting.sql",
                                                             "master_data.sql"};

// The master-data routes on a loopback server over a database built from
// fixtures() (the master data unless a test class says otherwise).
class MasterDataApi : public ::testing::Test {
 protected:
  virtual std::vector<std::string> fixtures() const { return master_data_fixture; }

  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto created = FirebirdTestDatabase::create(fixtures());
    ASSERT_TRUE(created) << created.error().message;
    db.emplace(std::move(*created));
    login.password = testing::firebird_test_password();
    http_api::Router router;
    auto added = add_routes(router, login, cloud.api);
    ASSERT_TRUE(added) << added.error().message;
    server.emplace(std::move(router));
  }

  // Headers of a request for the test database; `server_ip` and `file`
  // replace the server and the database file when given.
  http_api::HeaderList accounting_headers(std::string mode = "2",
                                          std::string server_ip = testing::firebird_test_server(),
                                          std::optional<std::string> file = std::nullopt) const {
    http_api::HeaderList headers;
    headers.add("Content-Type", "application/json");
    headers.add("x-ardenoacc-db-in", mode);
    headers.add("x-ardenoacc-server-ip", server_ip);
    headers.add("x-ardenoacc-db-filename", file.value_or(db->path()));
    headers.add("x-ardenoacc-fb-user", "SYSDBA");
    return headers;
  }

  // The cloud API on loopback, for the lists that can come from it.
  cloud_api::testing::CloudFixture cloud;

  http_api::CollectedReply post(std::string_view path, const std::string& body = "{}") const {
    return server->call("POST", path, accounting_headers(), body);
  }
  http_api::CollectedReply post(std::string_view path, const Json& body) const { return post(path, body.dump()); }

  // Settings whose primary server is a port nobody listens on, with the
  // test database as the alternate connection string.
  AccountingDbSettings closed_primary_with_working_alternate() const {
    AccountingDbSettings settings = db->settings_for(fmt::format("127.0.0.1/{}:{}", closed_port(), db->path()));
    settings.alternates = {fmt::format("PWD={};DRIVER={{Firebird ODBC Driver}};Charset=NONE;user=SYSDBA;database={}",
                                       settings.password, testing::firebird_test_database_string(db->path()))};
    return settings;
  }

  // A loopback port that was free a moment ago and now refuses connections.
  static std::uint16_t closed_port() { return http_api::test::free_port(); }

  // Runs isql on the test database; the test fails when it fails.
  void isql(const std::string& script) const {
    auto ran = db->run_isql(script);
    ASSERT_TRUE(ran) << ran.error().message;
  }

  static Json reply_json(const http_api::CollectedReply& reply) { return Json::parse(reply.text, nullptr, false); }

  std::optional<FirebirdTestDatabase> db;
  AccountingLoginDefaults login;
  std::optional<http_api::test::TestServer> server;
};

}  // namespace vontrel::accounting::master_data::test
