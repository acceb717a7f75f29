// Every data set end to end with the fake center: its revision delivered by
// the downsync from a fixture file and acknowledged, then its snapshot
// uploaded on the center's request.
#include <gtest/gtest.h>

#include "roraru_agent/downsync.hpp"
#include "roraru_agent/roraru_messages.hpp"
#include "roraru_agent/test_support.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// Sent with the upload requests below and expected back in the uploaded body, which ties an upload
// to the request that caused it.
constexpr const char* exchange_request_id = "5f0c2a9be1d34a7c8e6b0d1f2a3c4b5d";

// Asks the counter for the data set's snapshot; the body the center got.
Json requested_snapshot(DownsyncCounter& counter, const std::string& dataset) {
  // The fake center keeps the uploads of the whole test, so the new one is recognised by the count
  // rising by exactly one.
  const std::size_t before = counter.uploads().size();
  auto handled = roraru_handle_message(
      *counter.client, counter.used, counter.token,
      R"({"type":"upload_request","dataset":")" + dataset + R"(","requestId":")" + exchange_request_id + "\"}");
  EXPECT_TRUE(handled.has_value());
  const std::vector<Json> uploads = counter.uploads();
  EXPECT_EQ(uploads.size(), before + 1);
  // This function returns a value, so it can't use ASSERT to stop. Without this return, back() on
  // an empty list would be undefined; the caller gets a null value instead, and the failed count
  // is already recorded.
  if (uploads.size() != before + 1) return Json();
  const Json& body = uploads.back();
  EXPECT_EQ(body["dataset"], dataset);
  EXPECT_EQ(body["requestId"], exchange_request_id);
  // Returned by value: body refers into the local uploads list, which ends with this function.
  return body["tables"];
}

