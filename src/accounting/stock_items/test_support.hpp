#pragma once
// Helpers of this folder's tests: the stock item routes on loopback over a
// fresh accounting database with the stock items fixture, and small readers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounting/master_data/test_support.hpp"
#include "accounting/stock_items/routes.hpp"

namespace vontrel::accounting::stock_items::test {

inline const std::vector<std::string> stock_items_fixture = {"schema.sql", "generators.sql", "posting.sql",
                                                             "stock_items.sql"};

class StockItemsApi : public master_data::test::MasterDataApi {
 protected:
  std::vector<std::string> fixtures() const override { return stock_items_fixture; }

  void SetUp() override {
    MasterDataApi::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    http_api::Router router;
    auto added = add_routes(router, login, udf_fields, cloud.api);
    ASSERT_TRUE(added) << added.error().message;
    server.emplace(std::move(router));
  }

  using MasterDataApi::post;
  http_api::CollectedReply post(std::string_view path, const char* body) const {
    return MasterDataApi::post(path, std::string(body));
  }

  // The rows of an isql-free check: one SELECT on the test database.
  Json select(const std::string& sql) const {
    auto rows = ardenoacc_select_json(db->settings(), sql);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
    return rows ? *rows : Json::array();
  }

  UdfFieldsOnce udf_fields;
};

}  // namespace vontrel::accounting::stock_items::test
