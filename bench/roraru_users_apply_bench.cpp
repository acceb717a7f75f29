// Applying a users payload of about 5,000,000 bytes to a counter database
// built from the template, against the sqlite3 shell running the same
// UPDATE and INSERT statements in one transaction on a copy of the same
// file. Goal: the apply takes at most twice the shell's time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "platform/core/process.hpp"
#include "roraru_agent/agent_paths.hpp"
#include "roraru_agent/downsync.hpp"
#include "roraru_agent/users_dataset.hpp"
#include "shared/json.hpp"

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using vontrel::Json;

constexpr int bench_user_count = 14'300;  // about 5,000,000 bytes of payload text

fs::path bench_home() {
  static const fs::path home = [] {
    fs::path folder = fs::temp_directory_path() / fmt::format("vontrel-roraru-bench-{}", ::getpid());
    fs::create_directories(folder / "lumacrest" / "vontrel7");
    ::setenv("HOME", folder.c_str(), 1);
    return folder;
  }();
  return home;
}

fs::path fresh_counter_db() {
  const fs::path target = *vontrel::roraru_agent::counter_db_path();
  fs::copy_file(VONTREL_BLANK_DATABASE, target, fs::copy_options::overwrite_existing);
  return target;
}

Json bench_user(int id) {
  Json user = Json::object();
  user["id"] = id;
  user["userId"] = fmt::format("USER{:05}", id);
  user["name"] = fmt::format("Juruwang Kaunter Nombor {:05} Cawangan Utama", id);
  user["pw"] = fmt::format("{:064x}", static_cast<unsigned long long>(id) * 2654435761ULL);
  user["jobtitle"] = "Juruwang";
  user["mobile"] = fmt::format("012-{:07}", id);
  user["remark"] = "syif pagi dan petang";
  user["useruuid"] = fmt::format("u-{:08}", id);
  user["theme"] = "";
  user["isPromoter"] = 0;
  user["isCashier"] = 1;
  user["darkmode"] = 1;
  user["language"] = "ms";
  user["userRightGroup"] = "";
  return user;
}

const Json& bench_payload() {
  static const Json payload = [] {
    Json tables = Json::object();
    tables["users"] = Json::array();
    for (int id = 1; id <= bench_user_count; ++id) tables["users"].push_back(bench_user(id));
    tables["user_right"] = Json::array();
    tables["setting_user_right"] = Json::array();
    Json body = Json::object();
    body["tables"] = std::move(tables);
    return body;
  }();
  return payload;
}

std::string sql_literal(const Json& value) {
  if (value.is_string()) {
    std::string text = "'";
    for (char c : value.get<std::string>()) text += c == '\'' ? std::string("''") : std::string(1, c);
    return text + "'";
  }
  return value.dump();
}

// What the apply does for each user: the update by id, then the insert of a
// user the template does not hold.
const std::string& baseline_sql() {
  static const std::string sql = [] {
    std::string text = "BEGIN IMMEDIATE;\n";
    for (const Json& user : bench_payload()["tables"]["users"]) {
      std::string set_list;
      std::string columns;
      std::string values;
      for (const auto& [name, value] : user.items()) {
        columns += (columns.empty() ? "" : ", ") + name;
        values += (values.empty() ? "" : ", ") + sql_literal(value);
        if (name != "id") set_list += (set_list.empty() ? "" : ", ") + name + " = " + sql_literal(value);
      }
      text += fmt::format("UPDATE users SET {} WHERE id = '{}';\n", set_list, user["id"].get<int>());
      if (user["id"].get<int>() > 2) text += fmt::format("INSERT INTO users ({}) VALUES ({});\n", columns, values);
    }
    return text + "DELETE FROM user_right; COMMIT;\n";
  }();
  return sql;
}

void BM_ApplyUsersPayload(benchmark::State& state) {
  bench_home();
  const Json& payload = bench_payload();
  std::int64_t revision = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fresh_counter_db();
    state.ResumeTiming();
    auto applied = vontrel::roraru_agent::apply_users_dataset(payload, ++revision, "bench");
    if (!applied) state.SkipWithError(applied.error().message.c_str());
  }
  state.counters["payload_bytes"] = static_cast<double>(vontrel::roraru_agent::roraru_payload_text(payload).size());
}

void BM_SqliteShellBaseline(benchmark::State& state) {
  bench_home();
  const std::string& sql = baseline_sql();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path copy = fresh_counter_db();
    state.ResumeTiming();
    auto shell = vontrel::platform::start_process(
        {"/usr/bin/sqlite3", {copy.string()}, vontrel::platform::Stream::pipe, vontrel::platform::Stream::null,
         vontrel::platform::Stream::pipe});
    if (!shell) {
      state.SkipWithError(shell.error().message.c_str());
      break;
    }
    auto outcome = shell->finish(sql, std::chrono::steady_clock::now() + std::chrono::minutes(5));
    if (!outcome || outcome->exit_code != 0) state.SkipWithError("the sqlite3 shell failed");
  }
}

BENCHMARK(BM_ApplyUsersPayload)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteShellBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
