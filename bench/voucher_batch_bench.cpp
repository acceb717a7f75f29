// A batch of 1,000 vouchers saved by voucher_batch_create (its connect,
// checks, generator keys and header) into SL_PT tables already holding 0,
// 20,000 and 100,000 vouchers, against isql-fb (its own connect included)
// inserting the same rows. The two run in alternating pairs on the same
// database; "ratio_min", "ratio_median" and "ratio_max" are the pairs'
// save time over isql-fb's.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "accounting/loyalty/keyed_locks.hpp"
#include "accounting/loyalty/voucher_batches.hpp"
#include "firebird_bench_database.hpp"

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
                .emplace(stored, bench::bench_database_filled({"schema.sql", "generators.sql", "posting.sql",
                                                               "loyalty.sql"},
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

NewVoucherBatch batch_of(int run) {
  NewVoucherBatch batch;
  batch.batch_id = fmt::format("SAVE-{}", run);
  for (int i = 0; i < voucher_count; ++i) batch.numbers.push_back(fmt::format("S{}", number_of(run, i)));
  batch.valid_from = "2030-01-01";
  batch.expire_date = "2030-12-31";
  batch.name = "Bench";
  batch.description = "Bench";
  batch.created_by = "Bench";
  batch.value = 10;
  return batch;
}

int next_run = 0;

double seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void BM_VoucherBatchSaveOverIsql(benchmark::State& state) {
  const int stored = static_cast<int>(state.range(0));
  bench::BenchDatabase& p = peer(stored);
  if (!p.db) {
    state.SkipWithError(p.failure.c_str());
    return;
  }
  KeyedLocks locks;
  std::vector<double> ratios;
  double isql_total = 0;
  double save_total = 0;
  for (auto _ : state) {
    const std::string script = isql_script(++next_run);
    auto started = std::chrono::steady_clock::now();
    if (auto done = p.db->run_isql(script); !done) {
      state.SkipWithError(done.error().message.c_str());
      return;
    }
    const double isql = seconds_since(started);
    const NewVoucherBatch batch = batch_of(++next_run);
    started = std::chrono::steady_clock::now();
    if (auto saved = voucher_batch_create(p.db->settings(), batch, locks); !saved) {
      state.SkipWithError(saved.error().message.c_str());
      return;
    }
    const double save = seconds_since(started);
    isql_total += isql;
    save_total += save;
    ratios.push_back(save / isql);
  }
  std::ranges::sort(ratios);
  const double runs = static_cast<double>(ratios.size());
  state.counters["stored"] = stored;
  state.counters["vouchers"] = voucher_count;
  state.counters["isql_ms"] = isql_total / runs * 1000;
  state.counters["save_ms"] = save_total / runs * 1000;
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["ratio_max"] = ratios.back();
}

BENCHMARK(BM_VoucherBatchSaveOverIsql)
    ->Unit(benchmark::kMillisecond)
    ->Arg(0)
    ->Arg(20000)
    ->Arg(100000)
    ->Iterations(5);

}  // namespace
}  // namespace vontrel::accounting::loyalty
