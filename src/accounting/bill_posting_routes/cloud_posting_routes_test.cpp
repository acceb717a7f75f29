// /post_bill over loopback with the cloud API keys in its body: the bill
// reaches the fake cloud's sale documents, its failure comes back in the
// route's error shape, and the bodies that must stay with the accounting
// database never reach the cloud.
#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "accounting/bill_posting_routes/routes.hpp"
#include "accounting/cloud_api/test_support.hpp"
#include "fake_cloud_documents.hpp"
#include "http_api/test_support.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

// Every test starts with the bill routes served by a test server and wired to the cloud double
// that CloudFixture supplies. The accounting login stays at its defaults and no request names a
// database, so a body that takes the database path is answered with a 400 refusal. The tests use
// that answer to tell the two paths apart.
class CloudPostingRoutes : public ::testing::Test, protected cloud_api::testing::CloudFixture {
 protected:
  void SetUp() override {
    http_api::Router router;
    auto added = add_routes(router, login, batches, api);
    ASSERT_TRUE(added) << added.error().message;
    // The routes must be added before this move: the server takes the router over, which is why it
    // is an optional filled here and not a plain member.
    server.emplace(std::move(router));
  }

  // A body that qualifies for the cloud as it stands; tests change one part to steer it elsewhere.
  // Its single line carries the whole docamt, so line and header agree, but the payments are taken
  // as given and the caller must make them add up.
  Json bill(const std::string& number, double docamt, Json payments) const {
    return {{"billNo", number},
            {"sl_cs", {{"docno", number}, {"docdate", "2024-06-01"}, {"code", "300-C0001"}, {"docamt", docamt}}},
            {"sl_csdtl", Json::array({Json{{"itemcode", "A100"}, {"qty", 1}, {"amount", docamt}}})},
            {"payment_received", std::move(payments)},
            {"ardenoapi",
             {{"enabled", "yes"}, {"accessKey", credentials.access_key}, {"secretKey", credentials.secret_key}}}};
  }

  std::pair<int, Json> post(std::string_view path, const Json& body) const {
    http_api::HeaderList headers;
    headers.add("Content-Type", "application/json");
    const http_api::CollectedReply reply = server->call("POST", path, headers, body.dump());
    // Parsing with exceptions off turns a reply that is no JSON into a discarded value, so the
    // status still reaches the caller.
    return {reply.status, Json::parse(reply.text, nullptr, false)};
  }

  vontrel::testing::FakeCloudDocuments documents{fake};
  AccountingLoginDefaults login;
  bill_posting::PostingBatchRegistry batches;
  // Declared last and so destroyed first, while the login and batches handed to its routes still
  // exist.
  std::optional<http_api::test::TestServer> server;
};

// The name serves as payment type too. An empty account leaves the payment without an account code
// of its own.
Json payment(const std::string& name, const std::string& account, double amount) {
  return {{"payment_name", name}, {"payment_type", name}, {"account_code", account}, {"amount", amount}};
}

TEST_F(CloudPostingRoutes, BillWithPaymentsIsPostedThroughTheCloud) {
  // The payments cover the bill exactly, 4 + 6 = 10, one without an account code and one with 310.
  const auto [status, reply] = post("/post_bill",
                                    bill("CS-0101", 10, {payment("CASH", "", 4), payment("VISA", "310", 6)}));
  ASSERT_EQ(status, 200) << reply.dump();
  const auto sales = documents.documents("/cashsales");
  // Must stop the test on failure, since sales[0] is read below.
  ASSERT_EQ(sales.size(), 1u);
  EXPECT_EQ(reply["status"], "posted");
  EXPECT_EQ(reply["docNo"], "CS-0101");
  EXPECT_EQ(reply["method"], "ardenoapi");
  EXPECT_EQ(reply["dockey"], sales[0]["dockey"]);
  // One customer payment document for each of the two payments, not one for their sum.
  EXPECT_EQ(documents.documents("/customerpayment").size(), 2u);
}

