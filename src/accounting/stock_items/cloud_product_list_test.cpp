/*
 * Checks the cloud product list at two levels. The first tests call the filter, unit and key text
 * helpers directly on parsed records. The others send requests to the stock item routes on a
 * loopback server, with a scripted fake cloud API behind them, and look at both the answer and the
 * calls the fake recorded. Handlers must be set on the fake before the request that needs them; a
 * path without one answers 404, which several tests count on.
 */
#include "accounting/stock_items/cloud_product_list.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounting/cloud_api/master_data_fetch.hpp"
#include "accounting/cloud_api/test_support.hpp"
#include "accounting/stock_items/routes.hpp"
#include "http_api/test_support.hpp"

namespace vontrel::accounting::stock_items {
namespace {

using vontrel::testing::ardeno_json_reply;
using vontrel::testing::ArdenoApiCall;
using vontrel::testing::FakeReply;

std::vector<std::string> codes_of(const std::vector<Json>& records) {
  std::vector<std::string> codes;
  for (const Json& record : records) codes.push_back(record.value("code", ""));
  return codes;
}

TEST(CloudProductRows, FilterByGroupOrCategoryAndChangeBound) {
  // B has its group key in upper case and its time as a text, C and D use other spellings, and E
  // holds fruits to show that the whole group must match, not just its start.
  const std::vector<Json> items = Json::parse(R"([
    {"code":"A","stockgroup":"FRUIT","category":"X","lastmodified":500},
    {"code":"B","STOCKGROUP":"fruit","lastmodified":"501"},
    {"code":"C","group":"VEG","itemcategory":"x"},
    {"code":"D","stock_group":"Fruit","updated_epoch":0},
    {"code":"E","stockgroup":"fruits","lastmodified":900}])")
                                      .get<std::vector<Json>>();
  struct Case {
    std::int64_t kind;
    const char* filter;
    std::int64_t threshold;
    std::vector<std::string> kept;
  };
  // Kind 5 names no filter and keeps all, as does an empty filter. In the case with bound 501, A
  // (500) and B (501) fall to the bound, C and E to the group, and D stays for its time of 0.
  const std::vector<Case> cases = {
      {2, "  fruit ", 0, {"A", "B", "D"}},
      {3, "X", 0, {"A", "C"}},
      {5, "fruit", 0, {"A", "B", "C", "D", "E"}},
      {2, "", 0, {"A", "B", "C", "D", "E"}},
      {1, "", 500, {"B", "C", "D", "E"}},  // 500 is not after 500; no value or 0 always stays
      {2, "FRUIT", 501, {"D"}},
      {1, "", -7, {"A", "B", "C", "D", "E"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codes_of(product_rows_filter(items, c.kind, c.filter, c.threshold)), c.kept)
        << c.kind << " " << c.filter << " " << c.threshold;
  }
}

TEST(CloudProductRows, UnitRowsAttachByCodeToItemsWithoutTheirOwn) {
  const UomRowsByCode map = uom_rows_by_code(Json::parse(R"([
    {"code":"a-100","uom":"PCS"},{"itemcode":"A-100","uom":"BOX"},{"code":"","uom":"X"},{"code":"B","uom":"CTN"}])")
                                                 .get<std::vector<Json>>());
  // Two codes remain of four rows: a-100 and A-100 fold into one, and the row with an empty code
  // is dropped.
  EXPECT_EQ(map.size(), 2u);
  const std::vector<Json> filled = product_uoms_fill(Json::parse(R"([
    {"code":"A-100","description":"apple"},
    {"code":"B","uoms":[{"uom":"OWN"}]},
    {"code":"C"},
    {"description":"no code"}])")
                                                         .get<std::vector<Json>>(),
                                                     map);
  // The rows are attached whole and in the order received, so the key names code and itemcode and
  // the lower case a-100 are still there.
  EXPECT_EQ(
      filled[0].dump(),
      R"({"code":"A-100","description":"apple","uoms":[{"code":"a-100","uom":"PCS"},{"itemcode":"A-100","uom":"BOX"}]})");
  // The map has CTN for B, but a product with its own unit rows keeps them.
  EXPECT_EQ(filled[1].dump(), R"({"code":"B","uoms":[{"uom":"OWN"}]})");
  EXPECT_EQ(filled[2].dump(), R"({"code":"C"})");
  EXPECT_EQ(filled[3].dump(), R"({"description":"no code"})");
}

