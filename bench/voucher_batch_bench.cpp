// A batch of 1,000 vouchers: inserted by isql-fb as plain INSERT statements
// (the baseline, run first), then saved by voucher_batch_create with its
// checks, generator keys and header. The save reports "ratio", its time
// over the baseline's.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "accounting/loyalty/keyed_locks.hpp"
#include "accounting/loyalty/voucher_batches.hpp"
#include "firebird_bench_database.hpp"

namespace vontrel::accounting::loyalty {
namespace {

constexpr int voucher_count = 1000;

bench::BenchDatabase& peer() {
  static bench::BenchDatabase shared =
      bench::bench_database({"schema.sql", "generators.sql", "posting.sql", "loyalty.sql"});
  return shared;
}

std::string number_of(int run, int i) { return fmt::format("R{}-{:04}", run, i); }

// The rows a save writes, as literal INSERTs.
std::string isql_script(int run) {
  std::string script;
  for (int i = 0; i < voucher_count; ++i) {
    script += fmt::format(
        "INSERT INTO SL_PT (DOCKEY, DOCNO, DOCDATE, EXPIREDATE, CODE, COMPANYNAME, DESCRIPTION, FROMDOCTYPE, "
        "FROMDOCNO, "
        "FROMDOCDATE, FROMDOCAMT, POINTS, REMARK1, REMARK2, REMARK3, CANCELLED, ROWVER, VOUCHERVALUE, VALUETYPE, "
        "MINAMOUNT, USEDBYOWNERONLY) VALUES (GEN_ID(SL_PT, 1), 'I{}', CAST('2030-01-01' AS DATE), CAST('2030-12-31' "
        "AS DATE), '', '', 'Bench', 'GN', 'ISQL-{}', CAST('2030-01-01' AS DATE), 0, 0, 'Bench', 'Bench', 'FREE', "
        "FALSE, 0, 10, 1, 0, FALSE);\n",
        number_of(run, i), run);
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

double isql_seconds = 0;
int next_run = 0;

void BM_VoucherRowsByIsql(benchmark::State& state) {
  bench::BenchDatabase& p = peer();
  if (!p.db) {
    state.SkipWithError(p.failure.c_str());
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const std::string script = isql_script(++next_run);
    const auto started = std::chrono::steady_clock::now();
    if (auto done = p.db->run_isql(script); !done) {
      state.SkipWithError(done.error().message.c_str());
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  isql_seconds = seconds / static_cast<double>(state.iterations());
  state.counters["vouchers"] = voucher_count;
}

void BM_VoucherBatchSave(benchmark::State& state) {
  bench::BenchDatabase& p = peer();
  if (!p.db) {
    state.SkipWithError(p.failure.c_str());
    return;
  }
  KeyedLocks locks;
  double seconds = 0;
  for (auto _ : state) {
    const NewVoucherBatch batch = batch_of(++next_run);
    const auto started = std::chrono::steady_clock::now();
    if (auto saved = voucher_batch_create(p.db->settings(), batch, locks); !saved) {
      state.SkipWithError(saved.error().message.c_str());
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  const double per_iteration = seconds / static_cast<double>(state.iterations());
  state.counters["vouchers"] = voucher_count;
  if (isql_seconds > 0) state.counters["ratio"] = per_iteration / isql_seconds;
}

BENCHMARK(BM_VoucherRowsByIsql)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VoucherBatchSave)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vontrel::accounting::loyalty
