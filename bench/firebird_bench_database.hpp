#pragma once
// A fresh accounting database on the test Firebird server for one
// benchmark program, or the reason there is none (reported as the
// benchmark's error).
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "firebird/firebird_test_database.hpp"

namespace vontrel::bench {

struct BenchDatabase {
  std::optional<testing::FirebirdTestDatabase> db;
  std::string failure;
};

inline BenchDatabase bench_database(const std::vector<std::string>& fixtures) {
  BenchDatabase made;
  if (!testing::firebird_test_server_reachable()) {
    made.failure = testing::firebird_unreachable_message();
    return made;
  }
  auto db = testing::FirebirdTestDatabase::create(fixtures);
  if (!db) {
    made.failure = db.error().message;
    return made;
  }
  made.db.emplace(std::move(*db));
  return made;
}

// The database with `script` run into it through isql-fb after the fixtures.
inline BenchDatabase bench_database_filled(const std::vector<std::string>& fixtures, const std::string& script) {
  BenchDatabase made = bench_database(fixtures);
  if (!made.db) return made;
  if (auto filled = made.db->run_isql(script); !filled) {
    made.failure = filled.error().message;
    made.db.reset();
  }
  return made;
}

// Times `run` once per iteration on the benchmark's database; `run` answers
// the reason to stop, if any. The mean seconds of one run, or 0 when the
// benchmark was skipped with the reason.
template <class Run>
double seconds_per_run(benchmark::State& state, BenchDatabase& made, Run run) {
  if (!made.db) {
    state.SkipWithError(made.failure.c_str());
    return 0;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    if (std::optional<std::string> stop = run(*made.db)) {
      state.SkipWithError(stop->c_str());
      return 0;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  return seconds / static_cast<double>(state.iterations());
}

// Runs `script` through isql-fb once per iteration; the mean seconds of one
// run, or 0 when the benchmark was skipped with the reason.
inline double isql_seconds_per_run(benchmark::State& state, BenchDatabase& made, const std::string& script) {
  return seconds_per_run(state, made, [&](testing::FirebirdTestDatabase& db) -> std::optional<std::string> {
    if (auto ran = db.run_isql(script); !ran) return ran.error().message;
    return std::nullopt;
  });
}

}  // namespace vontrel::bench