TEST_F(CloudPostingRoutes, FailureComesBackInTheRoutesErrorShape) {
  Json voucher = bill("CS-0102", 10, Json::array());
  voucher["vouchers"] = Json::array({Json{{"voucherno", "V1"}}});
  // The point row's redeemed points are what the member is debited.
  Json point_row = bill("CS-0102", 10, Json::array());
  point_row["sl_cs"]["code"] = "M001";
  // The redeemed points are text while the points are a number; the row must be refused all the
  // same.
  point_row["sl_pt"] = {{"points", 1}, {"redeemedPoints", "4"}};
  for (const Json& redeeming : {voucher, point_row}) {
    const auto refused = post("/post_bill", redeeming);
    EXPECT_EQ(refused.first, 500);
    // Comparing the whole object also catches a field added to the error shape.
    EXPECT_EQ(refused.second,
              (Json{{"status", "error"},
                    {"error_message",
                     "/post_bill Ardeno API handler failed: Point and voucher redemption requires transactional "
                     "Firebird posting; Ardeno API cannot safely check and debit member points. Use a direct Ardeno "
                     "Account connection or Vontrel Roraru."}}))
        << redeeming.dump();
  }
  EXPECT_TRUE(documents.documents("/cashsales").empty());

  // Armed only after the refused bodies, so the failure falls on the sale of CS-0103.
  documents.fail_next_post("/cashsales");
  const auto failed = post("/post_bill", bill("CS-0103", 10, Json::array()));
  EXPECT_EQ(failed.first, 500);
  // Only the start is compared, because the text goes on with the address that was called.
  EXPECT_TRUE(failed.second.value("error_message", "")
                  .starts_with("/post_bill Ardeno API handler failed: Ardeno API HTTP 500 from https://"))
      << failed.second.dump();
  EXPECT_TRUE(documents.documents("/cashsales").empty());
}

// Each case differs from a cloud bill in one respect, keys included, so that one difference must
// be what keeps it with the database.
TEST_F(CloudPostingRoutes, BodiesForTheDatabaseNeverReachTheCloud) {
  Json previous = bill("CS-0104", 10, Json::array());
  previous["previousPosting"] = {{"docdate", "2024-06-01"}};
  Json customer = bill("CS-0104", 10, Json::array());
  customer["newCustomerIfMissing"] = {{"code", "300-C0001"}};
  Json only_if_missing = bill("CS-0104", 10, Json::array());
  only_if_missing["onlyIfMissing"] = "true";
  Json disabled = bill("CS-0104", 10, Json::array());
  // A number here, where bill() writes the text "yes".
  disabled["ardenoapi"]["enabled"] = 0;
  const struct {
    const char* name;
    const char* path;
    Json body;
  } cases[] = {
      {"a close-counter re-posting", "/post_bill", previous},
      {"a missing-customer insert", "/post_bill", customer},
      {"only if missing", "/post_bill", only_if_missing},
      {"the cloud switched off", "/post_bill", disabled},
      {"the missing-bill route", "/post_missing_bill", bill("CS-0104", 10, Json::array())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the database headers the database path answers its own refusal.
    const auto answer = post(c.path, c.body);
    // A failure on the cloud path would be a 500, as in the test above.
    EXPECT_EQ(answer.first, 400);
    EXPECT_EQ(answer.second.value("error_message", ""), "Unsupported Ardeno Accounting database connection mode.");
  }
  // Looks at every call the fake received, not just stored documents, and covers all five cases at
  // once.
  EXPECT_TRUE(fake.calls().empty());
}

// A posting the program's stop cuts short is told that whether its bill was
// posted is not known and that posting it again is safe; a bill bound for
// the cloud API, or a body that is no bill, only that the program stopped.
TEST_F(CloudPostingRoutes, APostingCutShortByTheStopSaysWhatIsKnown) {
  // SetUp moved its router into the server, so the routes are added to a fresh one, where
  // stop_text can be called without stopping anything.
  http_api::Router router;
  ASSERT_TRUE(add_routes(router, login, batches, api));
  const std::string stopped = "The program stopped before the call ended";
  const std::string not_known = stopped +
                                "; whether CS-0200 was posted is not known; post it again once the program runs "
                                "again: a second post does not post it twice.";
  Json direct = bill("CS-0200", 10, Json::array());
  // Without the cloud block the bill is bound for the database, the one case whose text names the
  // bill number.
  direct.erase("ardenoapi");
  const struct {
    const char* name;
    // Held as text because the last body cannot be parsed into Json.
    std::string body;
    std::string text;
  } cases[] = {
      {"a bill for the accounting database", direct.dump(), not_known},
      {"a bill for the cloud API", bill("CS-0200", 10, Json::array()).dump(), stopped},
      {"a body that is no JSON", "{\"billNo\":", stopped},
  };
  for (const char* path : {"/post_bill", "/post_missing_bill"}) {
    const http_api::Route* route = router.find("POST", path);
    ASSERT_NE(route, nullptr) << path;
    ASSERT_TRUE(route->options.stop_text) << path;
    for (const auto& c : cases) {
      http_api::Request request;
      request.method = "POST";
      request.path = path;
      request.headers.add("Content-Type", "application/json");
      request.body = c.body;
      EXPECT_EQ(route->options.stop_text(request), c.text) << path << ": " << c.name;
    }
  }
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
