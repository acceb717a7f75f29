// A close-counter posting snapshot of 10,000 rows built by the center agent,
// against the sqlite3 shell running the very SELECTs the builder ran, with
// -json, on the same file. Goal: the snapshot takes at most 1.5 times the
// shell's time. A bill line carries some fifty columns (about 1 KB of JSON),
// so 10,000 lines alone would pass the 2,700,000-byte transfer limit: the
// rows are a session of 200 bills with four lines and a payment each, and
// the counter's 8,800 users.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "localdb/sqlite.hpp"
#include "platform/core/process.hpp"
#include "roraru_agent/posting_rows.hpp"
#include "roraru_agent/posting_snapshot.hpp"
#include "shared/json.hpp"

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using vontrel::Json;

// 200 bills, 800 lines, 200 payments and 8,800 users add up to the 10,000 rows; changing one count
// means adjusting another to keep that total.
constexpr int bench_bill_count = 200;
constexpr int bench_lines_per_bill = 4;
constexpr int bench_user_count = 8'800;

// A fmt template, so braces are only for the named arguments. Line numbers i start at 0 and
// integer division spreads them over the bills: 0 to 3 go to dockey 1, and 799 goes to 1 + 799 / 4
// = 200. Payments are copied from the bills, so they must come after them. The users already in
// the blank database are deleted first, which keeps the user count exact.
const char* session_sql =
    "INSERT INTO cb_hd (id, closed, opendatetime, closedatetime, docdate, postDocNo) VALUES "
    "(7, 1, '2024-05-01 08:15:00', '2024-05-01 22:00:00', '2024-05-01', '');"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {bills}) "
    "INSERT INTO sl_cs (dockey, docno, docdate, docamt, cancelled, usc_closeCb_hd_Id, usc_closed, usc_posted, code, "
    "companyname) SELECT i, printf('C1-%05d', i), '2024-05-01', 10 + i * 0.05, 0, 7, 1, 0, 'CASH', 'Kedai Runcit Aman' "
    "FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {lines} - 1) "
    "INSERT INTO sl_csdtl (dockey, itemcode, description, sqty, rate) "
    "SELECT 1 + i / {per_bill}, printf('ITEM%04d', i % 997), printf('Barang runcit nombor %d', i % 997), 1 + i % 3, "
    "1.5 + (i % 50) * 0.1 FROM n;"
    "INSERT INTO payment_received (sl_cs_dockey, docNo, amount) SELECT dockey, docno, docamt FROM sl_cs;"
    "DELETE FROM users;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {users}) "
    "INSERT INTO users (userId, name, useruuid) SELECT printf('U%05d', i), printf('Juruwang Kaunter %05d', i), printf('u-%08d', i) FROM n;";

// Made on first use and shared by both benchmarks, so they read the same file. The process id in
// the folder name keeps concurrent runs apart. A failure aborts, as there is no benchmark state
// here to report it to.
const fs::path& bench_database() {
  static const fs::path database = [] {
    const fs::path folder = fs::temp_directory_path() / fmt::format("vontrel-posting-bench-{}", ::getpid());
    fs::create_directories(folder);
    const fs::path file = folder / "vontrel-0001.sqlite";
    fs::copy_file(VONTREL_BLANK_DATABASE, file, fs::copy_options::overwrite_existing);
    auto db = vontrel::localdb::Connection::open(file.string());
    if (!db) std::abort();
    // The template is a plain pointer, not a compile-time constant, so fmt::runtime is required
    // and a misspelt argument name shows only when this runs.
    const std::string sql = fmt::format(fmt::runtime(session_sql), fmt::arg("bills", bench_bill_count),
                                        fmt::arg("lines", bench_bill_count * bench_lines_per_bill),
                                        fmt::arg("per_bill", bench_lines_per_bill),
                                        fmt::arg("users", bench_user_count));
    if (auto made = db->exec(sql); !made) {
      fmt::print(stderr, "bench database: {}\n", made.error().message);
      std::abort();
    }
    return file;
  }();
  return database;
}

// The key must stay the id of the cb_hd row in session_sql, which the bills also carry in
// usc_closeCb_hd_Id.
const Json& close_selection() {
  static const Json selection = Json::parse(R"({"kind":"close","key":"7"})");
  return selection;
}

// SQLite calls this as a traced statement starts, with the text to append to as context. The
// expanded SQL has the bound values in place, comes from SQLite's allocator and is null when it
// cannot be made; such a statement is left out.
int collect_statement(unsigned, void* context, void* statement, void*) {
  char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
  if (expanded) {
    *static_cast<std::string*>(context) += std::string(expanded) + ";\n";
    sqlite3_free(expanded);
  }
  return 0;
}

// The statements one snapshot runs, their parameters written in.
const std::string& snapshot_statements() {
  // Runs the builder once on a connection of its own, so tracing does not slow the timed one. A
  // statement run several times with different parameters is recorded each time, and the shell
  // repeats the same work.
  static const std::string statements = [] {
    std::string text;
    auto db = vontrel::localdb::Connection::open(bench_database().string());
    if (!db) std::abort();
    sqlite3_trace_v2(db->handle(), SQLITE_TRACE_STMT, collect_statement, &text);
    if (!vontrel::roraru_agent::build_posting_snapshot(*db, close_selection())) std::abort();
    // The callback holds a pointer to the local text, so tracing ends before that goes away.
    sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
    return text;
  }();
  return statements;
}

// The connection is opened before the loop, so opening is not timed here, whereas the shell's
// start and open are part of its time.
void BM_CloseCounterSnapshot(benchmark::State& state) {
  auto db = vontrel::localdb::Connection::open(bench_database().string());
  if (!db) {
    state.SkipWithError(db.error().message.c_str());
    return;
  }
  Json last;
  for (auto _ : state) {
    auto snapshot = vontrel::roraru_agent::build_posting_snapshot(*db, close_selection());
    if (!snapshot) {
      state.SkipWithError(snapshot.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(snapshot);
    // Keeps the latest snapshot so that counting rows and writing the JSON text happen after the
    // timing.
    last = std::move(*snapshot);
  }
  std::size_t rows = 0;
  for (const auto& [name, table] : last["tables"].items()) rows += table["rows"].size();
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["snapshot_bytes"] = static_cast<double>(vontrel::roraru_agent::compact_json_text(last).size());
}

void BM_SqliteShellJsonBaseline(benchmark::State& state) {
  // Fetched before the loop, so the traced build and the making of the database stay out of the
  // shell's time.
  const std::string& statements = snapshot_statements();
  std::size_t output_bytes = 0;
  for (auto _ : state) {
    // The output is piped back, so the time includes handing over the JSON. Errors are discarded,
    // which is why the failure message below is a fixed one.
    auto shell = vontrel::platform::start_process({"/usr/bin/sqlite3",
                                                   {"-json", bench_database().string()},
                                                   vontrel::platform::Stream::pipe,
                                                   vontrel::platform::Stream::pipe,
                                                   vontrel::platform::Stream::null});
    if (!shell) {
      state.SkipWithError(shell.error().message.c_str());
      break;
    }
    auto outcome = shell->finish(statements, std::chrono::steady_clock::now() + std::chrono::minutes(5));
    if (!outcome || outcome->exit_code != 0) {
      state.SkipWithError("the sqlite3 shell failed");
      break;
    }
    output_bytes = outcome->output.size();
  }
  state.counters["json_bytes"] = static_cast<double>(output_bytes);
}

}  // namespace

BENCHMARK(BM_CloseCounterSnapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteShellJsonBaseline)->Unit(benchmark::kMillisecond);