TEST(CloudProductRows, ObjectKeysText) {
  // Makes 22 keys, two more than are shown, so the last case must end at k19.
  std::string many = "{";
  for (int n = 0; n < 22; ++n) many += fmt::format(R"({}"k{}":1)", n ? "," : "", n);
  many += "}";
  struct Case {
    std::string records;
    std::string text;
  };
  // In the third case the empty array takes one of the three places looked at, so d, in the fourth
  // record, is left out; b before a shows that keys keep their order of arrival.
  const std::vector<Case> cases = {
      {"[]", "(no object keys)"},
      {R"([{},1,"x"])", "(no object keys)"},
      {R"([{"b":1,"a":2},[],{"c":3},{"d":4}])", "b,a | c"},
      {"[" + many + "]", "k0,k1,k2,k3,k4,k5,k6,k7,k8,k9,k10,k11,k12,k13,k14,k15,k16,k17,k18,k19"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_object_keys_text(Json::parse(c.records).get<std::vector<Json>>()), c.text) << c.records;
  }
}

// The stock item routes on loopback, with the fake cloud API behind them.
// No accounting database: the cloud path must not need one.
class CloudProductListApi : public ::testing::Test, protected cloud_api::testing::CloudFixture {
 protected:
  void SetUp() override {
    http_api::Router router;
    auto added = add_routes(router, login, udf_fields, api);
    ASSERT_TRUE(added) << added.error().message;
    server.emplace(std::move(router));
  }

  // The answer to a product list request with these members beside the
  // credentials, and headers that name no usable accounting database.
  http_api::CollectedReply product_list(Json members = Json::object()) {
    members["ardenoapi"] = {{"enabled", true},
                            {"accessKey", cloud_api::testing::test_access_key},
                            {"secretKey", cloud_api::testing::test_secret_key}};
    http_api::HeaderList headers;
    headers.add("Content-Type", "application/json");
    headers.add("x-ardenoacc-db-in", "banana");
    return server->call("POST", "/product_list", headers, members.dump());
  }

  // Every request the fake saw, as "path?query" with the path decoded.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const ArdenoApiCall& call : fake.calls()) {
      // Turns back just the first encoded star, enough for the wildcard paths; other escapes stay
      // as sent.
      std::string path = call.path;
      if (const auto star = path.find("%2A"); star != std::string::npos) path.replace(star, 3, "*");
      out.push_back(call.query.empty() ? path : path + "?" + call.query);
    }
    return out;
  }
  std::size_t count_of(const std::string& target) const {
    // Held in a variable so that begin and end belong to one vector; two calls of targets would
    // give two. The whole target is compared, so the same path with a query doesn't count.
    const auto all = targets();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), target));
  }

  // Members are destroyed in reverse order, so the server, declared last, goes before the login
  // and udf_fields that its routes were given.
  AccountingLoginDefaults login;
  UdfFieldsOnce udf_fields;
  std::optional<http_api::test::TestServer> server;
};

Json reply_body(const http_api::CollectedReply& reply) { return Json::parse(reply.text, nullptr, false); }

std::string error_of(const http_api::CollectedReply& reply) {
  const Json body = reply_body(reply);
  // The default of true makes an answer without ok fail the check as well.
  EXPECT_EQ(body.value("ok", true), false) << reply.text;
  return body.value("error", "");
}

