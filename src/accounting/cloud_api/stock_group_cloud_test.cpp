// Stock group saves through the fake cloud API: the record read, written
// back with the changes and read again.
#include "accounting/cloud_api/stock_group_cloud.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/cloud_api/test_support.hpp"
#include "fake_master_records.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

using vontrel::testing::ardeno_json_reply;
using vontrel::testing::ArdenoApiCall;
using vontrel::testing::FakeMasterRecords;

// The fake service belongs to the base class, so it exists before the group records that attach to
// it and outlives them.
class StockGroupsThroughTheCloud : public ::testing::Test, protected testing::CloudFixture {
 protected:
  void SetUp() override {
    // The mixed spelling of the keys makes the save find fields in any case; the remark and the
    // modification stamp are there to be left out of the write.
    groups.add({{"Code", "FOOD"},
                {"DESCRIPTION", "Makanan"},
                {"Sales", "500-100"},
                {"costingmethod", 1},
                {"remark", "kept by the service"},
                {"lastmodified", 1700000000}});
  }
  FakeMasterRecords groups{fake, "stockgroup"};
};

TEST_F(StockGroupsThroughTheCloud, TheRecordIsWrittenBackWithTheChangesAndVerified) {
  // The cash sales account is not in the stored record, so this also covers a change that adds a
  // field.
  const Json changes = {{"description", "Makanan Baru"}, {"costingmethod", 2}, {"cashsales", "500-200"}};
  auto saved = stock_group_cloud_save(api, "FOOD", changes, credentials);
  ASSERT_TRUE(saved) << saved.error().message;
  const auto put = fake.calls_of("PUT", "/stockgroup/FOOD");
  ASSERT_EQ(put.size(), 1u);
  // Keys are written in lower case and in the order of the record, with the added account last.
  // The costing method stays a number, and the remark and stamp are gone.
  EXPECT_EQ(
      put[0].body,
      R"({"code":"FOOD","description":"Makanan Baru","sales":"500-100","costingmethod":2,"cashsales":"500-200"})");
  // One read comes before the write and one after it, to check the result.
  EXPECT_EQ(fake.calls_of("GET", "/stockgroup/FOOD").size(), 2u);
}

TEST_F(StockGroupsThroughTheCloud, FailuresOfTheReadTheWriteAndTheCheck) {
  // The code is compared byte for byte, so "food" does not find FOOD and the save ends before any
  // PUT.
  auto cased = stock_group_cloud_save(api, "food", {{"description", "x"}}, credentials);
  ASSERT_FALSE(cased);
  EXPECT_EQ(cased.error().message, "Stock group could not be found through Ardeno API");
  EXPECT_TRUE(fake.calls_of("PUT", "/stockgroup/food").empty());

  // The service's own message is passed on when it gives one; the next refusal has none and falls
  // back to the fixed text. Its "Success" key also shows that the flag is found in another case.
  groups.answer_writes(R"({"success":false,"message":"Locked"})");
  auto refused = stock_group_cloud_save(api, "FOOD", {{"description", "x"}}, credentials);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Locked");
  groups.answer_writes(R"({"Success":false})");
  refused = stock_group_cloud_save(api, "FOOD", {{"description", "x"}}, credentials);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Ardeno API rejected the stock group save");

  // An empty answer or "ok" accepts the write; a service that stores the
  // description in upper case fails the check although it wrote.
  groups.answer_writes("");
  // Sales is checked first and matches; then "BARU" differs from "Baru" and the save fails. The
  // new sales account is still stored afterwards, as a failed check takes nothing back.
  groups.alter_stored([](FakeMasterRecords::Record& record) { record["DESCRIPTION"] = "BARU"; });
  auto unverified = stock_group_cloud_save(api, "FOOD", {{"sales", "500-300"}, {"description", "Baru"}}, credentials);
  ASSERT_FALSE(unverified);
  EXPECT_EQ(unverified.error().message, "Could not verify the saved description through Ardeno API");
  EXPECT_EQ(groups.find("FOOD").value()["Sales"], "500-300");
}

TEST_F(StockGroupsThroughTheCloud, CodesAreEncodedWholeInThePath) {
  // The replies are registered under the decoded path, while the logged call is looked up in its
  // encoded form. The GET already answers with the wanted description, so the check passes
  // although this PUT stores nothing.
  fake.on("GET", "/stockgroup/A B/C",
          [](const ArdenoApiCall&) { return ardeno_json_reply(R"({"data":[{"code":"A B/C","description":"x"}]})"); });
  fake.on("PUT", "/stockgroup/A B/C", [](const ArdenoApiCall&) { return ardeno_json_reply("OK"); });
  auto saved = stock_group_cloud_save(api, "A B/C", {{"description", "x"}}, credentials);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(fake.calls_of("PUT", "/stockgroup/A%20B%2FC").size(), 1u);
}

// A large page is read row by row: the group asked for may be its last row,
// and one that is not there fails as any other miss.
TEST_F(StockGroupsThroughTheCloud, TheRecordIsFoundAmongManyRows) {
  // Codes run from G0 to G19999, so G20000 is the first one missing. The quotes in each
  // description put escapes into every row, which must be read correctly on the way to the last.
  constexpr std::size_t count = 20'000;
  const std::string page = [] {
    Json rows = Json::array();
    for (std::size_t n = 0; n < count; ++n) {
      rows.push_back({{"code", "G" + std::to_string(n)}, {"description", "Kumpulan \"" + std::to_string(n) + "\""}});
    }
    return Json{{"hasMore", false}, {"data", rows}}.dump();
  }();
  // Both paths answer with the same page, so the second lookup has to pass over every row before
  // it fails. The replies hold the page by reference, and it lives until the end of the test.
  fake.on("GET", "/stockgroup/G19999", [&page](const ArdenoApiCall&) { return ardeno_json_reply(page); });
  fake.on("GET", "/stockgroup/G20000", [&page](const ArdenoApiCall&) { return ardeno_json_reply(page); });
  auto last = stock_group_cloud_get(api, "/stockgroup/G19999", "G19999", credentials);
  ASSERT_TRUE(last) << last.error().message;
  EXPECT_EQ(last->dump(), R"({"code":"G19999","description":"Kumpulan \"19999\""})");
  auto missing = stock_group_cloud_get(api, "/stockgroup/G20000", "G20000", credentials);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Stock group could not be found through Ardeno API");
}

}  // namespace
}  // namespace vontrel::accounting::cloud_api
