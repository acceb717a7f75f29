// The second an attach can wait at the accounting server, as the tills meet
// it. A Firebird server opens a database at its first attach and closes it
// at its last detach; an attach that meets another's attach or detach while
// the server opens or closes the database waits about a second for the
// server's answer. Counters post as tills do, one operation of the program
// (its connect, one read, its detach) and then a pause of 0 to 2 s, first
// against a database that no attachment holds open, then against the same
// database with its own linger set (ALTER DATABASE SET LINGER TO 30), which
// keeps the server from closing it between the operations. Each play prints
// the share of operations over 1 s, the median of all, the median of those
// over 1 s and when each of those began, in seconds from the play's start.
// Needs the Firebird test server (scripts/peers/firebird).
//
//   accounting_attach_linger_bench [counters] [operations a counter]   (default 4 and 150)
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "accounting_operation.hpp"
#include "firebird/firebird_test_database.hpp"

namespace {

using vontrel::accounting::AccountingDbSettings;

struct Operation {
  double began_s;
  double ms;
};

// Every operation of every counter; empty when one failed.
std::vector<Operation> play(const AccountingDbSettings& settings, int counters, int operations) {
  std::vector<Operation> times;
  bool failed = false;
  std::mutex guard;
  std::vector<std::thread> tills;
  const auto play_began = std::chrono::steady_clock::now();
  for (int counter = 0; counter < counters; ++counter) {
    tills.emplace_back([&, counter] {
      // A fixed seed a counter, so that both plays pause alike.
      std::mt19937 pauses(static_cast<unsigned>(counter) + 1);
      std::uniform_int_distribution<int> pause_ms(0, 2000);
      for (int i = 0; i < operations; ++i) {
        const auto started = std::chrono::steady_clock::now();
        const bool done = vontrel::bench::accounting_operation(settings);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
        {
          std::lock_guard<std::mutex> lock(guard);
          if (!done) failed = true;
          if (failed) return;
          times.push_back({std::chrono::duration<double>(started - play_began).count(), took.count()});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(pauses)));
      }
    });
  }
  for (auto& till : tills) till.join();
  if (failed) times.clear();
  return times;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string figures(const std::vector<Operation>& times) {
  std::vector<double> all;
  std::vector<double> slow;
  std::string slow_began;
  for (const Operation& operation : times) {
    all.push_back(operation.ms);
    if (operation.ms <= 1000) continue;
    slow.push_back(operation.ms);
    slow_began += fmt::format("{}{:.1f}", slow_began.empty() ? "" : ", ", operation.began_s);
  }
  return fmt::format("{{\"operations\": {}, \"over_1s\": {}, \"share_over_1s\": {:.4f}, \"median_ms\": {:.2f}, "
                     "\"median_over_1s_ms\": {:.1f}, \"over_1s_began_s\": [{}]}}",
                     all.size(), slow.size(), static_cast<double>(slow.size()) / static_cast<double>(all.size()),
                     median(all), median(slow), slow_began);
}

}  // namespace

int main(int argc, char** argv) {
  const int counters = argc > 1 ? std::stoi(argv[1]) : 4;
  const int operations = argc > 2 ? std::stoi(argv[2]) : 150;
  if (counters < 2 || operations < 1) {
    std::fprintf(stderr, "usage: accounting_attach_linger_bench [counters, 2 or more] [operations a counter]\n");
    return 2;
  }
  if (!vontrel::testing::firebird_test_server_reachable()) {
    std::fprintf(stderr, "%s\n", vontrel::testing::firebird_unreachable_message().c_str());
    return 1;
  }
  auto db = vontrel::testing::FirebirdTestDatabase::create({"schema.sql"});
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message.c_str());
    return 1;
  }
  const std::vector<Operation> without = play(db->settings(), counters, operations);
  if (without.empty()) return 1;
  if (auto set = db->run_isql("ALTER DATABASE SET LINGER TO 30;\nCOMMIT;\n"); !set) {
    std::fprintf(stderr, "%s\n", set.error().message.c_str());
    return 1;
  }
  const std::vector<Operation> with = play(db->settings(), counters, operations);
  // The database's own setting back as it was, before its file goes.
  if (auto dropped = db->run_isql("ALTER DATABASE DROP LINGER;\nCOMMIT;\n"); !dropped)
    std::fprintf(stderr, "%s\n", dropped.error().message.c_str());
  if (with.empty()) return 1;
  std::printf("{\"counters\": %d, \"pause_ms\": [0, 2000], \"without_linger\": %s, \"with_linger_30s\": %s}\n",
              counters, figures(without).c_str(), figures(with).c_str());
  return 0;
}
