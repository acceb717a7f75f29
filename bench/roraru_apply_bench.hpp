#pragma once
// What a counter waits for when the center sends a data set: from the
// received downsync element's text (checked, its payload written again a
// part at a time and hashed, its rows read one at a time) to the committed
// rows, the database open included, against the sqlite3 shell (its start
// and open included) running the same statements in one transaction on a
// copy of the same counter database. The two run in alternating pairs;
// "ratio_min", "ratio_median" and "ratio_max" are the apply's time over the
// shell's, "peak_mib" the apply's peak resident size above idle and
// "peak_over_payload" that over the payload text's size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "peak_memory.hpp"
#include "platform/core/process.hpp"
#include "records/json_answer.hpp"
#include "records/json_text.hpp"
#include "roraru_agent/agent_paths.hpp"
#include "roraru_agent/downsync.hpp"
#include "shared/json.hpp"
#include "shared/sha256.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::bench {

namespace fs = std::filesystem;

// The agent's home for the run: a folder of its own that HOME names, so the
// counter database path resolves inside it.
inline fs::path roraru_bench_home() {
  static const fs::path home = [] {
    fs::path folder = fs::temp_directory_path() / fmt::format("vontrel-roraru-bench-{}", ::getpid());
    fs::create_directories(folder / "lumacrest" / "vontrel7");
    ::setenv("HOME", folder.c_str(), 1);
    return folder;
  }();
  return home;
}

inline std::string sqlite_literal(const Json& value) {
  if (!value.is_string()) return value.dump();
  std::string text = "'";
  for (char c : value.get<std::string>()) text += c == '\'' ? std::string("''") : std::string(1, c);
  return text + "'";
}

// The stored rows are keyed 1..count; the center's copy drops the first
// twentieth and adds as many after the last, and the rest change.
inline int first_sent_key(int count) { return count / 20 + 1; }
inline int last_sent_key(int count) { return count + count / 20; }

// The shell's statements for a row given as a JSON object.
inline std::string sqlite_insert_sql(std::string_view table, const Json& row) {
  std::string columns;
  std::string values;
  for (const auto& [name, value] : row.items()) {
    columns += (columns.empty() ? "" : ", ") + fmt::format("\"{}\"", name);
    values += (values.empty() ? "" : ", ") + sqlite_literal(value);
  }
  return fmt::format("INSERT INTO \"{}\" ({}) VALUES ({});\n", table, columns, values);
}

inline std::string sqlite_update_sql(std::string_view table, std::string_view key, const Json& row) {
  std::string set_list;
  for (const auto& [name, value] : row.items()) {
    if (name == key) continue;
    set_list += (set_list.empty() ? "" : ", ") + fmt::format("\"{}\" = ", name) + sqlite_literal(value);
  }
  return fmt::format("UPDATE \"{}\" SET {} WHERE \"{}\" = '{}';\n", table, set_list, key, row[std::string(key)].dump());
}

// One size's fixture: the counter database holding the previous revision,
// the downsync element as received, and the shell's script.
struct ApplyFixture {
  fs::path stored_database;
  std::string received;
  std::size_t payload_bytes = 0;
  std::string shell_sql;
  std::string failure;
};

// The received element of a payload, with its true checksum.
inline std::string received_element(std::string_view dataset, const std::string& payload_text) {
  return fmt::format(R"({{"dataset":"{}","revision":2,"checksum":"{}","payload":{}}})", dataset,
                     shared::sha256_hex(payload_text), payload_text);
}

// The end of the shell's script: the revision's marker row, the commit.
inline std::string shell_marker_sql(std::string_view dataset) {
  return fmt::format("INSERT OR REPLACE INTO vontrel_roraru_applied (dataset, revision, checksum, applied_at) "
                     "VALUES ('{}', 2, 'x', '2026-01-01T00:00:00+00:00');COMMIT;\n",
                     dataset);
}

// Each size's fixture, made once for all its iterations.
template <class Make>
const ApplyFixture& fixture_of(int size, const Make& make) {
  static std::map<int, ApplyFixture> fixtures;
  auto found = fixtures.find(size);
  if (found == fixtures.end()) found = fixtures.emplace(size, make(size)).first;
  return found->second;
}

