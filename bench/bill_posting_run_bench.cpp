// A 50-line bill posted as the counter posts it: one POST /post_bill to a
// running local API server, timed from the request to the last byte of the
// answer (the route's connect, caches, sequence, writer and read-back
// included), on a database of a mature shop: 50,000 items and 200,000
// stock movements. The baseline is isql-fb (its own connect included)
// replaying the very statements that the posting of the same bill sent,
// recorded on its connection beforehand. Between runs the bill's rows are
// removed, so every run writes the same bill. The two run in alternating
// pairs; "ratio_min", "ratio_median" and "ratio_max" are the pairs'
// posting time over the replay's.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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
#include "accounting/cloud_api/ardeno_api.hpp"
#include "firebird_bench_database.hpp"
#include "http_route_bench.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

constexpr int line_count = 50;

constexpr int stored_items = 50000;
constexpr int stored_movements = 200000;

// The stored items and their movements, written server-side; the bill's own
// items get their share of the movements too.
std::string mature_shop_script() {
  return fmt::format(
      "SET TERM ^ ;\nEXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < {0}) DO BEGIN "
      "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION, ISACTIVE, REFPRICE, BALSQTY) VALUES (500000 + :I, "
      "'ITEM' || LPAD(:I, 6, '0'), 'Stored', TRUE, 1, 0); I = I + 1; END END^\n"
      "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < {1}) DO BEGIN "
      "INSERT INTO ST_TR (TRANSNO, DOCTYPE, DOCKEY, DTLKEY, ITEMCODE, QTY, LOCATION, POSTDATE) VALUES (900000 + :I, "
      "IIF(MOD(:I, 2) = 0, 'GR', 'CS'), 900000 + :I / 5, 900000 + :I, IIF(MOD(:I, 100) = 0, "
      "IIF(MOD(:I, 300) = 0, 'A100', IIF(MOD(:I, 300) = 100, 'B200', 'BAG')), 'ITEM' || LPAD(MOD(:I, {0}), 6, '0')), "
      "IIF(MOD(:I, 2) = 0, 2, -1), '----', DATEADD(:I / 200 DAY TO DATE '2021-01-01')); I = I + 1; END END^\n"
      "SET TERM ; ^\nCOMMIT;\n",
      stored_items, stored_movements);
}

bench::BenchDatabase& peer() {
  static bench::BenchDatabase shared = bench::bench_database_filled(
      {"schema.sql", "generators.sql", "posting.sql", "loyalty.sql", "bill_documents.sql", "posting_run.sql"},
      mature_shop_script());
  return shared;
}

// Passes everything to a real connection and writes each statement down
// in the form isql-fb runs it.
class RecordingBackend : public ConnectionBackend {
 public:
  RecordingBackend(Connection inner, std::string& script, bool& bound) : inner_(std::move(inner)), script_(script), bound_(bound) {}
  ConnectionKind kind() const override { return inner_.kind(); }
  // A statement that failed (a probe the posting fell back from) is left
  // out: isql-fb would stop at it.
  Result<std::vector<Row>> query(std::string_view sql, std::span<const SqlParam> params) override {
    auto rows = inner_.query(sql, params);
    if (rows) record(sql, params);
    return rows;
  }
  Result<std::uint64_t> execute(std::string_view sql, std::span<const SqlParam> params) override {
    auto changed = inner_.execute(sql, params);
    if (changed) record(sql, params);
    return changed;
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

// The statements that posting `body` sends, in the form isql-fb runs them,
// recorded on a posting of the bill that is then removed again.
Result<std::string> recorded_posting(const AccountingDbSettings& settings, const Json& body,
                                     const BillPostingServices& services) {
  std::string script;
  bool bound = false;
  auto inner = ardenoacc_connect(settings);
  if (!inner) return std::unexpected(inner.error());
  std::optional<PostingConnection> slot;
  slot.emplace(PostingConnection{settings, Connection(std::make_unique<RecordingBackend>(std::move(*inner), script, bound)),
                                 {}, std::nullopt});
  // The column cache is read before the recording starts: the replay then
  // carries the posting's own statements only.
  if (auto warmed = ardenoacc_table_columns(slot->connection, posting_column_tables()); warmed) {
    slot->column_cache = std::move(*warmed);
  }
  script.clear();
  auto posted = bill_post_firebird(slot, settings, body, services);
  slot.reset();
  if (!posted) return std::unexpected(posted.error());
  if (bound) return fail("the posting bound a parameter, which the replay cannot send");
  if (auto removed = bill_remove(settings, body.at("billNo").get<std::string>()); !removed) {
    return std::unexpected(removed.error());
  }
  return script;
}

void BM_PostFiftyLineBill(benchmark::State& state) {
  bench::BenchDatabase& p = peer();
  if (!p.db) {
    state.SkipWithError(p.failure.c_str());
    return;
  }
  const AccountingDbSettings settings = p.db->settings();
  const BillPostingServices services = bill_posting_routes::bill_posting_services();
  const AccountingLoginDefaults login = bench::bench_login();
  PostingBatchRegistry batches;
  // The benchmark posts into the database only.
  const cloud_api::ArdenoApi cloud{[]() -> Result<cloud_api::ArdenoApiEndpoint> { return fail("no cloud API here"); },
                                   [] { return std::filesystem::temp_directory_path(); }};
  bench::RouteServer api = bench::route_server(
      [&](http_api::Router& router) { return bill_posting_routes::add_routes(router, login, batches, cloud); });
  if (!api.server) {
    state.SkipWithError(api.failure.c_str());
    return;
  }
  // A first bill creates what every later bill finds (the customer's own
  // ledger account).
  if (auto failed = bench::route_post_ok(*api.server, *p.db, "/post_bill", bench_bill("BENCH-0").dump())) {
    state.SkipWithError(failed->c_str());
    return;
  }
  bench::PairTimes pairs;
  int run = 0;
  for (auto _ : state) {
    const std::string number = fmt::format("BENCH-{}", ++run);
    const Json body = bench_bill(number);
    auto script = recorded_posting(settings, body, services);
    if (!script) {
      state.SkipWithError(script.error().message.substr(0, 2000).c_str());
      return;
    }
    const std::string text = body.dump();
    auto posting = [&] { return bench::route_post_ok(*api.server, *p.db, "/post_bill", text); };
    auto replay = [&]() -> std::optional<std::string> {
      auto replayed = p.db->run_isql("SET TERM ^ ;\n" + *script + "SET TERM ; ^\n");
      // isql-fb's answer ends with the failure; what it printed before is
      // the replay's own output.
      if (!replayed) return replayed.error().message.substr(replayed.error().message.size() -
                                                            std::min<std::size_t>(2000, replayed.error().message.size()));
      return std::nullopt;
    };
    // Each side's time ends with its answer; the removal after it is not
    // counted.
    auto removed = [&]() -> std::optional<std::string> {
      if (auto done = bill_remove(settings, number); !done) return done.error().message;
      return std::nullopt;
    };
    if (auto failed = pairs.run_pair(run, posting, replay, removed)) {
      state.SkipWithError(failed->c_str());
      return;
    }
  }
  pairs.report(state, "posting", "isql_replay");
  state.counters["lines"] = line_count;
  state.counters["stored_items"] = stored_items;
  state.counters["stored_movements"] = stored_movements;
}

BENCHMARK(BM_PostFiftyLineBill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace vontrel::accounting::bill_posting
