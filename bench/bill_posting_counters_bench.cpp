// Bills a second as the counters post them: single 10-line bills, each its
// own POST /post_bill over HTTP outside any posting batch (so each attaches
// for itself), from one counter (100 bills) and from three at once (80
// each), into a mature shop of 50,000 items and 200,000 stock movements.
// Each run's bills are removed again after it, untimed. Printed per run
// with the machine's load beside it, so that two trees can be paired.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_route_bench.hpp"
#include "posting_replay.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

void BM_Counters(benchmark::State& state) {
  const int counters = static_cast<int>(state.range(0));
  const int bills = counters == 1 ? 100 : 80;
  bench::BenchDatabase& p = bench::posting_peer();
  if (!p.db) {
    state.SkipWithError(p.failure.c_str());
    return;
  }
  bench::PostingRoute route;
  if (auto failed = route.start(*p.db, fmt::format("CTR-{}-0", counters), 10)) {
    state.SkipWithError(failed->c_str());
    return;
  }
  int run = 0;
  double rate_sum = 0;
  for (auto _ : state) {
    ++run;
    std::mutex failure_lock;
    std::optional<std::string> failure;
    std::vector<std::string> numbers;
    for (int counter = 0; counter < counters; ++counter)
      for (int bill = 0; bill < bills; ++bill)
        numbers.push_back(fmt::format("CTR-{}-{}-{}-{}", counters, run, counter, bill));
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int counter = 0; counter < counters; ++counter) {
      threads.emplace_back([&, counter] {
        for (int bill = 0; bill < bills; ++bill) {
          const std::string& number = numbers[static_cast<std::size_t>(counter * bills + bill)];
          if (auto failed = bench::route_post_ok(*route.api.server, *p.db, "/post_bill",
                                                 bench::bench_bill(number, 10).dump())) {
            const std::scoped_lock lock(failure_lock);
            failure = failed;
            return;
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    const double seconds = bench::seconds_since(started);
    state.SetIterationTime(seconds);
    if (failure) {
      state.SkipWithError(failure->substr(0, 2000).c_str());
      return;
    }
    const double rate = static_cast<double>(numbers.size()) / seconds;
    rate_sum += rate;
    std::printf("%d counter(s), run %d: %.1f bills a second (load %.2f)\n", counters, run, rate, bench::machine_load());
    state.PauseTiming();
    if (auto removed = bench::bills_remove(p.db->settings(), numbers); !removed) {
      state.SkipWithError(removed.error().message.substr(0, 2000).c_str());
      return;
    }
    state.ResumeTiming();
  }
  state.counters["counters"] = counters;
  state.counters["bills_per_second"] = rate_sum / run;
}

BENCHMARK(BM_Counters)->Arg(1)->Arg(3)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace vontrel::accounting::bill_posting
