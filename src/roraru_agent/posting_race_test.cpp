// Two agents' posting requests and the desktop's bill writes racing on one
// counter database file for a minute. Every apply is written at most once
// and only onto the rows its snapshot saw; a busy database gives clean
// refusals, and the file stays sound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "localdb/test_connection.hpp"
#include "roraru_agent/posting_rows.hpp"
#include "roraru_agent/posting_store.hpp"
#include "roraru_agent/posting_test_support.hpp"
#include "roraru_agent/test_support.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

using namespace std::chrono_literals;

constexpr int race_bill_count = 12;
constexpr auto race_length = 60s;

// Bills R-0000.. outside any session, with whole amounts the desktop only
// ever raises: an amount seen again is the amount of the same version.
// Every write of `code` (only applies write it) is logged with the amount
// the row had at that moment.
std::string race_counter_sql() {
  std::string sql = "CREATE TABLE race_apply_log (request TEXT, dockey INTEGER, docamt INTEGER);"
                    "CREATE TRIGGER race_apply_seen AFTER UPDATE OF code ON sl_cs BEGIN "
                    "INSERT INTO race_apply_log VALUES (NEW.code, NEW.dockey, CAST(NEW.docamt AS INTEGER)); END;";
  for (int bill = 0; bill < race_bill_count; ++bill) {
    sql += fmt::format(
        "INSERT INTO sl_cs (dockey, docno, docdate, docamt, cancelled, usc_closeCb_hd_Id, usc_closed, usc_posted) "
        "VALUES ({}, 'R-{:04}', '2024-05-03', 100, 0, 0, 1, 0);",
        100 + bill, bill);
  }
  return sql;
}

bool one_of(const std::string& message, const std::set<std::string>& allowed) { return allowed.count(message) != 0; }

struct RaceOutcome {
  std::mutex lock;
  std::map<std::string, std::int64_t> applied;  // apply request ID -> the amount its snapshot saw
  std::vector<std::string> faults;
  std::map<std::string, int> refusals;
  void fault(std::string text) {
    std::lock_guard guard(lock);
    faults.push_back(std::move(text));
  }
  void refused(const std::string& text) {
    std::lock_guard guard(lock);
    ++refusals[text];
  }
};

TEST(PostingRace, TwoAgentsAndTheDesktopOnOneFile) {
  PostingCounter counter;
  counter.home.sql(race_counter_sql());
  const std::string busy = posting_db_error("database is locked");
  const std::set<std::string> snapshot_refusals = {std::string(selection_leased_text), std::string(bill_leased_text),
                                                   busy};
  const std::set<std::string> apply_refusals = {
      "Local bill data changed after the snapshot. Ardeno Account may be posted; check before reposting.",
      "Posting reservation expired or was replaced. Ardeno Account may be posted; check before reposting.", busy};

  // One clock for both agents, a second a request: leases of abandoned
  // snapshots run out within the race.
  std::atomic<std::int64_t> clock{1'000};
  std::atomic<bool> stop{false};
  std::atomic<int> desktop_writes{0};
  RaceOutcome outcome;

  auto agent = [&](int agent_number) {
    std::mt19937 random(static_cast<unsigned>(agent_number + 1));
    for (std::uint64_t round = 0; !stop; ++round) {
      const std::string snapshot_id = fmt::format("{:02x}{:030x}", agent_number * 2, round);
      const std::string apply_id = fmt::format("{:02x}{:030x}", agent_number * 2 + 1, round);
      const int bill = static_cast<int>(random() % race_bill_count);
      auto snapshot = counter.run(
          snapshot_id, post_snapshot_command(fmt::format(R"({{"kind":"bill","key":"R-{:04}"}})", bill)), clock++);
      if (!snapshot) {
        if (!one_of(snapshot.error().message, snapshot_refusals))
          outcome.fault("snapshot: " + snapshot.error().message);
        outcome.refused(snapshot.error().message);
        continue;
      }
      const Json& row = (*snapshot)["tables"]["sl_cs"]["rows"][0];
      const auto seen_amount = static_cast<std::int64_t>(row["docamt"].get<double>());
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      Json values = Json::object();
      values["code"] = apply_id;
      const Json command = apply_command((*snapshot)["fingerprint"].get<std::string>(),
                                         one_change("sl_cs", row["__roraru_rowid"].get<std::int64_t>(), values),
                                         snapshot_id);
      auto applied = counter.run(apply_id, command, clock++);
      if (!applied) {
        if (!one_of(applied.error().message, apply_refusals)) outcome.fault("apply: " + applied.error().message);
        outcome.refused(applied.error().message);
        continue;
      }
      {
        std::lock_guard guard(outcome.lock);
        outcome.applied[apply_id] = seen_amount;
      }
      // The center repeating itself is answered from the stored result.
      auto again = counter.run(apply_id, command, clock++);
      if (again ? compact_json_text(*again) != R"({"applied":true})" : !one_of(again.error().message, {busy})) {
        outcome.fault("replay: " + (again ? compact_json_text(*again) : again.error().message));
      }
    }
  };

  auto desktop = [&] {
    auto db = localdb::open_test_connection(counter.home.counter_db().string());
    if (!db) return outcome.fault("desktop could not open the counter database");
    std::mt19937 random(99);
    while (!stop) {
      const int dockey = 100 + static_cast<int>(random() % race_bill_count);
      auto written = db->exec(fmt::format("UPDATE sl_cs SET docamt = docamt + 1 WHERE dockey = {}", dockey));
      if (written) {
        ++desktop_writes;
      } else if (written.error().message.find("locked") == std::string::npos) {
        outcome.fault("desktop: " + written.error().message);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    }
  };

  std::vector<std::thread> threads;
  threads.emplace_back(agent, 0);
  threads.emplace_back(agent, 1);
  threads.emplace_back(desktop);
  std::this_thread::sleep_for(race_length);
  stop = true;
  for (auto& thread : threads) thread.join();

  EXPECT_TRUE(outcome.faults.empty()) << outcome.faults.size() << " faults, first: " << outcome.faults.front();
  std::cout << outcome.applied.size() << " applies, " << desktop_writes.load() << " desktop writes\n";
  for (const auto& [text, count] : outcome.refusals) std::cout << count << " x " << text << "\n";
  EXPECT_GT(outcome.applied.size(), 0u);
  EXPECT_GT(desktop_writes.load(), 0);
  EXPECT_EQ(sqlite_value(counter.home, "PRAGMA integrity_check"), "ok");

  // Each answered apply wrote once, onto the amount its snapshot saw; no
  // other write of `code` happened.
  EXPECT_EQ(sqlite_value(counter.home, "SELECT count(*) FROM race_apply_log"), std::to_string(outcome.applied.size()));
  for (const auto& [apply_id, seen_amount] : outcome.applied) {
    EXPECT_EQ(sqlite_value(counter.home, "SELECT count(*) || ' ' || min(docamt) FROM race_apply_log WHERE request = '" +
                                             apply_id + "'"),
              "1 " + std::to_string(seen_amount))
        << apply_id;
  }
}

}  // namespace
}  // namespace vontrel::roraru_agent
