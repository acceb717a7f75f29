// The whole product list of 5,000, 20,000 and 50,000 items (3 units and 2
// barcodes each) as a user waits for it: a POST /product_list to the stock
// item routes served by a child process set up as the program is, timed
// from the request to the last byte of the answer with the connect
// included, the answer counted and let go (product_list_client.hpp),
// against isql-fb running the list's SELECTs on the same database as a
// user would run it: its start and connect included, its output written
// to /dev/null (read through a pipe into a string, its hundreds of
// megabytes of padded columns would time the reader).
// Pairs run alternately, each side first in turn; "ratio_*" is the list's
// time over isql's. "peak_over_answer" is the server's peak resident size
// above its idle size over the answer's size; "server_cpu_s_median" the
// server's processor time for one list. The goals are printed beside the
// figures ("*_goal"), so a change that costs the list shows at once: at
// 50,000 items a median ratio of at most 0.8 and a worst pair below 1.0, on
// a machine under load; a peak of at most 1.5 times the answer at every
// size.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "accounting/stock_items/product_change_list.hpp"
#include "list_server.hpp"
#include "product_list_client.hpp"
#include "product_list_fill.hpp"

namespace vontrel::accounting::stock_items {
namespace {

// The list's statements as one isql script.
std::string list_script() {
  std::string script = "SET LIST OFF;\n";
  for (const std::string& select : product_list_selects()) script += select + ";\n";
  return script;
}

double seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The goals, beside the figures they bound.
constexpr int ratio_goal_items = 50000;
constexpr double ratio_median_goal = 0.8;  // at most
constexpr double ratio_max_goal = 1.0;     // below
constexpr double peak_over_answer_goal = 1.5;

// The figures of all pairs of one size.
struct ListFigures {
  std::vector<double> ratios;
  std::vector<double> list_times;
  std::vector<double> isql_times;
  std::vector<double> server_cpu;
  double peak_above_idle_kib = 0;
  double peak_kib = 0;
  std::size_t answer = 0;
};

// One list from the server, timed from the request to the last byte of the
// answer, its processor time and peak kept in `figures`: the seconds, or
// the reason to stop.
std::expected<double, std::string> list_seconds(const bench::ListServer& server,
                                                const testing::FirebirdTestDatabase& db, ListFigures& figures) {
  const std::int64_t idle = server.status_kib("VmRSS:");
  const double cpu_before = server.cpu_seconds();
  if (!server.peak_reset()) return std::unexpected("cannot reset the server's peak resident size");
  const auto started = std::chrono::steady_clock::now();
  auto answer = bench::http_send_counted(server.request(db, "/product_list", "{}"));
  const double seconds = seconds_since(started);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 200) return std::unexpected(fmt::format("{}: {}", answer->status, answer->start));
  figures.server_cpu.push_back(server.cpu_seconds() - cpu_before);
  figures.answer = answer->bytes;
  const std::int64_t peak = server.status_kib("VmHWM:");
  figures.peak_above_idle_kib = std::max(figures.peak_above_idle_kib, static_cast<double>(peak - idle));
  figures.peak_kib = std::max(figures.peak_kib, static_cast<double>(peak));
  return seconds;
}

// isql-fb running the list's statements with its output discarded: the
// seconds, or the reason to stop.
std::expected<double, std::string> isql_seconds(const testing::FirebirdTestDatabase& db, const std::string& script) {
  const auto started = std::chrono::steady_clock::now();
  if (auto ran = db.run_isql(script, testing::FirebirdTestDatabase::IsqlOutput::discarded); !ran) {
    return std::unexpected(ran.error().message);
  }
  return seconds_since(started);
}

// `pairs` pairs of the list and isql-fb, each side first in turn; the
// reason to stop, if any.
std::optional<std::string> list_pairs(const bench::ListServer& server, const testing::FirebirdTestDatabase& db,
                                      const std::string& script, int pairs, ListFigures& figures) {
  for (int pair = 0; pair < pairs; ++pair) {
    double list_s = 0;
    double isql_s = 0;
    for (int side = 0; side < 2; ++side) {
      const bool list_turn = (side == 0) == (pair % 2 == 0);
      auto seconds = list_turn ? list_seconds(server, db, figures) : isql_seconds(db, script);
      if (!seconds) return seconds.error();
      (list_turn ? list_s : isql_s) = *seconds;
    }
    figures.list_times.push_back(list_s);
    figures.isql_times.push_back(isql_s);
    figures.ratios.push_back(list_s / isql_s);
  }
  return std::nullopt;
}

void list_counters(benchmark::State& state, const ListFigures& figures, int items) {
  state.counters["items"] = items;
  state.counters["pairs"] = static_cast<double>(figures.ratios.size());
  state.counters["ratio_min"] = *std::min_element(figures.ratios.begin(), figures.ratios.end());
  state.counters["ratio_median"] = median(figures.ratios);
  state.counters["ratio_max"] = *std::max_element(figures.ratios.begin(), figures.ratios.end());
  state.counters["list_s_median"] = median(figures.list_times);
  state.counters["isql_s_median"] = median(figures.isql_times);
  state.counters["server_cpu_s_median"] = median(figures.server_cpu);
  state.counters["answer_mib"] = static_cast<double>(figures.answer) / (1 << 20);
  state.counters["peak_mib"] = figures.peak_kib / 1024;
  state.counters["peak_above_idle_mib"] = figures.peak_above_idle_kib / 1024;
  state.counters["peak_over_answer"] =
      figures.answer == 0 ? 0 : figures.peak_above_idle_kib * 1024 / static_cast<double>(figures.answer);
  state.counters["peak_over_answer_goal"] = peak_over_answer_goal;
  if (items >= ratio_goal_items) {
    state.counters["ratio_median_goal"] = ratio_median_goal;
    state.counters["ratio_max_goal"] = ratio_max_goal;
  }
}

void BM_ProductListOverHttp(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  const int pairs = static_cast<int>(state.range(1));
  bench::BenchDatabase& made = bench::product_list_database(items);
  if (!made.db) {
    state.SkipWithError(made.failure.c_str());
    return;
  }
  std::string failure;
  auto server = bench::ListServer::start("program", failure);
  if (!server) {
    state.SkipWithError(failure.c_str());
    return;
  }
  const std::string script = list_script();
  ListFigures figures;
  for (auto _ : state) {
    if (auto stopped = list_pairs(*server, *made.db, script, pairs, figures)) {
      return state.SkipWithError(stopped->c_str());
    }
  }
  list_counters(state, figures, items);
}

BENCHMARK(BM_ProductListOverHttp)
    ->Args({5000, 7})
    ->Args({20000, 5})
    ->Args({50000, 3})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vontrel::accounting::stock_items

int main(int argc, char** argv) { return vontrel::bench::list_server_or_benchmarks_main(argc, argv); }