// Runs one counter through a good revision, two refused elements and an upload. The refused ones
// come in the middle, so the snapshot at the end also shows that they left the first revision's
// rows in place.
TEST(DatasetExchange, SettingsDeliveredAndUploaded) {
  DownsyncCounter counter;
  // The settings payload holds member rules for VIP, and the apply refuses a tag that the counter
  // lacks. VIP therefore has to exist first, while GOLD is left out for the refusal further down.
  counter.home.sql("INSERT INTO st_pricetag (code, description) VALUES ('VIP', 'Ahli VIP')");
  const std::string sum = fixture_line("settings-r1.sha256");
  auto done = counter.run(element("settings", "1", sum, roraru_fixture("settings-r1.payload.json")));
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ(counter.acks(), std::vector<Json>{ack("settings", 1, sum, "OK", "")});
  // The inner query sorts by CODE so that the joined text comes out in a fixed order. The outer
  // query joins the named codes alone, so other settings in the table don't disturb the
  // comparison.
  const std::string values =
      "SELECT group_concat(CODE || '=' || VALUE, ';') FROM (SELECT CODE, VALUE FROM setting_preference WHERE CODE IN "
      "('g_address1', 'g_companyName', 'g_registerNo', 'g_productId', 'g_counterId', 'g_vontrelRoraruPairingKey', "
      "'g_vontrelOwnRoraru', 'g_pointDecimal', 'g_sftpServer', 'g_separateProductImages') ORDER BY CODE)";
  EXPECT_EQ(sqlite_value(counter.home, values),
            "g_address1=[No. 12, Jalan Bunga Raya];g_companyName=[KEDAI RUNCIT AMAN SDN BHD];g_counterId=[C1];"
            "g_pointDecimal= [2] ;g_productId=PRD-7;g_registerNo=[202301004567];g_separateProductImages=0;"
            "g_sftpServer=[sftp.kedai.example];g_vontrelOwnRoraru=1;g_vontrelRoraruPairingKey=" +
                std::string(pairing_key));
  EXPECT_EQ(sqlite_value(counter.home, "SELECT VALUE FROM setting_preference WHERE CODE = 'g_vontrelRoraruApiUrl'"),
            counter.center.base_url());
  // A count is asked for rather than a value, so that a missing row can be told from a row with an
  // empty value.
  EXPECT_EQ(sqlite_value(counter.home, "SELECT count(*) FROM setting_preference WHERE CODE = 'g_noSuchSetting'"), "0");
  EXPECT_EQ(sqlite_value(counter.home, "SELECT pricetag || '|' || pointMode || '|' || value_per_point || '|' || "
                                       "use_voucher FROM member_pricetag"),
            "VIP|2|1.5|1");

  // Another payload under the applied revision, then under a new one whose
  // price tag the counter does not know: neither leaves anything behind.
  const std::string before = counter_dump(counter.home);
  const std::string other = fixture_line("settings-unknown-tag.sha256");
  // Both elements carry the same payload and checksum, so the revision alone decides which check
  // stops them. Revision 1 is already recorded with the checksum in sum and fails on the
  // difference; revision 2 is new, gets as far as the member rules and fails on GOLD.
  done = counter.run(element("settings", "1", other, roraru_fixture("settings-unknown-tag.payload.json")) + "," +
                     element("settings", "2", other, roraru_fixture("settings-unknown-tag.payload.json")));
  ASSERT_TRUE(done.has_value()) << done.error().message;
  const std::vector<Json> acks = counter.acks();
  // One acknowledgement is from the first run and two are from this one. The test stops here on
  // another count, because the next lines index the second and third.
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_EQ(acks[1], ack("settings", 1, other, "error", "Local Settings revision has a different checksum"));
  EXPECT_EQ(acks[2], ack("settings", 2, other, "error", "Unknown Member price tag GOLD: Query returned no rows"));
  EXPECT_EQ(counter_dump(counter.home), before);

  const Json tables = requested_snapshot(counter, "settings");
  EXPECT_EQ(member_names_of(tables),
            (std::vector<std::string>{"setting_preference", "member_pricetag", "st_pricetag"}));
  // The expected size is asked of the table itself, so the check is that the upload carries as
  // many settings as the counter holds, not merely those the payload delivered.
  EXPECT_EQ(std::to_string(tables["setting_preference"].size()),
            sqlite_value(counter.home, "SELECT count(*) FROM setting_preference"));
  // Comparing the written text pins more than the values: the order of the members, and whether a
  // number goes out as an integer (pointMode 2) or as a real (redeem_value 0.0).
  EXPECT_EQ(
      roraru_payload_text(tables["member_pricetag"]),
      R"([{"pricetag":"VIP","pointMode":2,"value_per_point":1.5,"redeem_value":0.0,"use_voucher":1,"membership_expiration":0}])");
  EXPECT_EQ(roraru_payload_text(tables["st_pricetag"]),
            R"([{"code":"VIP","description":"Ahli VIP","lastModified":null,"usc_usable":null}])");
  EXPECT_NE(counter.home.log_text().find(" settings snapshot uploaded\n"), std::string::npos);
  EXPECT_EQ(counter.center.problems(), std::vector<std::string>{});
}

