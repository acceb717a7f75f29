// What a counter waits for when the center sends its users: from the
// received downsync element's text (checked, its payload written again a
// part at a time and hashed, its rows read one at a time) to the committed
// rows, the database open included,
// against the sqlite3 shell (its start and open included) running the same
// statements in one transaction. Both start from a copy of one counter
// database that already holds the previous revision of the users: of 12,500,
// 50,000 and 100,000 users, one in twenty is new, one in twenty of the
// stored ones is gone, and the rest change. The two run in alternating
// pairs; "ratio_min", "ratio_median" and "ratio_max" are the apply's time
// over the shell's, "peak_over_payload" the apply's peak resident size above
// idle over the payload text's size. Goal: ratio_median at most 2 and
// peak_over_payload at most 3.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "localdb/backup_archive.hpp"
#include "localdb/sqlite.hpp"
#include "peak_memory.hpp"
#include "platform/core/process.hpp"
#include "records/json_text.hpp"
#include "roraru_agent/agent_paths.hpp"
#include "roraru_agent/downsync.hpp"
#include "shared/json.hpp"

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using vontrel::Json;

constexpr int pairs_per_size = 5;

fs::path bench_home() {
  static const fs::path home = [] {
    fs::path folder = fs::temp_directory_path() / fmt::format("vontrel-roraru-bench-{}", ::getpid());
    fs::create_directories(folder / "lumacrest" / "vontrel7");
    ::setenv("HOME", folder.c_str(), 1);
    return folder;
  }();
  return home;
}

// The stored users are 1..count; the center's copy drops the first twentieth
// and adds as many after the last.
int first_sent(int count) { return count / 20 + 1; }
int last_sent(int count) { return count + count / 20; }

Json bench_user(int id, std::string_view remark) {
  Json user = Json::object();
  user["id"] = id;
  user["userId"] = fmt::format("USER{:06}", id);
  user["name"] = fmt::format("Juruwang Kaunter Nombor {:06} Cawangan Utama", id);
  user["pw"] = fmt::format("{:064x}", static_cast<unsigned long long>(id) * 2654435761ULL);
  user["jobtitle"] = "Juruwang";
  user["mobile"] = fmt::format("012-{:07}", id);
  user["remark"] = remark;
  user["useruuid"] = fmt::format("u-{:08}", id);
  user["theme"] = "";
  user["isPromoter"] = 0;
  user["isCashier"] = 1;
  user["darkmode"] = 1;
  user["language"] = "ms";
  user["userRightGroup"] = "";
  return user;
}

std::string sql_literal(const Json& value) {
  if (!value.is_string()) return value.dump();
  std::string text = "'";
  for (char c : value.get<std::string>()) text += c == '\'' ? std::string("''") : std::string(1, c);
  return text + "'";
}

// One size's fixture: the counter database holding the previous revision,
// the downsync element as received, and the shell's script.
struct SizeFixture {
  fs::path stored_database;
  std::string received;
  std::size_t payload_bytes = 0;
  std::string shell_sql;
  std::string failure;
};

SizeFixture make_fixture(int count) {
  SizeFixture fixture;
  fixture.stored_database = bench_home() / fmt::format("stored-{}.sqlite", count);
  fs::copy_file(VONTREL_BLANK_DATABASE, fixture.stored_database, fs::copy_options::overwrite_existing);
  {
    auto db = vontrel::localdb::Connection::open(fixture.stored_database.string());
    if (!db) {
      fixture.failure = db.error().message;
      return fixture;
    }
    std::string seed = "BEGIN;DELETE FROM users;DELETE FROM user_right;DELETE FROM setting_user_right;";
    for (int id = 1; id <= count; ++id) {
      const Json user = bench_user(id, "syif pagi");
      std::string columns;
      std::string values;
      for (const auto& [name, value] : user.items()) {
        columns += (columns.empty() ? "" : ",") + name;
        values += (values.empty() ? "" : ",") + sql_literal(value);
      }
      seed += fmt::format("INSERT INTO users ({}) VALUES ({});", columns, values);
    }
    seed += "COMMIT;";
    if (auto seeded = db->exec(seed); !seeded) {
      fixture.failure = seeded.error().message;
      return fixture;
    }
  }

  Json users = Json::array();
  for (int id = first_sent(count); id <= last_sent(count); ++id) users.push_back(bench_user(id, "syif pagi dan petang"));
  Json payload = Json::object();
  payload["tables"] = Json::object();
  payload["tables"]["users"] = std::move(users);
  payload["tables"]["user_right"] = Json::array();
  payload["tables"]["setting_user_right"] = Json::array();
  const std::string payload_text = vontrel::roraru_agent::roraru_payload_text(payload);
  fixture.payload_bytes = payload_text.size();
  fixture.received = fmt::format(R"({{"dataset":"users","revision":2,"checksum":"{}","payload":{}}})",
                                 vontrel::localdb::sha256_hex(payload_text), payload_text);

  // The rows written the plain way: an update by key for every sent user,
  // an insert for each new one, a delete by key for each gone one, the
  // revision.
  std::string sql =
      "BEGIN IMMEDIATE;"
      "DELETE FROM user_Right_Group;DELETE FROM user_right_group_list;\n";
  for (const Json& user : payload["tables"]["users"]) {
    std::string set_list;
    std::string columns;
    std::string values;
    for (const auto& [name, value] : user.items()) {
      columns += (columns.empty() ? "" : ", ") + fmt::format("\"{}\"", name);
      values += (values.empty() ? "" : ", ") + sql_literal(value);
      if (name != "id") set_list += (set_list.empty() ? "" : ", ") + fmt::format("\"{}\" = ", name) + sql_literal(value);
    }
    const int id = user["id"].get<int>();
    sql += fmt::format("UPDATE \"users\" SET {} WHERE \"id\" = '{}';\n", set_list, id);
    if (id > count) sql += fmt::format("INSERT INTO \"users\" ({}) VALUES ({});\n", columns, values);
  }
  for (int id = 1; id < first_sent(count); ++id) {
    sql += fmt::format("DELETE FROM \"users\" WHERE \"id\" = {};\n", id);
  }
  fixture.shell_sql = sql +
                      "INSERT OR REPLACE INTO vontrel_roraru_applied (dataset, revision, checksum, applied_at) "
                      "VALUES ('users', 2, 'x', '2026-01-01T00:00:00+00:00');COMMIT;\n";
  return fixture;
}

