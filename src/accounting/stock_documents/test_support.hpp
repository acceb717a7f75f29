#pragma once
// Helpers of this folder's tests: a fresh accounting database with the
// stock documents, the stock routes served on loopback, and settings whose
// primary or alternates fail.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accounting/stock_documents/routes.hpp"
#include "firebird/firebird_test_database.hpp"
#include "http_api/test_support.hpp"

namespace vontrel::accounting::stock_documents::test {

using testing::FirebirdTestDatabase;

inline const std::vector<std::string> stock_fixture = {"schema.sql", "generators.sql", "posting.sql",
                                                       "stock_documents.sql"};

class StockApi : public ::testing::Test {
 protected:
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto created = FirebirdTestDatabase::create(stock_fixture);
    ASSERT_TRUE(created) << created.error().message;
    db.emplace(std::move(*created));
    login.password = testing::firebird_test_password();
    http_api::Router router;
    auto added = add_routes(router, login);
    ASSERT_TRUE(added) << added.error().message;
    server.emplace(std::move(router));
  }

  // Headers of a request for the test database; `mode`, `server_ip` and
  // `file` replace the defaults when given.
  http_api::HeaderList accounting_headers(std::string mode = "2", std::string server_ip = "127.0.0.1/3050",
                                          std::optional<std::string> file = std::nullopt) const {
    http_api::HeaderList headers;
    headers.add("Content-Type", "application/json");
    headers.add("x-ardenoacc-db-in", mode);
    headers.add("x-ardenoacc-server-ip", server_ip);
    headers.add("x-ardenoacc-db-filename", file.value_or(db->path()));
    headers.add("x-ardenoacc-fb-user", "SYSDBA");
    return headers;
  }

  http_api::CollectedReply post(std::string_view path, const std::string& body) const {
    return server->call("POST", path, accounting_headers(), body);
  }

  // An alternate connection string for a database of the test server.
  std::string alternate_for(const std::string& path) const {
    return fmt::format("PWD={};DRIVER={{Firebird ODBC Driver}};Charset=NONE;user=SYSDBA;database=localhost:{}",
                       login.password, path);
  }

  // Settings whose primary server is a port nobody listens on, followed by
  // the given alternate connection strings.
  AccountingDbSettings closed_primary(std::vector<std::string> alternates) const {
    AccountingDbSettings settings = db->settings_for(fmt::format("127.0.0.1/{}:{}", closed_port(), db->path()));
    settings.alternates = std::move(alternates);
    return settings;
  }

  struct RouteCase {
    std::string body;
    std::string answer;
  };
  // Each body posted to `path` answers 200 with exactly its answer.
  void expect_answers(std::string_view path, const std::vector<RouteCase>& cases) const {
    for (const RouteCase& c : cases) {
      auto reply = post(path, c.body);
      EXPECT_EQ(reply.status, 200) << path << " " << c.body << ": " << reply.text;
      EXPECT_EQ(reply.text, c.answer) << path << " " << c.body;
    }
  }

  static std::uint16_t closed_port() { return http_api::test::free_port(); }

  void isql(const std::string& script) const {
    auto ran = db->run_isql(script);
    ASSERT_TRUE(ran) << ran.error().message;
  }

  std::optional<FirebirdTestDatabase> db;
  AccountingLoginDefaults login;
  std::optional<http_api::test::TestServer> server;
};

}  // namespace vontrel::accounting::stock_documents::test