// Takes the three promotion data sets through the same steps. Each has a header table and a detail
// table; the header rows are compared in full and the detail rows by their count.
TEST(DatasetExchange, PromotionsDeliveredAndUploaded) {
  struct Case {
    std::string dataset;
    std::vector<std::string> tables;
    std::string header_rows;  // the header table as uploaded, criteria and defaults filled in
    std::size_t details;
  };
  // The header texts list one promotion each, including columns filled in on the way, such as
  // "weekdays":"[]". A column added to an upload or a changed default shows up here.
  const Case cases[] = {
      {"buy1free1",
       {"buy1free1_hd", "buy1free1_dt"},
       R"([{"dockey":5,"itemcode":"MILO-1KG","description":"Milo 1kg beli 1 percuma 1","hd_uom":"","buyqty":1,"discqty":1,"disc":"","datefrom":"2026-12-01","dateto":"2026-12-31","pricetag":"<All>","lastmodified":0,"stockgroup":"","discpercent":0.0,"applicablemax":1,"apply_date_range":1,"apply_weekdays":0,"weekdays":"[]","use_time_range":0,"timefrom":"00:00","timeto":"21:00","apply_month_days":0,"months":"[]","monthdays":"[]","pricetags":"","minamount":0.0}])",
       1},
      {"mixnmatch",
       {"mixnmatch_hd", "mixnmatch_dt"},
       R"([{"dockey":1,"number":"MM-001","name":"Minuman 3 untuk RM10","matchqty":3,"datefrom":"","dateto":"","disctype":1,"disc":"10.00","hd_uom":"","tax":"","lastmodified":0,"pricetag":"<All>","grouptype":null,"stockgroup":null,"discqty":0,"applicablemax":1,"apply_date_range":1,"apply_weekdays":0,"weekdays":"[]","use_time_range":0,"timefrom":"00:00","timeto":"23:59","apply_month_days":0,"months":"[]","monthdays":"[]","pricetags":"","minamount":0.0}])",
       2},
      {"stock_group_disc",
       {"st_group_pricetag_disc_hd", "st_group_pricetag_disc_dt"},
       R"([{"id":3,"datefrom":"2026-12-20","dateto":"2026-12-26","remark":"Jualan Krismas","minamount":50.0,"apply_date_range":1,"apply_weekdays":0,"weekdays":"[]","use_time_range":0,"timefrom":"00:00","timeto":"23:59","apply_month_days":0,"months":"[]","monthdays":"[]","apply_pwp":0,"applyfor":1,"applicablemax":1}])",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataset);
    // A fresh counter for each data set keeps the acknowledgements and uploads of one case out of
    // the next, so a list with exactly one acknowledgement can be expected.
    DownsyncCounter counter;
    // Row 99 is not in the payload and must be gone from the uploaded header rows, which shows
    // that an apply replaces the table's contents instead of adding to them. The key column is id
    // for stock_group_disc and dockey for the other two.
    counter.home.sql("INSERT INTO " + c.tables[0] + " (" + (c.dataset == "stock_group_disc" ? "id" : "dockey") +
                     ") VALUES (99)");
    const std::string sum = fixture_line(c.dataset + "-r1.sha256");
    auto done = counter.run(element(c.dataset, "1", sum, roraru_fixture(c.dataset + "-r1.payload.json")));
    ASSERT_TRUE(done.has_value()) << done.error().message;
    EXPECT_EQ(counter.acks(), std::vector<Json>{ack(c.dataset, 1, sum, "OK", "")});
    const Json tables = requested_snapshot(counter, c.dataset);
    EXPECT_EQ(member_names_of(tables), c.tables);
    EXPECT_EQ(roraru_payload_text(tables[c.tables[0]]), c.header_rows);
    EXPECT_EQ(tables[c.tables[1]].size(), c.details);
    EXPECT_EQ(counter.center.problems(), std::vector<std::string>{});
  }
}

