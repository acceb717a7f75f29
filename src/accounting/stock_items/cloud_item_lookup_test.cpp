/*
 * Runs the detail lookup against a fake cloud API and checks, case by case, which record it
 * accepts and which requests it sent to get there. Each case loads its answers through serve,
 * which also empties the request log, then runs one lookup and compares the unit found and the log
 * with what is expected.
 */
#include "accounting/stock_items/cloud_item_lookup.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounting/cloud_api/test_support.hpp"

namespace vontrel::accounting::stock_items {
namespace {

using vontrel::testing::ardeno_json_reply;
using vontrel::testing::ArdenoApiCall;

// The detail paths on the fake: each answers the text kept under
// "{path}" or "{path}?{key}={value}" (404 when none), and every request is
// noted in that same form.
class CloudItemLookup : public ::testing::Test, protected cloud_api::testing::CloudFixture {
 protected:
  // Must run before each lookup, or routes and logged requests of the previous case would leak in.
  // Each handler captures its own copy of the answers, because the parameter is gone by the time a
  // request arrives.
  void serve(std::map<std::string, std::string> answers) {
    fake.clear_routes();
    requested.clear();
    for (const char* path : {"/stockitem/15", "/stockitem/16", "/stockitems/15", "/stockitem/*", "/stockitems/*"}) {
      fake.on("GET", path, [this, path, answers](const ArdenoApiCall& call) {
        std::string target = path;
        for (const char* key : {"dockey", "code", "itemcode"}) {
          if (auto value = call.query_value(key)) target += std::string("?") + key + "=" + *value;
        }
        {
          // Logged before the answer is looked up, so requests that end in a 404 count too.
          std::lock_guard lock(mutex);
          requested.push_back(target);
        }
        const auto answer = answers.find(target);
        if (answer == answers.end()) return ardeno_json_reply(R"({"message":"Not Found"})", 404);
        return ardeno_json_reply(answer->second);
      });
    }
  }

  // Taken by a handler around its append to the log.
  std::mutex mutex;
  std::vector<std::string> requested;
};

// The full request list is compared, so a request that is extra, missing or out of order fails a
// case even when the right unit is found.
TEST_F(CloudItemLookup, TriesTheDetailPathsInOrderUntilTheSameItemWithAUnit) {
  struct Case {
    const char* name;
    const char* item;
    std::map<std::string, std::string> answers;
    const char* found;  // the answer's "uoms"[0].uom, "" for none
    std::vector<std::string> requested;
  };
  const std::string a100_pcs = R"({"dockey":15,"code":"A100","uoms":[{"uom":"PCS"}]})";
  // What an item known only by its code must request when no answer is accepted.
  const std::vector<std::string> all_by_code = {"/stockitem/*?code=A100", "/stockitem/*?itemcode=A100",
                                                "/stockitems/*?code=A100", "/stockitems/*?itemcode=A100"};
  // In the case of another dockey, the first answer shares the code A100 but has dockey 16 where
  // 15 was asked, so it is refused; the fifth request brings a record without a dockey, which is
  // accepted by its code. In the case starting by code, the record "a100" counts as A100.
  const std::vector<Case> cases = {
      {"dockey first", R"({"dockey":15,"code":"A100"})", {{"/stockitem/15", a100_pcs}}, "PCS", {"/stockitem/15"}},
      {"dockey as a text",
       R"({"dockey":" 15","code":"A100"})",
       {{"/stockitem/15", a100_pcs}},
       "PCS",
       {"/stockitem/15"}},
      {"no dockey starts by code",
       R"({"dockey":0,"itemcode":"A100"})",
       {{"/stockitem/*?code=A100", R"([{"code":"a100","uom":"BOX"},{"code":"A100","uom":"PCS"}])"}},
       "BOX",
       {"/stockitem/*?code=A100"}},
      {"a failing path moves on",
       R"({"dockey":15,"code":"A100"})",
       {{"/stockitems/15", R"({"data":[{"code":"A100","uoms":[{"uom":"CTN"}]}]})"}},
       "CTN",
       {"/stockitem/15", "/stockitems/15"}},
      {"another dockey is another item",
       R"({"dockey":15,"code":"A100"})",
       {{"/stockitem/15", R"({"dockey":16,"code":"A100","uom":"PCS"})"},
        {"/stockitem/*?itemcode=A100", R"({"Data":[{"code":"A100","uom":"DOZ"}]})"}},
       "DOZ",
       {"/stockitem/15", "/stockitems/15", "/stockitem/*?dockey=15", "/stockitem/*?code=A100",
        "/stockitem/*?itemcode=A100"}},
      {"the item without a unit is passed over",
       R"({"code":"A100"})",
       {{"/stockitem/*?code=A100", R"([{"code":"A100","description":"no unit"}])"}},
       "",
       all_by_code},
      {"a record naming no item is never merged",
       R"({"code":"A100"})",
       {{"/stockitem/*?code=A100", R"([{"uom":"PCS"}])"}},
       "",
       all_by_code},
      {"nothing to look up by", R"({"dockey":-3,"code":"  "})", {}, "", {}},
      {"a code stays one value",
       R"({"code":"A&dockey=16"})",
       {{"/stockitem/*?code=A&dockey=16", R"([{"code":"A&dockey=16","uom":"SET"}])"}},
       "SET",
       {"/stockitem/*?code=A&dockey=16"}},
  };
  for (const Case& c : cases) {
    serve(c.answers);
    const std::optional<Json> found = stock_item_detail_lookup(api, Json::parse(c.item), credentials);
    std::string unit;
    // Accepted records hold the unit either in a "uoms" list or directly as "uom"; with no record
    // the unit stays empty, which matches the "" of the cases expecting none.
    if (found) unit = found->contains("uoms") ? found->at("uoms")[0].at("uom") : found->at("uom");
    EXPECT_EQ(unit, c.found) << c.name;
    EXPECT_EQ(requested, c.requested) << c.name;
  }
}

}  // namespace
}  // namespace vontrel::accounting::stock_items
