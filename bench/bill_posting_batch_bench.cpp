// 200 generated INSERTs of one posting through the statement batch: queued
// into EXECUTE BLOCK texts, and one by one. The block run reports how many
// times faster it is than the one-by-one run ("speedup"); the one-by-one
// case runs first. Each iteration rolls its transaction back.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "accounting/bill_posting/statement_batch.hpp"
#include "accounting/bill_posting/statement_runners.hpp"
#include "firebird_bench_database.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

constexpr int statement_count = 200;

std::vector<std::string> generated_inserts() {
  std::vector<std::string> statements;
  for (int i = 0; i < statement_count; ++i) {
    statements.push_back(fmt::format(
        "INSERT INTO GL_TRANS (DOCKEY, GLTRANSID, CODE, JOURNAL, REF1, DESCRIPTION, DR, CR, LOCALDR, LOCALCR) "
        "VALUES ({}, 9000, '{}', 'SALES', 'CS-BENCH', 'Cash Sales posted from Vontrel line {}', {}, {}, {}, {})",
        900000 + i, i % 2 == 0 ? "300-000" : "500-000", i, i % 2 == 0 ? "12.5" : "0", i % 2 == 0 ? "0" : "12.5",
        i % 2 == 0 ? "12.5" : "0", i % 2 == 0 ? "0" : "12.5"));
  }
  return statements;
}

struct Peer {
  std::optional<testing::FirebirdTestDatabase> db;
  std::optional<Connection> connection;
  std::string failure;
};

Peer& peer() {
  static Peer shared = [] {
    Peer p;
    auto made = bench::bench_database({"schema.sql", "generators.sql", "posting.sql"});
    if (!made.db) {
      p.failure = made.failure;
      return p;
    }
    auto connection = ardenoacc_connect(made.db->settings());
    if (!connection) {
      p.failure = connection.error().message;
      return p;
    }
    p.db.emplace(std::move(*made.db));
    p.connection.emplace(std::move(*connection));
    return p;
  }();
  return shared;
}

double one_by_one_seconds = 0;

void post_inserts(benchmark::State& state, bool block_mode) {
  Peer& p = peer();
  if (!p.connection) {
    state.SkipWithError(p.failure.c_str());
    return;
  }
  const auto statements = generated_inserts();
  double seconds = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto transaction = Transaction::begin(*p.connection);
    if (!transaction) {
      state.SkipWithError(transaction.error().message.c_str());
      return;
    }
    PostingStatementBatch batch(*transaction, block_mode);
    for (const auto& sql : statements) {
      if (auto done = ardenoacc_execute_batch(batch, sql); !done) {
        state.SkipWithError(done.error().message.c_str());
        return;
      }
    }
    if (auto done = batch.finish(); !done) {
      state.SkipWithError(done.error().message.c_str());
      return;
    }
    (void)transaction->rollback();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  const double per_iteration = seconds / static_cast<double>(state.iterations());
  state.counters["statements"] = statement_count;
  if (!block_mode) {
    one_by_one_seconds = per_iteration;
  } else if (one_by_one_seconds > 0 && per_iteration > 0) {
    state.counters["speedup"] = one_by_one_seconds / per_iteration;
  }
}

void BM_PostingInsertsOneByOne(benchmark::State& state) { post_inserts(state, false); }
void BM_PostingInsertsInBlocks(benchmark::State& state) { post_inserts(state, true); }

BENCHMARK(BM_PostingInsertsOneByOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostingInsertsInBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vontrel::accounting::bill_posting
