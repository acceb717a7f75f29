#pragma once
// Helpers of this folder's tests: the document posting routes on loopback
// over a fresh accounting database with the posting layout, readers of what
// was written, and a second connection that holds locks the way another
// counter's posting would.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/document_posting/routes.hpp"
#include "accounting/master_data/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::document_posting::test {

using testing::FirebirdTestDatabase;

inline const std::vector<std::string> document_posting_fixture = {"schema.sql", "generators.sql", "posting.sql",
                                                                  "stock_documents.sql", "document_posting.sql"};

class DocumentApi : public master_data::test::MasterDataApi {
 protected:
  std::vector<std::string> fixtures() const override { return document_posting_fixture; }

  void SetUp() override {
    MasterDataApi::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    http_api::Router router;
    auto added = add_routes(router, login);
    ASSERT_TRUE(added) << added.error().message;
    server.emplace(std::move(router));
  }

  void TearDown() override {
    if (db) EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }

  using MasterDataApi::post;
  http_api::CollectedReply post(std::string_view path, const char* body) const {
    return MasterDataApi::post(path, std::string(body));
  }

  // Rows of a SELECT on the test database, as objects; fails the test on error.
  JsonRows rows(const std::string& sql) const {
    auto connection = ardenoacc_connect(db->settings());
    EXPECT_TRUE(connection) << connection.error().message;
    if (!connection) return {};
    auto found = ardenoacc_query_rows(*connection, sql);
    EXPECT_TRUE(found) << found.error().message;
    return found ? *found : JsonRows{};
  }
  Json one(const std::string& sql) const {
    const JsonRows found = rows(sql);
    return found.empty() ? Json() : found.front();
  }
  std::int64_t count(const std::string& sql) const {
    const Json row = one(sql);
    return row.is_object() && !row.empty() ? row.begin()->get<std::int64_t>() : -1;
  }

  // A connection of its own with an open transaction, as another counter
  // in the middle of its work.
  struct OtherCounter {
    Connection connection;
    std::optional<Transaction> transaction;
  };
  std::unique_ptr<OtherCounter> other_counter(const std::string& sql) const {
    auto connection = ardenoacc_connect(db->settings());
    EXPECT_TRUE(connection) << connection.error().message;
    if (!connection) return nullptr;
    auto other = std::make_unique<OtherCounter>(OtherCounter{std::move(*connection), std::nullopt});
    auto begun = Transaction::begin(other->connection);
    EXPECT_TRUE(begun) << begun.error().message;
    if (!begun) return nullptr;
    other->transaction.emplace(std::move(*begun));
    auto ran = other->connection.execute(sql);
    EXPECT_TRUE(ran) << ran.error().message;
    return other;
  }
};

}  // namespace vontrel::accounting::document_posting::test
