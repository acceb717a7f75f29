// A batch of 1,000 vouchers saved as the front end saves it: one POST
// /save_vouchers to a running local API server, timed from the request to
// the last byte of the answer (the route's connect, checks, generator keys
// and header included), into SL_PT tables already holding 0, 20,000 and
// 100,000 vouchers, against isql-fb (its own connect included) inserting the
// same rows. The two run in alternating pairs on the same database;
// "ratio_min", "ratio_median" and "ratio_max" are the pairs' save time over
// isql-fb's (the target: at most 3 at the worst pair, and at most 1.0 at
// the worst pair into 0, 20,000 and 100,000 stored vouchers now that the
// vouchers travel in blocks); each pair is printed with the machine's load
// beside it. The stored numbers
// are "V" and eight digits; the new ones share no prefix with them, or,
// in the shared-prefix case ("shared_prefix" 1), only the "V".
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/loyalty/keyed_locks.hpp"
#include "accounting/loyalty/routes.hpp"
#include "firebird_bench_database.hpp"
#include "http_route_bench.hpp"

namespace vontrel::accounting::loyalty {
namespace {

constexpr int voucher_count = 1000;

constexpr std::string_view sl_pt_columns =
    "DOCKEY, DOCNO, DOCDATE, EXPIREDATE, CODE, COMPANYNAME, DESCRIPTION, FROMDOCTYPE, FROMDOCNO, FROMDOCDATE, "
    "FROMDOCAMT, POINTS, REMARK1, REMARK2, REMARK3, CANCELLED, ROWVER, VOUCHERVALUE, VALUETYPE, MINAMOUNT, "
    "USEDBYOWNERONLY";

// `stored` vouchers of earlier batches, written server-side in one block.
std::string stored_vouchers_script(int stored) {
  if (stored == 0) return "COMMIT;\n";
  return fmt::format(
      "SET TERM ^ ;\nEXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < {}) DO BEGIN INSERT INTO SL_PT ({}) "
      "VALUES (GEN_ID(SL_PT, 1), 'V' || LPAD(:I, 8, '0'), CAST('2029-01-01' AS DATE), CAST('2029-12-31' AS DATE), "
      "'', '', 'Old', 'GN', 'OLD-' || (:I / 1000), CAST('2029-01-01' AS DATE), 0, 0, 'Old', 'Old', 'FREE', FALSE, 0, "
      "10, 1, 0, FALSE); I = I + 1; END END^\nSET TERM ; ^\nCOMMIT;\n",
      stored, sl_pt_columns);
}

bench::BenchDatabase& peer(int stored) {
  static std::map<int, bench::BenchDatabase> databases;
  auto found = databases.find(stored);
  if (found == databases.end()) {
    found = databases
                .emplace(stored,
                         bench::bench_database_filled({"schema.sql", "generators.sql", "posting.sql", "loyalty.sql"},
                                                      stored_vouchers_script(stored)))
                .first;
  }
  return found->second;
}

std::string number_of(int run, int i) { return fmt::format("R{}-{:04}", run, i); }

// The rows a save writes, as literal INSERTs.
std::string isql_script(int run) {
  std::string script;
  for (int i = 0; i < voucher_count; ++i) {
    script += fmt::format(
        "INSERT INTO SL_PT ({}) VALUES (GEN_ID(SL_PT, 1), 'I{}', CAST('2030-01-01' AS DATE), CAST('2030-12-31' "
        "AS DATE), '', '', 'Bench', 'GN', 'ISQL-{}', CAST('2030-01-01' AS DATE), 0, 0, 'Bench', 'Bench', 'FREE', "
        "FALSE, 0, 10, 1, 0, FALSE);\n",
        sl_pt_columns, number_of(run, i), run);
  }
  script += fmt::format(
      "INSERT INTO VOUCHER_HD (DOCKEY, DOCDATE, EXPIREDATE, VOUCHERTYPE, TYPEFOR, CODE, COMPANYNAME, STARTNO, "
      "QUANTITY, "
      "VOUCHERVALUE, VALUETYPE, REDEMPTPOINT, DESCRIPTION, RECORDBY, USEDBYOWNERONLY, MINAMOUNT) VALUES (GEN_ID("
      "VOUCHER_HD, 1), CAST('2030-01-01' AS DATE), CAST('2030-12-31' AS DATE), 1, 1, '', '', 'ISQL-{}', {}, 10, 1, 0, "
      "'Bench', 'Bench', FALSE, 0);\nCOMMIT;\n",
      run, voucher_count);
  return script;
}

// The body of a new free amount batch, as the front end sends it; its
// numbers start with `lead`.
std::string batch_body(int run, char lead) {
  Json numbers = Json::array();
  for (int i = 0; i < voucher_count; ++i) numbers.push_back(fmt::format("{}{}", lead, number_of(run, i)));
  return Json{{"batchId", fmt::format("SAVE-{}", run)},
              {"numbers", std::move(numbers)},
              {"validFrom", "2030-01-01"},
              {"expireDate", "2030-12-31"},
              {"voucherKind", "free"},
              {"valueType", "amount"},
              {"target", "all"},
              {"value", 10},
              {"redeemPoints", 0},
              {"minBillAmount", 0},
              {"name", "Bench"},
              {"description", "Bench"},
              {"createdBy", "Bench"}}
      .dump();
}

int next_run = 0;

void BM_VoucherBatchSaveOverIsql(benchmark::State& state) {
  const int stored = static_cast<int>(state.range(0));
  const bool shared_prefix = state.range(1) != 0;
  bench::BenchDatabase& p = peer(stored);
  if (!p.db) {
    state.SkipWithError(p.failure.c_str());
    return;
  }
  const AccountingLoginDefaults login = bench::bench_login();
  LoyaltyState loyalty;
  bench::RouteServer api =
      bench::route_server([&](http_api::Router& router) { return add_routes(router, login, loyalty); });
  if (!api.server) {
    state.SkipWithError(api.failure.c_str());
    return;
  }
  bench::PairTimes pairs;
  for (auto _ : state) {
    const int run = ++next_run;
    const std::string script = isql_script(run);
    const std::string body = batch_body(run, shared_prefix ? 'V' : 'S');
    auto save = [&] { return bench::route_post_ok(*api.server, *p.db, "/save_vouchers", body); };
    auto isql = [&]() -> std::optional<std::string> {
      if (auto done = p.db->run_isql(script); !done) return done.error().message;
      return std::nullopt;
    };
    if (auto failed = pairs.run_pair(run, save, isql)) {
      state.SkipWithError(failed->c_str());
      return;
    }
  }
  pairs.report(state, "save", "isql");
  pairs.print_pairs(fmt::format("1,000 vouchers into {} stored{}", stored, shared_prefix ? ", shared prefix" : ""),
                    "save", "isql-fb", "ratio_max at most 3; ratio_max at most 1.0 into 0, 20,000 and 100,000 stored");
  state.counters["stored"] = stored;
  state.counters["shared_prefix"] = shared_prefix ? 1 : 0;
  state.counters["vouchers"] = voucher_count;
}

BENCHMARK(BM_VoucherBatchSaveOverIsql)
    ->Unit(benchmark::kMillisecond)
    ->Args({0, 0})
    ->Args({20000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->UseRealTime()
    ->Iterations(10);

}  // namespace
}  // namespace vontrel::accounting::loyalty
