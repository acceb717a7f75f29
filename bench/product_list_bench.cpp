// The whole product list of 5,000, 20,000 and 50,000 items (3 units and 2
// barcodes each) as a user waits for it: a POST /product_list to the stock
// item routes served by a child process set up as the program is, timed
// from the request to the last byte of the answer with the connect
// included, against isql-fb running the list's SELECTs on the same
// database as a user would run it: its start and connect included, its
// output written to /dev/null (read through a pipe into a string, its
// hundreds of megabytes of padded columns would time the reader).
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
#include <optional>
#include <string>
#include <vector>

#include "accounting/stock_items/product_change_list.hpp"
#include "list_server.hpp"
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
  std::vector<double> ratios;
  std::vector<double> list_times;
  std::vector<double> isql_times;
  std::vector<double> server_cpu;
  double peak_above_idle_kib = 0;
  double peak_kib = 0;
  std::size_t answer = 0;
  for (auto _ : state) {
    for (int pair = 0; pair < pairs; ++pair) {
      double list_seconds = 0;
      double isql_seconds = 0;
      for (int side = 0; side < 2; ++side) {
        const bool list_turn = (side == 0) == (pair % 2 == 0);
        if (list_turn) {
          const std::int64_t idle = server->status_kib("VmRSS:");
          const double cpu_before = server->cpu_seconds();
          if (!server->peak_reset()) return state.SkipWithError("cannot reset the server's peak resident size");
          const auto started = std::chrono::steady_clock::now();
          auto size = server->list(*made.db);
          list_seconds = seconds_since(started);
          if (!size) return state.SkipWithError(size.error().c_str());
          server_cpu.push_back(server->cpu_seconds() - cpu_before);
          answer = *size;
          const std::int64_t peak = server->status_kib("VmHWM:");
          peak_above_idle_kib = std::max(peak_above_idle_kib, static_cast<double>(peak - idle));
          peak_kib = std::max(peak_kib, static_cast<double>(peak));
        } else {
          const auto started = std::chrono::steady_clock::now();
          if (auto ran = made.db->run_isql(script, testing::FirebirdTestDatabase::IsqlOutput::discarded); !ran) {
            return state.SkipWithError(ran.error().message.c_str());
          }
          isql_seconds = seconds_since(started);
        }
      }
      list_times.push_back(list_seconds);
      isql_times.push_back(isql_seconds);
      ratios.push_back(list_seconds / isql_seconds);
    }
  }
  state.counters["items"] = items;
  state.counters["pairs"] = static_cast<double>(ratios.size());
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_median"] = median(ratios);
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["list_s_median"] = median(list_times);
  state.counters["isql_s_median"] = median(isql_times);
  state.counters["server_cpu_s_median"] = median(server_cpu);
  state.counters["answer_mib"] = static_cast<double>(answer) / (1 << 20);
  state.counters["peak_mib"] = peak_kib / 1024;
  state.counters["peak_above_idle_mib"] = peak_above_idle_kib / 1024;
  state.counters["peak_over_answer"] = answer == 0 ? 0 : peak_above_idle_kib * 1024 / static_cast<double>(answer);
  state.counters["peak_over_answer_goal"] = peak_over_answer_goal;
  if (items >= ratio_goal_items) {
    state.counters["ratio_median_goal"] = ratio_median_goal;
    state.counters["ratio_max_goal"] = ratio_max_goal;
  }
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