const SizeFixture& fixture_of(int count) {
  static std::map<int, SizeFixture> fixtures;
  auto found = fixtures.find(count);
  if (found == fixtures.end()) found = fixtures.emplace(count, make_fixture(count)).first;
  return found->second;
}

fs::path fresh_counter_db(const SizeFixture& fixture) {
  const fs::path target = *vontrel::roraru_agent::counter_db_path();
  fs::copy_file(fixture.stored_database, target, fs::copy_options::overwrite_existing);
  return target;
}

double seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

struct Run {
  double seconds = 0;
  std::string failure;
};

// From the received text to the committed rows, as the downsync does it:
// the text checked whole, the element read out, the payload kept as text.
Run apply_received(const std::string& received) {
  const auto started = std::chrono::steady_clock::now();
  if (auto checked = vontrel::records::check_json_text(received); !checked) return {0, checked.error().text()};
  const auto element = vontrel::roraru_agent::outline_checked_json(received, 1);
  const auto pending = vontrel::roraru_agent::pending_dataset(element);
  auto applied = vontrel::roraru_agent::apply_roraru_dataset_text(pending.name, pending.revision, pending.checksum,
                                                                  pending.payload);
  if (!applied) return {0, applied.error().message};
  return {seconds_since(started), {}};
}

Run shell_run(const fs::path& database, const std::string& sql) {
  const auto started = std::chrono::steady_clock::now();
  auto shell = vontrel::platform::start_process({"/usr/bin/sqlite3", {database.string()},
                                                 vontrel::platform::Stream::pipe, vontrel::platform::Stream::null,
                                                 vontrel::platform::Stream::pipe});
  if (!shell) return {0, shell.error().message};
  auto outcome = shell->finish(sql, std::chrono::steady_clock::now() + std::chrono::minutes(10));
  if (!outcome) return {0, "the sqlite3 shell did not finish"};
  if (outcome->exit_code != 0) return {0, fmt::format("the sqlite3 shell failed: {}", outcome->errors)};
  return {seconds_since(started), {}};
}

void BM_UsersApplyOverShell(benchmark::State& state) {
  bench_home();
  const int count = static_cast<int>(state.range(0));
  const SizeFixture& fixture = fixture_of(count);
  if (!fixture.failure.empty()) {
    state.SkipWithError(fixture.failure.c_str());
    return;
  }
  std::vector<double> ratios;
  std::vector<double> apply_seconds;
  std::vector<double> shell_seconds;
  double peak_over_payload = 0;
  int pair = 0;
  for (auto _ : state) {
    Run apply;
    Run shell;
    // Alternate which of the two goes first, so neither always finds the
    // other's pages in the cache.
    for (int turn = 0; turn < 2; ++turn) {
      const fs::path database = fresh_counter_db(fixture);
      if ((turn == 0) == (pair % 2 == 0)) {
        // Memory the fixtures and earlier runs freed goes back first, so the
        // apply's own allocations show in the resident size.
        ::malloc_trim(0);
        const std::int64_t idle_kib = vontrel::bench::status_kib("VmRSS:");
        if (!vontrel::bench::peak_reset()) apply.failure = "cannot reset the peak resident size";
        if (apply.failure.empty()) apply = apply_received(fixture.received);
        const double peak_bytes = static_cast<double>(vontrel::bench::status_kib("VmHWM:") - idle_kib) * 1024.0;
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
    apply_seconds.push_back(apply.seconds);
    shell_seconds.push_back(shell.seconds);
    ratios.push_back(apply.seconds / shell.seconds);
  }
  const auto median = [](std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
  };
  state.counters["rows"] = count;
  state.counters["payload_mib"] = static_cast<double>(fixture.payload_bytes) / (1 << 20);
  state.counters["apply_ms"] = median(apply_seconds) * 1000;
  state.counters["shell_ms"] = median(shell_seconds) * 1000;
  state.counters["ratio_min"] = *std::ranges::min_element(ratios);
  state.counters["ratio_median"] = median(ratios);
  state.counters["ratio_max"] = *std::ranges::max_element(ratios);
  state.counters["peak_over_payload"] = peak_over_payload;
}

BENCHMARK(BM_UsersApplyOverShell)
    ->Arg(12'500)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Iterations(pairs_per_size)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
