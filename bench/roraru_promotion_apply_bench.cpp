// A promotion data set (Mix N Match, a header table and its detail table)
// through the center agent's downsync apply (see roraru_apply_bench.hpp for
// what is timed and against what). Sizes of 500, 1,000 and 1,904 promotions
// with five detail rows each; the largest sends 9,520 details, near the data
// set's limit of 10,000 rows a table. The counter database holds the
// previous revision: one promotion in twenty is new with its details, one
// in twenty of the stored ones is gone with its details, and the rest
// change. Goal: ratio_median at most 2 and peak_over_payload at most 3.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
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
constexpr int details_per_promotion = 5;

Json bench_header(int key, std::string_view name) {
  Json header = Json::object();
  header["dockey"] = key;
  header["number"] = fmt::format("MM-{:06}", key);
  header["name"] = fmt::format("{} {:06}", name, key);
  header["matchqty"] = 3;
  header["datefrom"] = "2026-01-01";
  header["dateto"] = "2026-12-31";
  header["disctype"] = 1;
  header["disc"] = "10%";
  header["hd_uom"] = "PCS";
  header["tax"] = "SV";
  header["lastmodified"] = 1765000000 + key;
  header["pricetag"] = "<All>";
  header["grouptype"] = 0;
  header["stockgroup"] = "";
  header["discqty"] = 1;
  header["applicablemax"] = 1;
  header["apply_date_range"] = 1;
  header["apply_weekdays"] = 1;
  header["weekdays"] = "[1,2,3,4,5]";
  header["use_time_range"] = 1;
  header["timefrom"] = "10:00";
  header["timeto"] = "22:00";
  header["apply_month_days"] = 0;
  header["months"] = "[]";
  header["monthdays"] = "[]";
  header["pricetags"] = "";
  header["minamount"] = 25.5;
  return header;
}

Json bench_detail(int promotion, int line, double price) {
  Json detail = Json::object();
  detail["dtlkey"] = promotion * details_per_promotion + line;
  detail["dockey"] = promotion;
  detail["seq"] = line;
  detail["product"] = fmt::format("ITEM{:06}", promotion * 7 + line);
  detail["description"] = fmt::format("Minuman Tin 320ml Perisa {:02}", line);
  detail["uom"] = "PCS";
  detail["price"] = price;
  detail["stockgroup"] = "BEVERAGE";
  detail["is_discount_next"] = line == details_per_promotion ? 1 : 0;
  return detail;
}

// The counter's previous revision: `count` promotions with their details,
// written into a copy of the blank database; the reason it failed, if any.
std::optional<std::string> stored_promotions_write(const std::filesystem::path& path, int count) {
  std::filesystem::copy_file(VONTREL_BLANK_DATABASE, path, std::filesystem::copy_options::overwrite_existing);
  auto db = vontrel::localdb::Connection::open(path.string());
  if (!db) return db.error().message;
  std::string seed = "BEGIN;DELETE FROM mixnmatch_hd;DELETE FROM mixnmatch_dt;";
  for (int key = 1; key <= count; ++key) {
    seed += vontrel::bench::sqlite_insert_sql("mixnmatch_hd", bench_header(key, "Beli 3 Jimat"));
    for (int line = 1; line <= details_per_promotion; ++line) {
      seed += vontrel::bench::sqlite_insert_sql("mixnmatch_dt", bench_detail(key, line, 2.5));
    }
  }
  seed += "COMMIT;";
  if (auto seeded = db->exec(seed); !seeded) return seeded.error().message;
  return std::nullopt;
}

// The rows written the plain way: an update by key for every sent row, an
// insert for each new one, a delete by key for each gone one, the
// revision.
std::string plain_apply_sql(const Json& headers, const Json& details, int count) {
  std::string sql = "BEGIN IMMEDIATE;\n";
  for (const Json& header : headers) {
    sql += vontrel::bench::sqlite_update_sql("mixnmatch_hd", "dockey", header);
    if (header["dockey"].get<int>() > count) sql += vontrel::bench::sqlite_insert_sql("mixnmatch_hd", header);
  }
  for (const Json& detail : details) {
    sql += vontrel::bench::sqlite_update_sql("mixnmatch_dt", "dtlkey", detail);
    if (detail["dockey"].get<int>() > count) sql += vontrel::bench::sqlite_insert_sql("mixnmatch_dt", detail);
  }
  for (int key = 1; key < vontrel::bench::first_sent_key(count); ++key) {
    sql += fmt::format("DELETE FROM \"mixnmatch_hd\" WHERE \"dockey\" = {};\n", key);
    for (int line = 1; line <= details_per_promotion; ++line) {
      sql += fmt::format("DELETE FROM \"mixnmatch_dt\" WHERE \"dtlkey\" = {};\n", key * details_per_promotion + line);
    }
  }
  return sql + vontrel::bench::shell_marker_sql("mixnmatch");
}

ApplyFixture make_fixture(int count) {
  ApplyFixture fixture;
  fixture.stored_database = vontrel::bench::roraru_bench_home() / fmt::format("stored-mixnmatch-{}.sqlite", count);
  if (auto failed = stored_promotions_write(fixture.stored_database, count)) {
    fixture.failure = *failed;
    return fixture;
  }
  Json headers = Json::array();
  Json details = Json::array();
  for (int key = vontrel::bench::first_sent_key(count); key <= vontrel::bench::last_sent_key(count); ++key) {
    headers.push_back(bench_header(key, "Beli 3 Jimat Lagi"));
    for (int line = 1; line <= details_per_promotion; ++line) details.push_back(bench_detail(key, line, 2.3));
  }
  Json payload = Json::object();
  payload["tables"] = Json::object();
  payload["tables"]["mixnmatch_hd"] = headers;
  payload["tables"]["mixnmatch_dt"] = details;
  const std::string payload_text = vontrel::roraru_agent::roraru_payload_text(payload);
  fixture.payload_bytes = payload_text.size();
  fixture.received = vontrel::bench::received_element("mixnmatch", payload_text);
  fixture.shell_sql = plain_apply_sql(headers, details, count);
  return fixture;
}

void BM_MixnmatchApplyOverShell(benchmark::State& state) {
  vontrel::bench::roraru_bench_home();
  const int count = static_cast<int>(state.range(0));
  const int sent = vontrel::bench::last_sent_key(count) - vontrel::bench::first_sent_key(count) + 1;
  vontrel::bench::run_apply_pairs(state, vontrel::bench::fixture_of(count, make_fixture),
                                  sent * (1 + details_per_promotion));
}

BENCHMARK(BM_MixnmatchApplyOverShell)
    ->Arg(500)
    ->Arg(1'000)
    ->Arg(1'904)
    ->Iterations(pairs_per_size)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