TEST(DatasetExchange, PaymentTypesDeliveredAndUploaded) {
  DownsyncCounter counter;
  const std::string sum = fixture_line("payment_types-r1.sha256");
  const std::string payload = roraru_fixture("payment_types-r1.payload.json");
  // The same element is sent twice in one run. The second meets a revision already recorded with
  // the same checksum and must be acknowledged "OK" like the first, not refused as a duplicate.
  auto done =
      counter.run(element("payment_types", "1", sum, payload) + "," + element("payment_types", "1", sum, payload));
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ(counter.acks(),
            (std::vector<Json>{ack("payment_types", 1, sum, "OK", ""), ack("payment_types", 1, sum, "OK", "")}));
  EXPECT_EQ(sqlite_value(counter.home, "SELECT group_concat(payment_name || '=' || isDefault) FROM payments"),
            "CASH=0,DuitNow=1");
  // LOWER on the column finds the row however its code is spelled, and the result then shows the
  // spelling that was stored, together with the id and address belonging to it.
  EXPECT_EQ(
      sqlite_value(counter.home, "SELECT id || '|' || code || '|' || isactive || '|' || ip FROM payment_type WHERE "
                                 "LOWER(code) = 'ntt card'"),
      "7|NTT Card|0|10.0.0.7");
  const Json tables = requested_snapshot(counter, "payment_types");
  EXPECT_EQ(member_names_of(tables),
            (std::vector<std::string>{"payments", "payment_property", "payment_type", "setting_payment_property"}));
  Json gateway = Json::array();
  // Properties of several owners share this table, so the rows of one gateway are picked by id and
  // joined as code=value. They are gathered in upload order, which makes the comparison below
  // cover their order too.
  for (const Json& row : tables["payment_property"]) {
    if (row["id"] == "gateway:H2H DuitNow")
      gateway.push_back(row["code"].get<std::string>() + "=" + row["value"].get<std::string>());
  }
  EXPECT_EQ(roraru_payload_text(gateway),
            R"(["H2HEnvironment=[production]","H2HMerchantID=[M0001234]","H2HTerminalID=[]","H2HPrivateKey=[]"])");
  EXPECT_EQ(tables["setting_payment_property"].size(), 18u);
  EXPECT_EQ(counter.center.problems(), std::vector<std::string>{});
}

// This data set has no downsync, so its rows are put straight into the tables and only the upload
// direction is tested, first with readable tables and then with one missing.
TEST(DatasetExchange, TouchPanelUploadedOrItsFailureLogged) {
  DownsyncCounter counter;
  // The button names its item as 'teh' while the unit row says 'TEH'. The unit row must still be
  // in the upload, so the difference in letter case may not lose it.
  counter.home.sql("INSERT INTO touch_group (id, description) VALUES (1, 'Minuman');"
                   "INSERT INTO touch_button (group_id, itemcode) VALUES (1, 'teh');"
                   "INSERT INTO st_item_uom (code, uom, rate, refprice, isbase) VALUES ('TEH', 'CWN', 1, 2.5, 1)");
  const Json tables = requested_snapshot(counter, "touch_panel");
  EXPECT_EQ(member_names_of(tables), (std::vector<std::string>{"touch_group", "touch_button", "touch_divider_button",
                                                               "st_item_uom", "st_item_picture"}));
  EXPECT_EQ(tables["touch_group"][0]["description"], "Minuman");
  EXPECT_EQ(roraru_payload_text(tables["st_item_uom"]),
            R"([{"code":"TEH","uom":"CWN","rate":1.0,"refprice":2.5,"isbase":1}])");
  // A table without rows is uploaded as an empty array, not left out and not null.
  EXPECT_EQ(tables["st_item_picture"], Json::array());

  // A snapshot that cannot be read is logged and opens no session.
  counter.home.sql("DROP TABLE touch_group");
  // The number of tokens issued by the fake center stands for the number of sessions opened; an
  // unchanged count after the request means that the failure came before any session.
  const std::size_t sessions = counter.center.issued_tokens().size();
  auto handled = roraru_handle_message(
      *counter.client, counter.used, counter.token,
      std::string(R"({"type":"upload_request","dataset":"touch_panel","requestId":")") + exchange_request_id + "\"}");
  // The failed upload is not an error of the message handler: it reports success, and the failure
  // is found in the log alone.
  ASSERT_TRUE(handled.has_value());
  EXPECT_EQ(counter.center.issued_tokens().size(), sessions);
  EXPECT_NE(
      counter.home.log_text().find(" touch_panel upload failed: prepare touch_group: no such table: touch_group\n"),
      std::string::npos);
  EXPECT_EQ(counter.center.problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vontrel::roraru_agent
