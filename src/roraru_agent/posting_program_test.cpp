// The running program in console mode, asked by the fake center as the
// center asks: the posting list, a "post" snapshot, its renewal and the
// apply, then the apply replayed and the same request ID reused.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "roraru_agent/posting_test_support.hpp"
#include "roraru_agent/test_support.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

using namespace std::chrono_literals;
using testing::FakeRoraru;

// The agent is declared after the counter, so it is destroyed first and never outlives the home
// and center it uses. It is optional so that its start can wait until the database is filled.
struct AgentUnderCenter {
  PairedCounter counter;
  std::optional<RunningAgent> agent;

  AgentUnderCenter() {
    counter.home.sql(posting_counter_sql);
    agent.emplace("config=300");
    // Requests are announced over the socket, so the first one must wait until the agent is
    // connected.
    EXPECT_TRUE(FakeRoraru::wait_until(
        [&] { return counter.home.log_text().find(" Roraru WebSocket connected\n") != std::string::npos; }, 20s))
        << counter.home.log_text();
  }

  // The center's command under `request_id`, announced over the socket; the
  // reply the agent completes it with.
  nlohmann::ordered_json ask(const std::string& request_id, const std::string& command) {
    // Counted before the announcement; a quick reply counted in `before` would leave the wait
    // below running to its timeout. Taking the last reply also means that requests must be asked
    // one at a time.
    const std::size_t before = counter.center.posting_replies().size();
    // The announcement carries only the request ID, so the command has to be at the center before
    // it goes out.
    counter.center.posting_command(request_id, command);
    counter.center.send_to_counter("text", R"({"type":"posting_request","requestId":")" + request_id + "\"}");
    EXPECT_TRUE(FakeRoraru::wait_until([&] { return counter.center.posting_replies().size() > before; }, 120s))
        << counter.home.log_text();
    const auto replies = counter.center.posting_replies();
    // After a timeout there may be no reply to take. The null makes the caller's check of "ok"
    // fail instead.
    if (replies.size() <= before) return nullptr;
    EXPECT_EQ(replies.back().request_id, request_id);
    return nlohmann::ordered_json::parse(replies.back().reply);
  }
};

TEST(PostingProgram, TheRunningAgentServesListSnapshotRenewAndApply) {
  AgentUnderCenter run;
  AgentHome& home = run.counter.home;

  home.set("g_postingMethod", "1");
  auto bills = run.ask(request_id_of('1'),
                       R"({"edition":"RETAIL","operation":"list","dateFrom":"2024-05-01","dateTo":"2024-05-02"})");
  ASSERT_EQ(bills["ok"], true) << bills.dump();
  ASSERT_EQ(bills["result"]["rows"].size(), 3u);
  // Bills come in descending docno order, so C1-0003 leads.
  EXPECT_EQ(bills["result"]["rows"][0]["key"], "C1-0003");
  EXPECT_EQ(bills["result"]["rows"][2]["key"], "C1-0001");

  // The setting changes while the agent runs and must take effect on the next list; the bracketed
  // value has to select sessions just as a plain 2 does.
  home.set("g_postingMethod", "[2]");
  auto sessions = run.ask(request_id_of('2'),
                          R"({"edition":"RETAIL","operation":"list","dateFrom":"2024-05-01","dateTo":"2024-05-01"})");
  ASSERT_EQ(sessions["ok"], true) << sessions.dump();
  EXPECT_EQ(sessions["result"]["postingMethod"], "2");
  ASSERT_EQ(sessions["result"]["rows"].size(), 1u);
  EXPECT_EQ(sessions["result"]["rows"][0]["key"], "7");
  EXPECT_EQ(sessions["result"]["rows"][0]["billCount"], 2);

  auto snapshot = run.ask(post_snapshot_id,
                          std::string(R"({"edition":"RETAIL","operation":"snapshot","purpose":"post","selection":)") +
                              bill_selection + "}");
  ASSERT_EQ(snapshot["ok"], true) << snapshot.dump();
  const std::string fingerprint = snapshot["result"]["fingerprint"];
  EXPECT_EQ(fingerprint.size(), 64u);
  // The bill brings its whole session.
  EXPECT_EQ(snapshot["result"]["tables"]["sl_cs"]["rows"].size(), 2u);
  // One bill was selected, yet three leases stand under the snapshot's request ID: one for each
  // bill of the session and one for the selection text itself.
  EXPECT_EQ(
      sqlite_value(home, "SELECT group_concat(selection || '=' || request_id, ' ') FROM "
                         "(SELECT * FROM roraru_posting_lease ORDER BY selection)"),
      "bill:1=" + post_snapshot_id + " bill:2=" + post_snapshot_id + " " + bill_selection + "=" + post_snapshot_id);

  auto renewed = run.ask(request_id_of('c'), R"({"edition":"RETAIL","operation":"renew","snapshotRequestId":")" +
                                                 post_snapshot_id + R"(","fingerprint":")" + fingerprint + "\"}");
  EXPECT_EQ(renewed.dump(), R"({"ok":true,"result":{"renewed":true}})");

  // The two bills change different columns, so the row check below also shows that neither change
  // spills into the other bill.
  Json first = Json::object();
  first["usc_posted"] = 1;
  first["usc_lastPostDateTime"] = "2024-05-03 10:00:00";
  Json second = Json::object();
  second["usc_posted"] = 1;
  second["p_amount"] = 7.25;
  Json changes = one_change("sl_cs", 1, first);
  // one_change gives an array, so its single element is taken out to put both changes into one
  // apply.
  changes.push_back(one_change("sl_cs", 2, second)[0]);
  const std::string apply = compact_json_text(apply_command(fingerprint, changes));
  const std::string apply_id = request_id_of('b');
  auto applied = run.ask(apply_id, apply);
  EXPECT_EQ(applied.dump(), R"({"ok":true,"result":{"applied":true}})");
  // COALESCE is needed because NULL makes a whole || expression NULL, and group_concat would then
  // drop that bill from the text. Bill 3 was not in the apply and stays unposted.
  EXPECT_EQ(sqlite_value(
                home, "SELECT group_concat(dockey || ':' || usc_posted || ':' || COALESCE(usc_lastPostDateTime, '-') "
                      "|| ':' || COALESCE(p_amount, '-'), ' ') FROM (SELECT * FROM sl_cs ORDER BY dockey)"),
            "1:1:2024-05-03 10:00:00:- 2:1:-:7.25 3:0:-:-");
  // The apply releases all three leases, the selection's as well as the bills'.
  EXPECT_EQ(sqlite_value(home, "SELECT count(*) FROM roraru_posting_lease"), "0");

  const std::string after = counter_dump(home);
  // The leases are gone by now, so this success has to come from the stored result; the equal dump
  // shows that nothing was written again.
  auto replayed = run.ask(apply_id, apply);
  EXPECT_EQ(replayed.dump(), R"({"ok":true,"result":{"applied":true}})");
  EXPECT_EQ(counter_dump(home), after);

  // The same ID with an empty change list must be refused, not answered with the earlier success:
  // a request ID stays bound to the command it first carried.
  auto changed = run.ask(apply_id, compact_json_text(apply_command(fingerprint, Json::array())));
  EXPECT_EQ(changed.dump(), R"({"ok":false,"error":"Posting apply request was changed"})");
  EXPECT_EQ(counter_dump(home), after);
  EXPECT_TRUE(run.counter.center.problems().empty());
}

}  // namespace
}  // namespace vontrel::roraru_agent
