// Memory that comes back: 20 whole product lists of 20,000 items in a row
// through the stock item routes of a child process, whose resident size is
// read after the first answer and after the last ("last_over_first", the
// target at most 1.5). One server per allocator setup: "program" (the
// program's own: a bounded arena count), "default" (the C library's
// defaults: an arena per thread of the blocking pool) and "trim" (the
// defaults, and every arena's free memory handed back after each list).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>

#include "list_server.hpp"
#include "product_list_fill.hpp"

namespace {

using namespace vontrel;

constexpr int items = 20000;
constexpr int lists = 20;
constexpr std::array<const char*, 3> modes = {"program", "default", "trim"};

void BM_ProductListMemoryComesBack(benchmark::State& state) {
  const char* mode = modes[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(mode);
  bench::BenchDatabase& made = bench::product_list_database(items);
  if (!made.db) return state.SkipWithError(made.failure.c_str());
  std::string failure;
  auto server = bench::ListServer::start(mode, failure);
  if (!server) return state.SkipWithError(failure.c_str());
  const std::int64_t idle = server->status_kib("VmRSS:");
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t most = 0;
  double seconds = 0;
  for (auto _ : state) {
    for (int i = 0; i < lists; ++i) {
      const auto started = std::chrono::steady_clock::now();
      auto size = server->list(*made.db);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (!size) return state.SkipWithError(size.error().c_str());
      last = server->status_kib("VmRSS:");
      if (i == 0) first = last;
      most = std::max(most, last);
    }
  }
  state.counters["idle_mib"] = static_cast<double>(idle) / 1024;
  state.counters["first_mib"] = static_cast<double>(first) / 1024;
  state.counters["last_mib"] = static_cast<double>(last) / 1024;
  state.counters["most_mib"] = static_cast<double>(most) / 1024;
  state.counters["last_over_first"] = static_cast<double>(last) / static_cast<double>(first);
  state.counters["list_s_mean"] = seconds / lists;
}

BENCHMARK(BM_ProductListMemoryComesBack)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return vontrel::bench::list_server_or_benchmarks_main(argc, argv); }