TEST_F(CloudProductListApi, PagedItemsTakeTheirUnitsFromTheListFromTheUnitListAndFromDetails) {
  // 103 items over three pages: all but two carry their own unit; one takes
  // rows from the unit list, one from its detail record.
  fake.on("GET", "/stockitem/", [](const ArdenoApiCall& call) {
    const std::size_t offset = std::stoul(call.query_value("offset").value_or("0"));
    // Pages of 50, 50 and 3 make 103 items, I000 to I102.
    const std::size_t count = offset < 100 ? 50 : 3;
    Json rows = Json::array();
    for (std::size_t n = offset; n < offset + count; ++n) {
      // dockey is one above the number in the code, so I101 is read in detail at /stockitem/102
      // and I007 would be at /stockitem/8.
      Json item = {{"dockey", n + 1}, {"code", fmt::format("I{:03}", n)}, {"lastmodified", 1000 + n}};
      if (n != 7 && n != 101) item["uom"] = "UNIT";
      rows.push_back(item);
    }
    return ardeno_json_reply(Json{{"data", rows}}.dump());
  });
  // The code i007 in lower case must still reach I007, and the two rows must keep their order.
  fake.on("GET", "/stockitemuom/", [](const ArdenoApiCall&) {
    return ardeno_json_reply(R"([{"code":"i007","uom":"BOX","rate":12},{"code":"I007","uom":"PCS","rate":1}])");
  });
  fake.on("GET", "/stockitem/102", [](const ArdenoApiCall&) {
    return ardeno_json_reply(R"({"dockey":102,"code":"I101","description":"pear","uoms":[{"uom":"KG"}]})");
  });

  auto reply = product_list(Json{{"lastModifiedAfter", 1002}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  const Json batch = reply_body(reply);
  EXPECT_EQ(batch.at("method"), "ardenoapi");
  EXPECT_EQ(batch.at("sourceCount"), 100);  // I000 to I002 are not after the bound
  // The newest item is I102, with 1000 + 102.
  EXPECT_EQ(batch.at("serverEpoch"), 1102);
  std::vector<std::string> rows;
  for (const Json& row : batch.at("rows")) {
    const std::string code = row.at("code");
    if (code == "I007" || code == "I101") rows.push_back(code + "/" + row.at("uom").get<std::string>());
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"I007/BOX", "I007/PCS", "I101/KG"}));
  // Of the 100 items left, 98 give one row each, I007 gives two and I101 one: 98 + 2 + 1 = 101.
  EXPECT_EQ(batch.at("count"), 101);
  EXPECT_EQ(count_of("/stockitem/?offset=100"), 1u);
  // Only the item still without a unit was read in detail.
  EXPECT_EQ(count_of("/stockitem/102"), 1u);
  // I007 already had its units from the unit list by then, so its detail must not be asked for.
  EXPECT_EQ(count_of("/stockitem/8"), 0u);
}

