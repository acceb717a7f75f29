// Postings to servers whose host vanished, under many names, on the
// program's blocking pool beside a live server that answered a posting
// before they came: each name is a server of its own to the pool (the
// request's host and port, all there is before the name is looked up), and
// the names together still leave the live server's postings their places.
// Each of them starts while every dead posting still holds or waits for its
// place, and is posted.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/bill_posting_routes/test_support.hpp"
#include "lab_posting.hpp"
#include "network_lab.hpp"
#include "shared/blocking_pool.hpp"

namespace vontrel::testing {
namespace {

using accounting::AccountingDbSettings;
using accounting::bill_posting_routes::test::posting_run_fixture;

struct DeadNamesCase {
  const char* name;
  // The vanished server's names: its host by address and by the lab's
  // name, or `ports` of its host's ports, each a server of its own.
  bool by_address_and_name;
  int ports;
  int calls_each;
};

const DeadNamesCase dead_names_cases[] = {
    {"OneServerUnderTwoNames", true, 0, 16},
    {"EightServers", false, 8, 4},
    {"ThirtyNamesOfOneCallEach", false, 30, 1},
};

void PrintTo(const DeadNamesCase& c, std::ostream* out) { *out << c.name; }

class DeadNames : public LabTest, public ::testing::WithParamInterface<DeadNamesCase> {};

TEST_P(DeadNames, EveryLivePostingGetsItsPlaceWhileTheDeadOnesHoldTheirs) {
  const DeadNamesCase& c = GetParam();
  // Dropped after the lab, whose end lets the packets through and stops
  // its server: a call that still waits then ends.
  std::optional<shared::BlockingPool> pool;
  auto lab = NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  // The shop's own attach limit: the dead postings hold their places for
  // it, far longer than a posting takes.
  const ScopedEnvironment attach_limit("VONTREL_ACCOUNTING_ATTACH_LIMIT_MS", "15000");
  auto db = (*lab)->database(0, posting_run_fixture);
  ASSERT_TRUE(db) << db.error().message;
  const AccountingDbSettings live = (*lab)->staying(*db);
  std::vector<AccountingDbSettings> dead;
  if (c.by_address_and_name) {
    ASSERT_TRUE((*lab)->name_server(NetworkLab::NameServer::answering));
    dead = {(*lab)->vanishing(*db), (*lab)->by_name(*db)};
  }
  const unsigned port = *accounting::parse_database_string(live.database).port;
  for (unsigned i = 0; i < static_cast<unsigned>(c.ports); ++i) {
    dead.push_back(db->settings_for(fmt::format("127.0.0.2/{}:{}", port + i, db->path())));
  }

  pool.emplace(shared::program_pool_threads, shared::program_pool_local_reserve, shared::program_peer_reserves);
  // Each posting names its server as the program's accounting routes do.
  const auto waits_on = [](const AccountingDbSettings& settings) {
    return shared::JobWaits::outside(shared::PeerFamily::accounting,
                                     accounting::accounting_server_key(settings.database));
  };
  auto first = pool->run([live] { return lab_post(live, lab_bill("LIVE-0")); }, waits_on(live)).get();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(*first, "Posted");

  ASSERT_TRUE((*lab)->drop_everything());
  std::vector<std::shared_ptr<shared::JobCaller>> callers;
  std::atomic<std::size_t> dead_ended{0};
  std::vector<std::future<Result<std::string>>> dead_postings;
  for (int call = 0; call < c.calls_each; ++call) {
    for (std::size_t name = 0; name < dead.size(); ++name) {
      const AccountingDbSettings settings = dead[name];
      const std::string number = fmt::format("DEAD-{}-{}", name, call);
      callers.push_back(std::make_shared<shared::JobCaller>());
      dead_postings.push_back(pool->run(
          [settings, number, &dead_ended] {
            std::string told = lab_post(settings, lab_bill(number));
            ++dead_ended;
            return told;
          },
          waits_on(settings), callers.back()));
    }
  }
  // Three counters post to the live server at once.
  std::vector<std::size_t> dead_ended_at_start(3);
  std::vector<std::future<Result<std::string>>> live_postings;
  for (std::size_t counter = 0; counter < dead_ended_at_start.size(); ++counter) {
    live_postings.push_back(pool->run(
        [&, counter] {
          dead_ended_at_start[counter] = dead_ended.load();
          return lab_post(live, lab_bill(fmt::format("LIVE-{}", counter + 1)));
        },
        waits_on(live)));
  }
  for (std::size_t counter = 0; counter < live_postings.size(); ++counter) {
    auto& posting = live_postings[counter];
    ASSERT_EQ(posting.wait_for(lab_margin), std::future_status::ready) << "a live posting got no place";
    auto told = posting.get();
    ASSERT_TRUE(told) << told.error().message;
    EXPECT_EQ(*told, "Posted");
    // By order, not by time: no dead posting had given up its place when
    // the live one took its own.
    EXPECT_EQ(dead_ended_at_start[counter], 0u) << "the live posting waited for a dead one's place";
  }

  // Those still waiting for a place go unrun; those on a place fail
  // within the attach limit.
  for (auto& caller : callers) caller->mark_gone();
  for (auto& posting : dead_postings) {
    ASSERT_EQ(posting.wait_for(lab_margin * 2), std::future_status::ready);
    auto told = posting.get();
    if (told) EXPECT_NE(*told, "Posted");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeadNames, ::testing::ValuesIn(dead_names_cases),
                         [](const ::testing::TestParamInfo<DeadNamesCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vontrel::testing
