// A posting batch as the counter posts it: the front end opens a batch and
// posts its bills of 10 lines one after another through POST /post_bill,
// each request naming the batch, so that all of them share the batch's one
// accounting connection. Timed from the first request to the last byte of
// the last answer (the batch's connect, caches, sequences, writers and
// read-backs included), for batches of 10, 40 and 160 bills on a database
// of a mature shop: 50,000 items and 200,000 stock movements. The baseline
// is one isql-fb run (its own connect included) replaying the very
// statements that posting the same bills on one connection sent, recorded
// beforehand. Between runs the bills' rows are removed, so every run writes
// the same bills. The two run in alternating pairs; "ratio_min",
// "ratio_median" and "ratio_max" are the pairs' batch time over the
// replay's.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_route_bench.hpp"
#include "posting_replay.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

constexpr int line_count = 10;

// The bills of one run, each with the text posted for it.
struct RunBills {
  std::vector<Json> bills;
  std::vector<std::string> texts;
};

RunBills run_bills(int bill_count, int run) {
  RunBills made;
  for (int i = 0; i < bill_count; ++i) {
    made.bills.push_back(bench::bench_bill(fmt::format("B{}-{}-{:03}", bill_count, run, i), line_count));
    made.texts.push_back(made.bills.back().dump());
  }
  return made;
}

// One pair of run `run`: the batch posted over the route against the replay
// of its recorded statements, the bills' rows removed after each side; the
// reason to stop, if any.
std::optional<std::string> batch_pair(bench::PostingRoute& route, testing::FirebirdTestDatabase& db,
                                      const BillPostingServices& services, int bill_count, int run,
                                      bench::PairTimes& pairs) {
  const AccountingDbSettings settings = db.settings();
  const RunBills made = run_bills(bill_count, run);
  auto script = bench::recorded_postings(settings, made.bills, services);
  if (!script) return script.error().message.substr(0, 2000);
  const std::string batch_id = fmt::format("BENCH-BATCH-{}-{}", bill_count, run);
  const bench::ExtraHeaders batch_header{{"x-vontrel-post-batch", batch_id}};
  // The batch taken out of the registry lives on here, so that its
  // connection closes after the clock stops, as the program closes it on
  // a task of its own.
  std::shared_ptr<PostingBatch> closed;
  auto posting = [&]() -> std::optional<std::string> {
    route.batches.open(batch_id);
    for (const std::string& text : made.texts) {
      auto failed = bench::route_post_ok(*route.api.server, db, "/post_bill", text, batch_header);
      if (failed) return failed;
    }
    closed = route.batches.close(batch_id);
    return std::nullopt;
  };
  auto replay = [&] { return bench::replay_posting(db, *script); };
  // Each side's time ends with its last answer; the removal after it is
  // not counted.
  auto removed = [&]() -> std::optional<std::string> {
    closed.reset();
    if (auto done = bench::bills_remove(settings, bench::bill_numbers(made.bills)); !done) return done.error().message;
    return std::nullopt;
  };
  return pairs.run_pair(run, posting, replay, removed);
}

void BM_PostBatchOfBills(benchmark::State& state) {
  const int bill_count = static_cast<int>(state.range(0));
  bench::BenchDatabase& p = bench::posting_peer();
  if (!p.db) {
    state.SkipWithError(p.failure.c_str());
    return;
  }
  const BillPostingServices services = bill_posting_routes::bill_posting_services();
  bench::PostingRoute route;
  if (auto failed = route.start(*p.db, fmt::format("WARM-{}", bill_count), line_count)) {
    state.SkipWithError(failed->c_str());
    return;
  }
  bench::PairTimes pairs;
  int run = 0;
  for (auto _ : state) {
    if (auto failed = batch_pair(route, *p.db, services, bill_count, ++run, pairs)) {
      state.SkipWithError(failed->c_str());
      return;
    }
  }
  pairs.report(state, "batch", "isql_replay");
  state.counters["bills"] = bill_count;
  state.counters["lines"] = line_count;
  state.counters["stored_items"] = bench::mature_shop_items;
  state.counters["stored_movements"] = bench::mature_shop_movements;
}

BENCHMARK(BM_PostBatchOfBills)->Arg(10)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace vontrel::accounting::bill_posting
