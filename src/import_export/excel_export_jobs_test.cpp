// Balance exports tracked as quantity-on-hand jobs, over the loopback API
// against the Firebird peer: a second client polls and cancels the export
// while it runs (its ST_TR sums and its commit held at a gate), a second
// start is refused, and the id is free again when the export ends, also
// after its client went away.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "import_export/excel_export_test_support.hpp"

namespace vontrel::import_export {
namespace {

using test::ExportPeer;
using test::StatementGate;

// 248 items beside A100 and B200: 250 codes at one location.
const char* const items_250 = R"(
SET TERM ^;
EXECUTE BLOCK AS DECLARE n INTEGER = 1; BEGIN
  WHILE (n <= 248) DO BEGIN
    INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION, ISACTIVE) VALUES (1000 + :n, 'Q' || LPAD(:n, 3, '0'), 'Barang', TRUE);
    INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFPRICE, ISBASE)
      VALUES (2000 + :n, 'Q' || LPAD(:n, 3, '0'), 'UNIT', 1, 1, TRUE);
    n = n + 1;
  END
END^
SET TERM ;^
INSERT INTO ST_TR (TRANSNO, DOCTYPE, ITEMCODE, QTY, LOCATION) VALUES (9500, 'RC', 'Q248', 7, '----');)";

Json balance_body(const std::string& job_id) {
  return Json{{"mode", "balance"}, {"jobId", job_id}, {"location", "----"}};
}
Json job_request(const char* operation, const std::string& job_id) {
  return Json{{"operation", operation}, {"jobId", job_id}};
}
Json job_status(bool running, bool cancelled, int processed, int total) {
  return Json{{"running", running}, {"cancelled", cancelled}, {"processed", processed}, {"total", total}};
}
const Json absent_job = Json::parse(R"({"running":false,"processed":0,"total":0})");

struct GatedPeer {
  StatementGate gate;
  ExportPeer peer;
  GatedPeer() { peer.start(test::export_fixture, items_250, test::gated_connect(gate)); }
  ~GatedPeer() { gate.open(); }
  std::future<ExportPeer::Answer> post_async(const Json& body) {
    return std::async(std::launch::async, [this, body] { return peer.post(body); });
  }
  Json ask(const char* operation, const std::string& job_id) {
    auto answer = peer.post(job_request(operation, job_id));
    EXPECT_EQ(answer.status, 200) << answer.text;
    return answer.body;
  }
};

TEST(ExcelExportJobs, ProgressPolledWhileTheExportRuns) {
  VONTREL_REQUIRE_FIREBIRD();
  GatedPeer p;
  if (!p.peer.db) return;
  auto exporting = p.post_async(balance_body("shelf-count_1"));
  // Statement n of the sums waits at arrival n; the commit at arrival 4.
  const int processed_before[] = {0, 100, 200, 250};
  for (int arrival = 1; arrival <= 4; ++arrival) {
    ASSERT_TRUE(p.gate.wait_arrivals(arrival));
    EXPECT_EQ(p.ask("progress", "shelf-count_1"), job_status(true, false, processed_before[arrival - 1], 250))
        << arrival;
    p.gate.pass();
  }
  auto answer = exporting.get();
  ASSERT_EQ(answer.status, 200) << answer.text.substr(0, 300);
  ASSERT_EQ(answer.body["rows"].size(), 250u);
  EXPECT_EQ(answer.body["rows"][0], Json::parse(R"({"ITEMCODE":"A100","DESCRIPTION":"Kopi O 12\"","UOM":"UNIT",
                                                    "LOCATION":"----","QOH":-2.0})"));
  EXPECT_EQ(answer.body["rows"][249]["QOH"], Json(7.0));
  EXPECT_EQ(answer.body["rows"][2]["QOH"], Json(0.0));
  // After the answer the id is no longer in the table.
  EXPECT_EQ(p.ask("progress", "shelf-count_1"), absent_job);
}

