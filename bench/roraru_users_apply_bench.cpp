// The users data set through the center agent's downsync apply (see
// roraru_apply_bench.hpp for what is timed and against what). The counter
// database already holds the previous revision of the users: of 12,500,
// 50,000 and 100,000 users, one in twenty is new, one in twenty of the
// stored ones is gone, and the rest change. Goal: ratio_median at most 2
// and peak_over_payload at most 3.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "localdb/sqlite.hpp"
#include "roraru_apply_bench.hpp"
#include "roraru_agent/downsync.hpp"
#include "shared/json.hpp"

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using vontrel::Json;
using vontrel::bench::ApplyFixture;

constexpr int pairs_per_size = 5;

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

ApplyFixture make_fixture(int count) {
  ApplyFixture fixture;
  fixture.stored_database = vontrel::bench::roraru_bench_home() / fmt::format("stored-{}.sqlite", count);
  fs::copy_file(VONTREL_BLANK_DATABASE, fixture.stored_database, fs::copy_options::overwrite_existing);
  {
    auto db = vontrel::localdb::Connection::open(fixture.stored_database.string());
    if (!db) {
      fixture.failure = db.error().message;
      return fixture;
    }
    std::string seed = "BEGIN;DELETE FROM users;DELETE FROM user_right;DELETE FROM setting_user_right;";
    for (int id = 1; id <= count; ++id) {
      seed += vontrel::bench::sqlite_insert_sql("users", bench_user(id, "syif pagi"));
    }
    seed += "COMMIT;";
    if (auto seeded = db->exec(seed); !seeded) {
      fixture.failure = seeded.error().message;
      return fixture;
    }
  }

  Json users = Json::array();
  for (int id = vontrel::bench::first_sent_key(count); id <= vontrel::bench::last_sent_key(count); ++id) {
    users.push_back(bench_user(id, "syif pagi dan petang"));
  }
  Json payload = Json::object();
  payload["tables"] = Json::object();
  payload["tables"]["users"] = std::move(users);
  payload["tables"]["user_right"] = Json::array();
  payload["tables"]["setting_user_right"] = Json::array();
  const std::string payload_text = vontrel::roraru_agent::roraru_payload_text(payload);
  fixture.payload_bytes = payload_text.size();
  fixture.received = vontrel::bench::received_element("users", payload_text);

  // The rows written the plain way: an update by key for every sent user,
  // an insert for each new one, a delete by key for each gone one, the
  // revision.
  std::string sql = "BEGIN IMMEDIATE;"
                    "DELETE FROM user_Right_Group;DELETE FROM user_right_group_list;\n";
  for (const Json& user : payload["tables"]["users"]) {
    sql += vontrel::bench::sqlite_update_sql("users", "id", user);
    if (user["id"].get<int>() > count) sql += vontrel::bench::sqlite_insert_sql("users", user);
  }
  for (int id = 1; id < vontrel::bench::first_sent_key(count); ++id) {
    sql += fmt::format("DELETE FROM \"users\" WHERE \"id\" = {};\n", id);
  }
  fixture.shell_sql = sql + vontrel::bench::shell_marker_sql("users");
  return fixture;
}

void BM_UsersApplyOverShell(benchmark::State& state) {
  vontrel::bench::roraru_bench_home();
  const int count = static_cast<int>(state.range(0));
  vontrel::bench::run_apply_pairs(state, vontrel::bench::fixture_of(count, make_fixture), count);
}

BENCHMARK(BM_UsersApplyOverShell)
    ->Arg(12'500)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Iterations(pairs_per_size)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
