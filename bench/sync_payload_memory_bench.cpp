// Peak memory of two large answers through a running local API server on
// the test Firebird server (scripts/peers/firebird): a POS sync upload of
// many small rows, and a studio query of many rows. Each reports the
// process's peak resident size above idle against the size of the payload
// (the upload's body, the query's answer). No target: the figures show
// how many copies of a payload the route holds at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/pos_sync/routes.hpp"
#include "accounting/studio/studio_routes.hpp"
#include "firebird_bench_database.hpp"
#include "http_route_bench.hpp"
#include "http_api/http_client.hpp"
#include "http_api/server.hpp"
#include "peak_memory.hpp"

namespace {

using namespace vontrel;

bench::RouteServer running_api(const accounting::AccountingLoginDefaults& login) {
  return bench::route_server([&](http_api::Router& router) -> Result<void> {
    if (auto synced = accounting::pos_sync::add_routes(router, login, [] { return Result<std::vector<Json>>{}; });
        !synced)
      return synced;
    return accounting::studio::add_routes(
        router,
        // The requests name their database in the connection headers; the
        // studio's own server is never asked.
        [] { return Result<accounting::studio::StudioServerSettings>(accounting::studio::StudioServerSettings{}); },
        login);
  });
}

// The route's answer to one POST, or the reason it failed.
// The body is sent from the caller's memory, so the client adds no copy.
std::optional<std::string> post(const http_api::Server& server, const testing::FirebirdTestDatabase& db,
                                std::string_view path, std::string_view body, std::size_t* answer_size = nullptr) {
  std::string failure;
  auto answer = bench::route_post(server, db, path, body, &failure);
  if (!answer) return failure;
  if (answer->status != 200) return fmt::format("{}: {}", answer->status, answer->text.substr(0, 300));
  if (answer_size != nullptr) *answer_size = answer->text.size();
  return std::nullopt;
}

// The body of an upload of small user-right rows, just under `bytes`.
std::string upload_body(std::size_t bytes) {
  std::string body = R"({"type":"users","slot":"main","tables":{"user_right":[)";
  for (std::size_t i = 0; body.size() + 64 < bytes; ++i) {
    if (i > 0) body += ',';
    body += fmt::format(R"({{"ID":{},"USER_ID":{},"RIGHT_CODE":"R{}","ALLOW":1}})", i, i % 50, i % 997);
  }
  return body + "]}}";
}

void BM_PosSyncUploadPeakMemory(benchmark::State& state) {
  bench::BenchDatabase made = bench::bench_database({"schema.sql"});
  const auto login = bench::bench_login();
  bench::RouteServer api = running_api(login);
  if (!api.server) {
    state.SkipWithError(api.failure.c_str());
    return;
  }
  const std::size_t payload = static_cast<std::size_t>(state.range(0)) << 20;
  double peak_mib = 0;
  const double seconds = bench::seconds_per_run(state, made, [&](testing::FirebirdTestDatabase& db) {
    const std::string body = upload_body(payload);
    const std::int64_t idle_kib = bench::status_kib("VmRSS:");
    if (!bench::peak_reset()) return std::optional<std::string>("cannot reset the peak resident size");
    auto failed = post(*api.server, db, "/upload_data", body);
    peak_mib = std::max(peak_mib, static_cast<double>(bench::status_kib("VmHWM:") - idle_kib) / 1024.0);
    return failed;
  });
  state.counters["payload_mib"] = static_cast<double>(payload) / (1 << 20);
  state.counters["peak_above_idle_mib"] = peak_mib;
  state.counters["peak_over_payload"] = peak_mib * (1 << 20) / static_cast<double>(payload);
  state.counters["seconds"] = seconds;
}

void BM_StudioQueryPeakMemory(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  bench::BenchDatabase made = bench::bench_database_filled(
      {"schema.sql"},
      fmt::format("CREATE TABLE BENCH_ROWS (ID INTEGER NOT NULL, CODE VARCHAR(20), NAME VARCHAR(60), "
                  "QTY NUMERIC(15,4), MADE TIMESTAMP);\nCOMMIT;\nSET TERM ^ ;\nEXECUTE BLOCK AS DECLARE i INTEGER = 0; "
                  "BEGIN WHILE (i < {}) DO BEGIN INSERT INTO BENCH_ROWS VALUES (:i, 'C' || :i, 'Item number ' || :i, "
                  ":i / 7.0, CURRENT_TIMESTAMP); i = i + 1; END END^\nSET TERM ; ^\nCOMMIT;\n",
                  rows));
  const auto login = bench::bench_login();
  bench::RouteServer api = running_api(login);
  if (!api.server) {
    state.SkipWithError(api.failure.c_str());
    return;
  }
  double peak_mib = 0;
  std::size_t answer = 0;
  const double seconds = bench::seconds_per_run(state, made, [&](testing::FirebirdTestDatabase& db) {
    const std::int64_t idle_kib = bench::status_kib("VmRSS:");
    if (!bench::peak_reset()) return std::optional<std::string>("cannot reset the peak resident size");
    auto failed = post(*api.server, db, "/corvane/query", R"({"sql":"SELECT * FROM BENCH_ROWS"})", &answer);
    peak_mib = std::max(peak_mib, static_cast<double>(bench::status_kib("VmHWM:") - idle_kib) / 1024.0);
    return failed;
  });
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["payload_mib"] = static_cast<double>(answer) / (1 << 20);
  state.counters["peak_above_idle_mib"] = peak_mib;
  state.counters["peak_over_payload"] = answer == 0 ? 0 : peak_mib * (1 << 20) / static_cast<double>(answer);
  state.counters["seconds"] = seconds;
}

BENCHMARK(BM_PosSyncUploadPeakMemory)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StudioQueryPeakMemory)
    ->Arg(54'000)
    ->Arg(216'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