TEST_F(CloudProductListApi, AnEmptyListIsAnEmptyBatchAfterTheUnitListsWereRead) {
  // The one item is in group VEG, so the fruit filter leaves nothing. That is a success with no
  // rows, not the failure for records without codes.
  fake.on("GET", "/stockitem/",
          [](const ArdenoApiCall&) { return ardeno_json_reply(R"([{"code":"A","stockgroup":"VEG","uom":"PCS"}])"); });
  auto reply = product_list(Json{{"syncProductType", 2}, {"syncProductTypeCode", "fruit"}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  const Json batch = reply_body(reply);
  EXPECT_EQ(batch.at("rows"), Json::array());
  EXPECT_EQ(batch.at("count"), 0);
  EXPECT_EQ(batch.at("sourceCount"), 0);
  EXPECT_EQ(batch.at("serverEpoch"), 0);
  // None of these paths has a handler, so each answers 404 and the next is tried; one call each
  // shows that the unit list is sought even with no items left.
  for (std::string_view path : cloud_api::stock_item_uom_endpoints) EXPECT_EQ(count_of(std::string(path)), 1u) << path;
}

TEST_F(CloudProductListApi, ItemsLeftWithoutAUnitAreRefusedAfterGroupsOfEightDetailReads) {
  fake.on("GET", "/stockitem/", [](const ArdenoApiCall&) {
    Json rows = Json::array();
    // A purchase unit alone doesn't count as a usable unit, so all ten need a lookup. The -D
    // record added below must not be counted, so the message says 10, not 11.
    for (int n = 0; n < 10; ++n) rows.push_back({{"code", fmt::format("N{}", n)}, {"defuom_ph", "BAG"}});
    rows.push_back({{"code", "-D"}});
    return ardeno_json_reply(rows.dump());
  });
  // Each item's lookup asks four paths by code, the last one being
  // /stockitems/*?itemcode=: note the order of the first and last asks.
  std::mutex mutex;
  // The lookups of a group run at once, so handlers may append from several threads and must hold
  // the lock.
  std::vector<std::string> events;
  auto note = [&](const ArdenoApiCall& call, const char* what) {
    std::lock_guard lock(mutex);
    events.push_back(std::string(what) + call.query_value("code").value_or(call.query_value("itemcode").value_or("")));
    return ardeno_json_reply("[]", 404);
  };
  // A request with code on this path is a lookup's first ask and marks its start; one with
  // itemcode on the path below is its last. Both get a 404, so the lookup runs through all its
  // paths and finds nothing.
  fake.on("GET", "/stockitem/*", [&](const ArdenoApiCall& call) {
    return call.query_value("code") ? note(call, "start ") : ardeno_json_reply("[]", 404);
  });
  fake.on("GET", "/stockitems/*", [&](const ArdenoApiCall& call) {
    return call.query_value("itemcode") ? note(call, "end ") : ardeno_json_reply("[]", 404);
  });

  auto reply = product_list();
  ASSERT_EQ(reply.status, 500) << reply.text;
  const std::string error = error_of(reply);
  EXPECT_TRUE(error.starts_with("Fail to load Ardeno API product list. Ardeno API stockitem returned 10 item(s) "
                                "without a usable UOM, for example: N0, N1, N2, N3, N4, N5, N6, N7. Refusing to "
                                "import guessed PCS. Tried UOM endpoints: /stockitemuom/, /stockitemuom, "))
      << error;
  EXPECT_NE(error.find("/st_item_uoms and stockitem detail by dockey/code. Sample stockitem keys: code,defuom_ph | "
                       "code,defuom_ph | code,defuom_ph. Sample UOM values: N0: defuom_ph=BAG | N1: defuom_ph=BAG"),
            std::string::npos)
      << error;
  // Ten starts and ten ends. This must hold first, since position gives the list's size for a
  // missing event, and a missing start would then pass the order check.
  ASSERT_EQ(events.size(), 20u);
  // The second group starts only when every lookup of the first has ended.
  auto position = [&](const std::string& event) {
    return std::find(events.begin(), events.end(), event) - events.begin();
  };
  for (int first = 0; first < 8; ++first) {
    for (int second = 8; second < 10; ++second) {
      EXPECT_LT(position(fmt::format("end N{}", first)), position(fmt::format("start N{}", second)));
    }
  }
  EXPECT_EQ(std::count(events.begin(), events.end(), "start -D"), 0);
}

TEST_F(CloudProductListApi, MoreDescriptionIsReadForItemsWithoutIt) {
  // M1 has its description under an upper case key, which must count as present, so that just M2
  // is looked up.
  fake.on("GET", "/stockitem/", [](const ArdenoApiCall&) {
    return ardeno_json_reply(R"([{"dockey":1,"code":"M1","uom":"PCS","DESCRIPTION3":"kept"},
                                 {"dockey":2,"code":"M2","uom":"PCS"}])");
  });
  fake.on("GET", "/stockitem/2", [](const ArdenoApiCall&) {
    return ardeno_json_reply(R"({"dockey":2,"code":"M2","uom":"PCS","desc3":"long text"})");
  });
  auto reply = product_list(Json{{"useMoreDescription", true}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply_body(reply).at("rows")[1].at("description3"), "long text");
  EXPECT_EQ(count_of("/stockitem/1"), 0u);

  // As a text the switch is off; with it on, a lookup that fails fails all.
  EXPECT_EQ(product_list(Json{{"useMoreDescription", "true"}}).status, 200);
  // Setting the path again replaces its earlier answer, so the same request now meets a failed
  // lookup.
  fake.on("GET", "/stockitem/2", [](const ArdenoApiCall&) { return ardeno_json_reply("{}", 503); });
  auto failed = product_list(Json{{"useMoreDescription", true}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(error_of(failed),
            "Fail to load Ardeno API product list. Ardeno API did not return More Description for M2");
}

TEST_F(CloudProductListApi, ListFailuresAndRecordsWithoutCodes) {
  // No handler is set yet, so the item endpoints answer 404; the error names /stockitem/.
  auto unreachable = product_list();
  EXPECT_EQ(unreachable.status, 500);
  EXPECT_TRUE(error_of(unreachable)
                  .starts_with("Fail to load Ardeno API product list. /stockitem/: Ardeno API HTTP 404 from https://"))
      << unreachable.text;

  // The list is now found at another endpoint after /stockitem/ has failed. Its records have units
  // but no known code key, so they pass the unit check and fail at the end for giving no rows.
  fake.on("GET", "/stockitems", [](const ArdenoApiCall&) {
    return ardeno_json_reply(R"([{"name":"x","uom":"PCS"},{"sku":"y","uom":"PCS"}])");
  });
  auto nameless = product_list();
  EXPECT_EQ(nameless.status, 500);
  EXPECT_EQ(error_of(nameless),
            "Fail to load Ardeno API product list. Ardeno API stockitem returned 2 records, but none contained a "
            "recognized item code field (code/itemcode/item_code/stockcode/product). Sample keys: name,uom | sku,uom");
}

}  // namespace
}  // namespace vontrel::accounting::stock_items
