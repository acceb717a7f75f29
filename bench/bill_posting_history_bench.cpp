// A first posting of a 10-line bill costs the same whatever the shop's
// stock history: the same bill posted by POST /post_bill into a database
// of 2,000,000 stock movements and into one of 200,000, in alternating
// pairs. "ratio_median" is the larger history's time over the smaller's
// (the target: at most 1.1). Between runs the bill's rows are removed, so
// every run is the bill's first posting.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <optional>
#include <string>

#include "http_route_bench.hpp"
#include "posting_replay.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

constexpr int line_count = 10;
constexpr int smaller_history = 200000;
constexpr int larger_history = 2000000;

const std::vector<std::string> posting_fixtures = {"schema.sql",  "generators.sql",     "posting.sql",
                                                   "loyalty.sql", "bill_documents.sql", "posting_run.sql"};

bench::BenchDatabase& shop_with_history(int movements) {
  static bench::BenchDatabase smaller = bench::bench_database_filled(
      posting_fixtures, bench::mature_shop_script(bench::mature_shop_items, smaller_history));
  static bench::BenchDatabase larger = bench::bench_database_filled(
      posting_fixtures, bench::mature_shop_script(bench::mature_shop_items, larger_history));
  return movements == smaller_history ? smaller : larger;
}

void BM_FirstPostingOverTenTimesTheHistory(benchmark::State& state) {
  bench::BenchDatabase& smaller = shop_with_history(smaller_history);
  bench::BenchDatabase& larger = shop_with_history(larger_history);
  for (bench::BenchDatabase* shop : {&smaller, &larger}) {
    if (!shop->db) {
      state.SkipWithError(shop->failure.c_str());
      return;
    }
  }
  bench::PostingRoute route;
  for (bench::BenchDatabase* shop : {&smaller, &larger}) {
    if (auto failed = route.start(*shop->db, "HISTORY-0", line_count)) {
      state.SkipWithError(failed->c_str());
      return;
    }
  }
  bench::PairTimes pairs;
  int run = 0;
  for (auto _ : state) {
    const std::string number = fmt::format("HISTORY-{}", ++run);
    const std::string text = bench::bench_bill(number, line_count).dump();
    auto post_into = [&](bench::BenchDatabase& shop) {
      return [&] { return bench::route_post_ok(*route.api.server, *shop.db, "/post_bill", text); };
    };
    // The bill goes again after each side, so each side posts it first.
    auto removed = [&]() -> std::optional<std::string> {
      for (bench::BenchDatabase* shop : {&smaller, &larger}) {
        if (auto done = bench::bills_remove(shop->db->settings(), {number}); !done) return done.error().message;
      }
      return std::nullopt;
    };
    if (auto failed = pairs.run_pair(run, post_into(larger), post_into(smaller), removed)) {
      state.SkipWithError(failed->c_str());
      return;
    }
  }
  pairs.report(state, "larger_history", "smaller_history");
  state.counters["lines"] = line_count;
  state.counters["smaller_movements"] = smaller_history;
  state.counters["larger_movements"] = larger_history;
}

BENCHMARK(BM_FirstPostingOverTenTimesTheHistory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(11);

}  // namespace
}  // namespace vontrel::accounting::bill_posting