TEST(ExcelExportJobs, CancelStopsTheExport) {
  VONTREL_REQUIRE_FIREBIRD();
  GatedPeer p;
  if (!p.peer.db) return;
  auto exporting = p.post_async(balance_body("J-cancel"));
  p.gate.pass();
  ASSERT_TRUE(p.gate.wait_arrivals(2));
  EXPECT_EQ(p.ask("cancel", "J-cancel"), job_status(true, true, 100, 250));
  p.gate.open();
  auto answer = exporting.get();
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, Json::parse(R"({"error":"QOH calculation stopped"})"));
  EXPECT_EQ(p.ask("progress", "J-cancel"), absent_job);

  // A cancel before the start stops the export at its first check, and the
  // route removes the job all the same.
  EXPECT_EQ(p.ask("cancel", "J-early"), job_status(false, true, 0, 0));
  auto early = p.peer.post(balance_body("J-early"));
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(early.body, Json::parse(R"({"error":"QOH calculation stopped"})"));
  EXPECT_EQ(p.ask("progress", "J-early"), absent_job);

  // Every connection attempt records the stop once.
  auto settings = p.peer.db->settings();
  settings.password = testing::firebird_test_password();
  settings.alternates = {"DRIVER=x;PWD=secret;database=" + settings.database, "database=/nowhere/ACC.FDB"};
  QohJobTable table;
  auto job = table.status("J-attempts", true);
  ASSERT_TRUE(job.has_value());
  auto started = table.start("J-attempts");
  ASSERT_TRUE(started.has_value());
  auto joined = excel_export_attempts(settings, balance_body("J-attempts"), started->get(), default_export_connect());
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().message, "QOH calculation stopped | QOH calculation stopped | QOH calculation stopped");
}

TEST(ExcelExportJobs, OneExportPerIdAndNoJobOutsideTrackedBalances) {
  VONTREL_REQUIRE_FIREBIRD();
  GatedPeer p;
  if (!p.peer.db) return;
  auto first = p.post_async(balance_body("J-one"));
  ASSERT_TRUE(p.gate.wait_arrivals(1));
  auto second = p.peer.post(balance_body("J-one"));
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.body, Json::parse(R"({"error":"QOH calculation is already running"})"));
  EXPECT_EQ(p.ask("progress", "J-one"), job_status(true, false, 0, 250));
  p.gate.open();
  auto answer = first.get();
  EXPECT_EQ(answer.status, 200) << answer.text.substr(0, 300);
  EXPECT_EQ(answer.body["rows"].size(), 250u);

  // Neither an items export with an id nor a balance without one enters
  // the table, so an id in use by neither can still be started.
  StatementGate held;
  ExportPeer items;
  items.start(test::export_fixture, {}, test::gated_connect(held));
  if (!items.db) return;
  for (const Json& body : {Json{{"mode", "items"}, {"jobId", "J-items"}}, Json{{"mode", "balance"}, {"jobId", ""}}}) {
    SCOPED_TRACE(body.dump());
    held.close();
    auto running = std::async(std::launch::async, [&items, body] { return items.post(body); });
    // The items' commit; the balance's one sum statement.
    ASSERT_TRUE(held.wait_arrivals(body["mode"] == "items" ? 1 : 2));
    EXPECT_EQ(items.post(job_request("progress", "J-items")).body, absent_job);
    EXPECT_EQ(items.post(job_request("progress", "")).status, 400);
    held.open();
    EXPECT_EQ(running.get().status, 200);
  }
}

TEST(ExcelExportJobs, ClientGoneTheIdIsFreeOnceTheExportEnds) {
  VONTREL_REQUIRE_FIREBIRD();
  GatedPeer p;
  if (!p.peer.db) return;
  auto abandoned = std::async(std::launch::async, [&p] {
    http_api::ClientRequest request;
    request.method = "POST";
    request.url = p.peer.server->url("/export_excel_data");
    request.headers = p.peer.headers();
    request.headers.add("x-vontrel-token", p.peer.server->server->token());
    request.body = balance_body("J-gone").dump();
    request.timeout = std::chrono::milliseconds(1500);
    return http_api::http_send_collect(request, 1024 * 1024);
  });
  ASSERT_TRUE(p.gate.wait_arrivals(1));
  EXPECT_FALSE(abandoned.get().has_value());  // the client gave up and closed
  EXPECT_EQ(p.ask("progress", "J-gone"), job_status(true, false, 0, 250));
  p.gate.open();
  Json status;
  for (int tries = 0; tries < 300; ++tries) {
    status = p.ask("progress", "J-gone");
    if (status == absent_job) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, absent_job);
  auto again = p.peer.post(balance_body("J-gone"));
  EXPECT_EQ(again.status, 200) << again.text.substr(0, 300);
  EXPECT_EQ(again.body["rows"].size(), 250u);
}

TEST(ExcelExportJobs, AnExportThatThrowsStillFreesItsId) {
  VONTREL_REQUIRE_FIREBIRD();
  ExportPeer peer;
  peer.start(test::export_fixture, {}, [](const accounting::AccountingDbSettings&) -> Result<accounting::Connection> {
    throw std::runtime_error("client gone;PWD=secret");
  });
  if (!peer.db) return;
  for (int run = 0; run < 2; ++run) {
    auto answer = peer.post(balance_body("J-throw"));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, Json::parse(R"({"error":"Excel export task failed: client gone;PWD=***"})"));
    EXPECT_EQ(peer.post(job_request("progress", "J-throw")).body, absent_job);
  }
}

}  // namespace
}  // namespace vontrel::import_export
