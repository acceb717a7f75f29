#pragma once
// Helpers of this folder's tests: the master-data test frame (a fresh
// accounting database, request headers, isql) over the stock documents
// fixture, serving the stock routes on loopback, and settings whose
// primary or alternates fail.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounting/master_data/test_support.hpp"
#include "accounting/stock_documents/routes.hpp"

namespace vontrel::accounting::stock_documents::test {

using testing::FirebirdTestDatabase;

class StockApi : public master_data::test::MasterDataApi {
 protected:
  std::vector<std::string> fixtures() const override {
    return {"schema.sql", "generators.sql", "posting.sql", "stock_documents.sql"};
  }

  void SetUp() override {
    MasterDataApi::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    http_api::Router router;
    auto added = add_routes(router, login, cloud.api);
    ASSERT_TRUE(added) << added.error().message;
    server.emplace(std::move(router));
  }

  using MasterDataApi::post;
  // Bodies written as literals are JSON text.
  http_api::CollectedReply post(std::string_view path, const char* body) const {
    return MasterDataApi::post(path, std::string(body));
  }

  // An alternate connection string for a database of the test server.
  std::string alternate_for(const std::string& path) const {
    return fmt::format("PWD={};DRIVER={{Firebird ODBC Driver}};Charset=NONE;user=SYSDBA;database={}", login.password,
                       testing::firebird_test_database_string(path));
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
};

}  // namespace vontrel::accounting::stock_documents::test
