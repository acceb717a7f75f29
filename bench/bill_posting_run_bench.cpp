// A bill of 10, 50 or 200 lines posted as the counter posts it: one POST /post_bill to a
// running local API server, timed from the request to the last byte of the
// answer (the route's connect, caches, sequence, writer and read-back
// included), on a database of a mature shop: 50,000 items and 200,000
// stock movements. The baseline is isql-fb (its own connect included)
// replaying the very statements that the posting of the same bill sent,
// recorded on its connection beforehand. Between runs the bill's rows are
// removed, so every run writes the same bill. The two run in mirrored
// pairs, each side twice (posting, replay, replay, posting, or the other
// way round, alternating), so that the load of a shared machine drifting
// over a pair weighs on both sides alike; "ratio_min", "ratio_median" and
// "ratio_max" are the pairs' mean posting time over their mean replay
// time. Each pair is printed with the machine's load beside it; the
// 200-line bill's targets: at most 0.8 at the median and below 1.0 at the
// worst of its 10 pairs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_route_bench.hpp"
#include "posting_replay.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

void BM_PostBill(benchmark::State& state) {
  const int line_count = static_cast<int>(state.range(0));
  bench::BenchDatabase& p = bench::posting_peer();
  if (!p.db) {
    state.SkipWithError(p.failure.c_str());
    return;
  }
  const AccountingDbSettings settings = p.db->settings();
  const BillPostingServices services = bill_posting_routes::bill_posting_services();
  bench::PostingRoute route;
  if (auto failed = route.start(*p.db, fmt::format("BENCH-{}-0", line_count), line_count)) {
    state.SkipWithError(failed->c_str());
    return;
  }
  bench::PairTimes pairs;
  int run = 0;
  for (auto _ : state) {
    const std::string number = fmt::format("BENCH-{}-{}", line_count, ++run);
    const Json body = bench::bench_bill(number, line_count);
    auto script = bench::recorded_postings(settings, {body}, services);
    if (!script) {
      state.SkipWithError(script.error().message.substr(0, 2000).c_str());
      return;
    }
    const std::string text = body.dump();
    auto posting = [&] { return bench::route_post_ok(*route.api.server, *p.db, "/post_bill", text); };
    auto replay = [&] { return bench::replay_posting(*p.db, *script); };
    // Each side's time ends with its answer; the removal after it is not
    // counted.
    auto removed = [&]() -> std::optional<std::string> {
      if (auto done = bench::bills_remove(settings, {number}); !done) return done.error().message;
      return std::nullopt;
    };
    if (auto failed = pairs.run_mirrored_pair(run, posting, replay, removed)) {
      state.SkipWithError(failed->c_str());
      return;
    }
  }
  pairs.report(state, "posting", "isql_replay");
  pairs.print_pairs(fmt::format("{}-line bill", line_count), "posting", "isql-fb replay",
                    line_count == 200 ? "ratio_median at most 0.8, ratio_max below 1.0" : "");
  state.counters["lines"] = line_count;
  state.counters["stored_items"] = bench::mature_shop_items;
  state.counters["stored_movements"] = bench::mature_shop_movements;
}

BENCHMARK(BM_PostBill)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
}  // namespace vontrel::accounting::bill_posting
