// The settings data set through the center agent's downsync apply (see
// roraru_apply_bench.hpp for what is timed and against what). The center
// sends every setting the counter's template has, 540 rows, each with a
// new value; with no image, with a 500 KB company logo, and with the logo at
// its limit of 2,500,000 bytes. Goal: ratio_median at most 2 and
// peak_over_payload at most 3.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "localdb/sqlite.hpp"
#include "roraru_agent/downsync.hpp"
#include "roraru_apply_bench.hpp"
#include "shared/json.hpp"

#include <nlohmann/json.hpp>

namespace {

using vontrel::Json;
using vontrel::bench::ApplyFixture;

constexpr int pairs_per_size = 5;

// Picture data as a data URL, the way a logo is kept in a setting.
std::string logo_value(int bytes) {
  std::string value = "data:image/png;base64,";
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (auto i = static_cast<unsigned>(value.size()); i < static_cast<unsigned>(bytes); ++i) {
    value += digits[(i * 7919U) % 64U];
  }
  return value;
}

// A new value that the settings' own rules accept: a flag stays within its
// choices, and any other text gains a mark.
std::string changed_value(const std::string& code, const std::string& value) {
  if (value == "0" || value == "1" || value == "[0]" || value == "[1]") return value;
  if (code == "g_pointDecimal") return value;
  if (code == "g_scaleCodeLength") return "6";
  return value + " ";
}

ApplyFixture make_fixture(int logo_bytes) {
  ApplyFixture fixture;
  fixture.stored_database = vontrel::bench::roraru_bench_home() / fmt::format("stored-settings-{}.sqlite", logo_bytes);
  std::filesystem::copy_file(VONTREL_BLANK_DATABASE, fixture.stored_database,
                             std::filesystem::copy_options::overwrite_existing);
  Json rows = Json::array();
  {
    auto db = vontrel::localdb::Connection::open(fixture.stored_database.string());
    if (!db) {
      fixture.failure = db.error().message;
      return fixture;
    }
    auto statement = db->prepare("SELECT CODE, COALESCE(VALUE, ''), COALESCE(inputType, '') FROM setting_preference");
    if (!statement) {
      fixture.failure = statement.error().message;
      return fixture;
    }
    for (;;) {
      auto row = statement->step();
      if (!row) {
        fixture.failure = row.error().message;
        return fixture;
      }
      if (!*row) break;
      Json setting = Json::object();
      const std::string code = statement->column_text(0);
      setting["CODE"] = code;
      if (code == "g_companyLogo" && logo_bytes > 0) {
        setting["VALUE"] = logo_value(logo_bytes);
        setting["inputType"] = "CompanyLogo";
      } else {
        setting["VALUE"] = changed_value(code, statement->column_text(1));
        setting["inputType"] = statement->column_text(2);
      }
      rows.push_back(std::move(setting));
    }
  }
  Json payload = Json::object();
  payload["tables"] = Json::object();
  payload["tables"]["setting_preference"] = rows;
  const std::string payload_text = vontrel::roraru_agent::roraru_payload_text(payload);
  fixture.payload_bytes = payload_text.size();
  fixture.received = vontrel::bench::received_element("settings", payload_text);

  std::string sql = "BEGIN IMMEDIATE;\n";
  for (const Json& setting : rows) {
    sql += fmt::format("UPDATE setting_preference SET VALUE = {} WHERE CODE = {};\n",
                       vontrel::bench::sqlite_literal(setting["VALUE"]),
                       vontrel::bench::sqlite_literal(setting["CODE"]));
  }
  fixture.shell_sql = sql + vontrel::bench::shell_marker_sql("settings");
  return fixture;
}

void BM_SettingsApplyOverShell(benchmark::State& state) {
  vontrel::bench::roraru_bench_home();
  const int logo_bytes = static_cast<int>(state.range(0));
  state.counters["logo_bytes"] = logo_bytes;
  vontrel::bench::run_apply_pairs(state, vontrel::bench::fixture_of(logo_bytes, make_fixture), 540);
}

BENCHMARK(BM_SettingsApplyOverShell)
    ->Arg(0)
    ->Arg(500'000)
    ->Arg(2'500'000)
    ->Iterations(pairs_per_size)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