struct ApplyRun {
  double seconds = 0;
  std::string failure;
};

inline double apply_seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// From the received text to the committed rows, as the downsync does it:
// the text checked whole, the element read out, the payload kept as text.
inline ApplyRun apply_received(const std::string& received) {
  const auto started = std::chrono::steady_clock::now();
  if (auto checked = records::check_json_text(received); !checked) return {0, checked.error().text()};
  const auto pending = roraru_agent::pending_dataset(records::JsonPlace::of_checked(received));
  auto applied = roraru_agent::apply_roraru_dataset(pending.name, pending.revision, pending.checksum, pending.payload);
  if (!applied) return {0, applied.error().message};
  return {apply_seconds_since(started), {}};
}

inline ApplyRun shell_run(const fs::path& database, const std::string& sql) {
  const auto started = std::chrono::steady_clock::now();
  auto shell = platform::start_process({"/usr/bin/sqlite3",
                                        {database.string()},
                                        platform::Stream::pipe,
                                        platform::Stream::null,
                                        platform::Stream::pipe});
  if (!shell) return {0, shell.error().message};
  auto outcome = shell->finish(sql, std::chrono::steady_clock::now() + std::chrono::minutes(10));
  if (!outcome) return {0, "the sqlite3 shell did not finish"};
  if (outcome->exit_code != 0) return {0, fmt::format("the sqlite3 shell failed: {}", outcome->errors)};
  return {apply_seconds_since(started), {}};
}

// Runs the benchmark's iterations as pairs of the apply and the shell, each
// on a fresh copy of the stored counter database, and reports the counters.
inline void run_apply_pairs(benchmark::State& state, const ApplyFixture& fixture, double rows) {
  if (!fixture.failure.empty()) {
    state.SkipWithError(fixture.failure.c_str());
    return;
  }
  std::vector<double> ratios;
  std::vector<double> apply_times;
  std::vector<double> shell_times;
  double peak_over_payload = 0;
  double peak_bytes_most = 0;
  int pair = 0;
  for (auto _ : state) {
    ApplyRun apply;
    ApplyRun shell;
    // Alternate which of the two goes first, so neither always finds the
    // other's pages in the cache.
    for (int turn = 0; turn < 2; ++turn) {
      const fs::path database = *roraru_agent::counter_db_path();
      fs::copy_file(fixture.stored_database, database, fs::copy_options::overwrite_existing);
      if ((turn == 0) == (pair % 2 == 0)) {
        // Memory the fixtures and earlier runs freed goes back first, so the
        // apply's own allocations show in the resident size.
        ::malloc_trim(0);
        const std::int64_t idle_kib = status_kib("VmRSS:");
        if (!peak_reset()) apply.failure = "cannot reset the peak resident size";
        if (apply.failure.empty()) apply = apply_received(fixture.received);
        const double peak_bytes = static_cast<double>(status_kib("VmHWM:") - idle_kib) * 1024.0;
        peak_bytes_most = std::max(peak_bytes_most, peak_bytes);
        peak_over_payload = std::max(peak_over_payload, peak_bytes / static_cast<double>(fixture.payload_bytes));
      } else {
        shell = shell_run(database, fixture.shell_sql);
      }
    }
    if (!apply.failure.empty() || !shell.failure.empty()) {
      state.SkipWithError((apply.failure.empty() ? shell.failure : apply.failure).c_str());
      return;
    }
    ++pair;
    apply_times.push_back(apply.seconds);
    shell_times.push_back(shell.seconds);
    ratios.push_back(apply.seconds / shell.seconds);
  }
  const auto median = [](std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
  };
  state.counters["rows"] = rows;
  state.counters["payload_mib"] = static_cast<double>(fixture.payload_bytes) / (1 << 20);
  state.counters["apply_ms"] = median(apply_times) * 1000;
  state.counters["shell_ms"] = median(shell_times) * 1000;
  state.counters["ratio_min"] = *std::ranges::min_element(ratios);
  state.counters["ratio_median"] = median(ratios);
  state.counters["ratio_max"] = *std::ranges::max_element(ratios);
  state.counters["peak_over_payload"] = peak_over_payload;
  state.counters["peak_mib"] = peak_bytes_most / (1 << 20);
}

}  // namespace vontrel::bench
