// A 50-line bill posted by the posting run on a batch's open connection
// (the sequence, the writer and the read-back), against isql-fb replaying
// the very statements that posting sent, recorded on its connection. Between
// the two the bill's rows are removed, so the replay writes the same keys.
// The replay reports "ratio", the posting's time over the replay's.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/posted_bill_removal.hpp"
#include "accounting/bill_posting/posting_run.hpp"
#include "accounting/bill_posting/posting_sequence.hpp"
#include "accounting/bill_posting/statement_runners.hpp"
#include "accounting/bill_posting_routes/routes.hpp"
#include "firebird_bench_database.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

constexpr int line_count = 50;

bench::BenchDatabase& peer() {
  static bench::BenchDatabase shared = bench::bench_database(
      {"schema.sql", "generators.sql", "posting.sql", "loyalty.sql", "bill_documents.sql", "posting_run.sql"});
  return shared;
}

// Passes everything to a real connection and writes each statement down
// in the form isql-fb runs it.
class RecordingBackend : public ConnectionBackend {
 public:
  RecordingBackend(Connection inner, std::string& script, bool& bound) : inner_(std::move(inner)), script_(script), bound_(bound) {}
  ConnectionKind kind() const override { return inner_.kind(); }
  Result<std::vector<Row>> query(std::string_view sql, std::span<const SqlParam> params) override {
    record(sql, params);
    return inner_.query(sql, params);
  }
  Result<std::uint64_t> execute(std::string_view sql, std::span<const SqlParam> params) override {
    record(sql, params);
    return inner_.execute(sql, params);
  }
  Result<void> begin(const TransactionOptions& options) override { return inner_.begin(options); }
  Result<void> commit(bool retaining) override {
    script_ += "COMMIT^\n";
    return inner_.commit(retaining);
  }
  Result<void> rollback(bool retaining) override {
    script_ += "ROLLBACK^\n";
    return inner_.rollback(retaining);
  }
  bool in_transaction() const override { return inner_.in_transaction(); }
  void close() override { inner_.close(); }

 private:
  // A bound text (the lines' memo) is written in place of its marker.
  void record(std::string_view sql, std::span<const SqlParam> params) {
    std::string text;
    std::size_t next = 0;
    bool quoted = false;
    for (const char c : sql) {
      if (c == '\'') quoted = !quoted;
      if (c != '?' || quoted) {
        text += c;
        continue;
      }
      if (next >= params.size()) {
        bound_ = true;
        return;
      }
      const SqlParam& param = params[next++];
      if (param.is_null()) {
        text += "NULL";
      } else if (const std::string* value = param.text()) {
        text += sql_quote(*value);
      } else {
        bound_ = true;
        return;
      }
    }
    script_ += fmt::format("{}^\n", text);
  }
  Connection inner_;
  std::string& script_;
  bool& bound_;
};

Json bench_bill(const std::string& number) {
  const char* codes[] = {"A100", "B200", "BAG"};
  const double prices[] = {2.5, 3.1, 0.2};
  Json lines = Json::array();
  std::int64_t cents = 0;
  for (int i = 0; i < line_count; ++i) {
    lines.push_back({{"itemcode", codes[i % 3]}, {"description", codes[i % 3]}, {"qty", 1}, {"uom", "UNIT"},
                     {"rate", 1}, {"unitprice", prices[i % 3]}, {"amount", prices[i % 3]}, {"location", "----"}});
    cents += std::llround(prices[i % 3] * 100);
  }
  const double amount = static_cast<double>(cents) / 100;
  return {{"billNo", number},
          {"sl_cs", {{"docno", number}, {"docdate", "2024-06-01"}, {"code", "300-C0001"},
                     {"companyname", "Cash Customer"}, {"docamt", amount}}},
          {"sl_csdtl", std::move(lines)},
          {"payment_received", Json::array({{{"payment_name", "Cash"}, {"payment_type", "CASH"},
                                             {"account_code", ""}, {"amount", amount}}})}};
}

// The bill's rows removed again, so that the replay can write the same keys.
Result<void> bill_remove(const AccountingDbSettings& settings, const std::string& number) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  auto transaction = Transaction::begin(*connection);
  if (!transaction) return std::unexpected(transaction.error());
  auto columns = ardenoacc_table_columns_conn(*transaction, posting_column_tables());
  if (!columns) return std::unexpected(columns.error());
  if (auto done = posted_documents_delete(*transaction, *columns, number, bill_document_set_for(1)); !done) return done;
  return transaction->commit();
}

void BM_PostFiftyLineBill(benchmark::State& state) {
  bench::BenchDatabase& p = peer();
  if (!p.db) {
    state.SkipWithError(p.failure.c_str());
    return;
  }
  const AccountingDbSettings settings = p.db->settings();
  const BillPostingServices services = bill_posting_routes::bill_posting_services();
  // A first bill creates what every later bill finds (the customer's own
  // ledger account).
  std::optional<PostingConnection> first;
  if (auto posted = bill_post_firebird(first, settings, bench_bill("BENCH-0"), services); !posted) {
    state.SkipWithError(posted.error().message.c_str());
    return;
  }
  first.reset();
  double posting_seconds = 0;
  double replay_seconds = 0;
  int run = 0;
  for (auto _ : state) {
    const std::string number = fmt::format("BENCH-{}", ++run);
    std::string script;
    bool bound = false;
    auto inner = ardenoacc_connect(settings);
    if (!inner) {
      state.SkipWithError(inner.error().message.c_str());
      return;
    }
    std::optional<PostingConnection> slot;
    slot.emplace(PostingConnection{settings, Connection(std::make_unique<RecordingBackend>(std::move(*inner), script, bound)),
                                   {}, std::nullopt});
    // The batch's connection has its caches from the bills before.
    if (auto warmed = ardenoacc_table_columns(slot->connection, posting_column_tables()); warmed) {
      slot->column_cache = std::move(*warmed);
    }
    script.clear();
    const Json body = bench_bill(number);
    auto started = std::chrono::steady_clock::now();
    auto posted = bill_post_firebird(slot, settings, body, services);
    posting_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!posted) {
      state.SkipWithError(posted.error().message.c_str());
      return;
    }
    if (bound) {
      state.SkipWithError("the posting bound a parameter, which the replay cannot send");
      return;
    }
    slot.reset();
    if (auto removed = bill_remove(settings, number); !removed) {
      state.SkipWithError(removed.error().message.c_str());
      return;
    }
    started = std::chrono::steady_clock::now();
    auto replayed = p.db->run_isql("SET TERM ^ ;\n" + script + "SET TERM ; ^\n");
    replay_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!replayed) {
      state.SkipWithError(replayed.error().message.substr(0, 2000).c_str());
      return;
    }
  }
  state.counters["lines"] = line_count;
  state.counters["posting_ms"] = 1000 * posting_seconds / static_cast<double>(state.iterations());
  state.counters["isql_replay_ms"] = 1000 * replay_seconds / static_cast<double>(state.iterations());
  if (replay_seconds > 0) state.counters["ratio"] = posting_seconds / replay_seconds;
}

BENCHMARK(BM_PostFiftyLineBill)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace vontrel::accounting::bill_posting
