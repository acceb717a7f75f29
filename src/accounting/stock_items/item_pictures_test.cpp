/*
 * Runs the picture reads against the fixture's database, some through the POST routes and some by
 * calling the functions directly with a fixed clock. The fixed clock makes serverEpoch exact, and
 * the direct calls show the time filter and the page walk without the route in between. Later
 * cases in a test build on rows that the test has already set up, so their order matters.
 */
#include "accounting/stock_items/item_pictures.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "accounting/stock_items/test_support.hpp"

namespace vontrel::accounting::stock_items {
namespace {

using ItemPicturesApi = test::StockItemsApi;

// The spaces around n400 are dropped on the way to the query, but case counts: m300 does not find
// M300. A100 exists without a picture and keeps its own time, while an unknown code answers 0. The
// answers are compared as text, so the order of the keys is checked too.
TEST_F(ItemPicturesApi, OnePictureByItsExactCode) {
  struct Case {
    std::string body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"({"code":"M300"})",
       R"({"ok":true,"picture":"data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==","lastmodified":1700000800})"},
      {R"({"code":" n400 "})",
       R"({"ok":true,"picture":"data:image/png;base64,iVBORw0KGgoAAAAN","lastmodified":1700000300})"},
      {R"({"code":"B200"})", R"({"ok":true,"picture":"data:image/jpeg;base64,/9j/4AA=","lastmodified":1700000500})"},
      {R"({"code":"m300"})", R"({"ok":true,"picture":"","lastmodified":0})"},
      {R"({"code":"A100"})", R"({"ok":true,"picture":"","lastmodified":1700000000})"},  // no picture
  };
  for (const Case& c : cases) {
    auto reply = post("/get_stock_item_picture", c.body);
    EXPECT_EQ(reply.status, 200) << c.body;
    EXPECT_EQ(reply.text, c.answer) << c.body;
  }
  // A numeric code is refused with 400 and is not turned into the text 123.
  auto refused = server->call("POST", "/get_stock_item_picture", accounting_headers("0"), R"({"code":123})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.text, R"({"ok":false,"error":"Missing stock item code"})");
}

TEST_F(ItemPicturesApi, SyncWithoutPagesHonoursLastSync) {
  auto codes_of = [](const Json& answer) {
    std::set<std::string> codes;
    for (const Json& item : answer.at("items")) codes.insert(item.at("code").get<std::string>());
    return codes;
  };
  // An unpaged sync must report this value unchanged, whereas a paged one reports one second less.
  auto clock = [] { return std::int64_t{1800000000}; };
  auto all = item_pictures_sync(db->settings(), Json::object(), clock);
  ASSERT_TRUE(all) << all.error().message;
  // The blank code and the 5-byte picture give no entry.
  EXPECT_EQ(codes_of(*all), (std::set<std::string>{"M300", "n400"}));
  EXPECT_TRUE(all->at("nextAfterCode").is_null());
  EXPECT_EQ(all->at("serverEpoch"), 1800000000);
  // The three members are code, picture and lastmodified; a further one would fail here.
  EXPECT_EQ(all->at("items").at(0).size(), 3u);

  // The bound lies between n400, stamped 1700000300, and M300, stamped 1700000800, so one item is
  // left. With syncAll the same bound has no effect.
  auto since = item_pictures_sync(db->settings(), Json::parse(R"({"lastSync":1700000500})"), clock);
  EXPECT_EQ(codes_of(*since), (std::set<std::string>{"M300"}));
  auto every = item_pictures_sync(db->settings(), Json::parse(R"({"lastSync":1700000500,"syncAll":true})"), clock);
  EXPECT_EQ(codes_of(*every), (std::set<std::string>{"M300", "n400"}));

  // The route must read lastSync given as text just like a number.
  auto reply = post("/sync_stock_item_pictures", R"({"lastSync":"1700000500"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(codes_of(reply_json(reply)), (std::set<std::string>{"M300"}));
}

TEST_F(ItemPicturesApi, WalksFortyFivePicturesInPagesOfTwenty) {
  // The existing pictures are cleared first, so the 45 new ones are the whole result. Codes are
  // padded to three digits, P000 to P044, which makes text order the same as number order. The
  // terminator is switched because the block itself contains semicolons.
  isql("UPDATE ST_ITEM SET PICTURE = NULL; COMMIT;\n"
       "SET TERM ^;\n"
       "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 45) DO BEGIN "
       "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION, LASTMODIFIED, PICTURE) VALUES (100 + :I, "
       "'P' || LPAD(:I, 3, '0'), 'Gambar', 1700001000 + :I, x'FFD8FFE000104A4649460001'); I = I + 1; END END^\n"
       "SET TERM ;^\n");
  auto clock = [] { return std::int64_t{1800000000}; };
  std::vector<std::size_t> page_sizes;
  std::vector<std::string> codes;
  Json request = Json::parse(R"({"batchSize":20})");
  // Three calls are expected; the limit of five ends the loop if nextAfterCode should never become
  // null.
  for (int call = 0; call < 5; ++call) {
    auto page = item_pictures_sync(db->settings(), request, clock);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->at("serverEpoch"), 1799999999);
    page_sizes.push_back(page->at("items").size());
    for (const Json& item : page->at("items")) codes.push_back(item.at("code").get<std::string>());
    if (page->at("nextAfterCode").is_null()) break;
    // The answer's code goes back unchanged as the lower bound of the next page.
    request["afterCode"] = page->at("nextAfterCode");
  }
  EXPECT_EQ(page_sizes, (std::vector<std::size_t>{20, 20, 5}));
  ASSERT_EQ(codes.size(), 45u);
  EXPECT_EQ(codes.front(), "P000");
  EXPECT_EQ(codes.back(), "P044");
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));

  struct SizeCase {
    std::string body;
    std::size_t rows;
  };
  // Values below 1 become 1, while values above 20 and unreadable ones become 20. The 45 pictures
  // inserted above are enough to fill even the largest page, so the number of items shows the page
  // size.
  const std::vector<SizeCase> sizes = {{R"({"batchSize":0})", 1},     {R"({"batchSize":-5})", 1},
                                       {R"({"batchSize":50})", 20},   {R"({"batchSize":"abc"})", 20},
                                       {R"({"batchSize":null})", 20}, {R"({"batchSize":"7"})", 7}};
  for (const SizeCase& c : sizes) {
    auto reply = post("/sync_stock_item_pictures", c.body);
    ASSERT_EQ(reply.status, 200) << c.body;
    EXPECT_EQ(reply_json(reply).at("items").size(), c.rows) << c.body;
  }
}

// With a port nobody listens on, the route must answer 500 and put its own path in front of the
// error. The second half starts from a closed primary, so M300's stored time can only have come
// from the alternate connection.
TEST_F(ItemPicturesApi, FailuresOverEveryConnection) {
  const std::string server_ip = fmt::format("127.0.0.1/{}", closed_port());
  auto failed = server->call("POST", "/sync_stock_item_pictures", accounting_headers("2", server_ip), "{}");
  EXPECT_EQ(failed.status, 500);
  EXPECT_TRUE(reply_json(failed).at("error").get<std::string>().starts_with(
      "/sync_stock_item_pictures direct handler failed: "));
  auto from_alternate = item_picture_get_with_fallback(closed_primary_with_working_alternate(), "M300");
  ASSERT_TRUE(from_alternate) << from_alternate.error().message;
  EXPECT_EQ(from_alternate->at("lastmodified"), 1700000800);
}

}  // namespace
}  // namespace vontrel::accounting::stock_items
