// A posting costs the same in a shop that has posted for years: a first
// 10-line bill, its void, its re-post and its re-posts after the accountant
// deleted its receivable or renumbered its payment, by POST /post_bill into a shop of
// 500,000 earlier bills and into one of 50,000 (both with 200,000 stock
// movements), and a re-post and a void into a shop of 2,000,000 movements
// and into one of 200,000 (both with 50,000 bills), on the accounting schema
// as shipped with its unique payment numbers. Each operation is timed in
// alternating pairs ("ratio_median" is the larger shop's time over the
// smaller's), and posted once more on a connection that counts the server's
// page fetches of every statement through the MON$ tables of a second
// attachment: "fetches_ratio" compares the statements apart from the full
// reads the accounting schema leaves no key for (listed below, each printed
// with its fetches), and "st_tr_reads" counts the reads of the stock
// movements.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http_route_bench.hpp"
#include "posting_replay.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

constexpr int line_count = 10;
constexpr int fewer_bills = 50000;
constexpr int more_bills = 500000;
constexpr int fewer_movements = 200000;
constexpr int more_movements = 2000000;
// Pairs per operation: fewer than the usual 11, so that the benchmark stays
// within a few minutes on a shared machine.
constexpr int pairs_per_operation = 5;

const std::vector<std::string> posting_fixtures = {"schema.sql",  "generators.sql",     "posting.sql",
                                                   "loyalty.sql", "bill_documents.sql", "posting_run.sql"};

bench::BenchDatabase& shop(int bills, int movements) {
  auto fill = [](int b, int m) {
    return bench::bench_database_filled(
        posting_fixtures, bench::mature_shop_script(bench::mature_shop_items, m) + bench::mature_shop_bills_script(b));
  };
  static bench::BenchDatabase few_bills = fill(fewer_bills, fewer_movements);
  static bench::BenchDatabase many_bills = fill(more_bills, fewer_movements);
  static bench::BenchDatabase many_movements = fill(fewer_bills, more_movements);
  if (bills == more_bills) return many_bills;
  return movements == more_movements ? many_movements : few_bills;
}

// The statements whose condition no key of the posting reaches on the
// schema as shipped, each named whole: "{}" stands for what the statement
// composes (a literal, a key list), everything else must match exactly, so
// that no other statement on the same table is left out with them.
struct NamedFullRead {
  const char* statement;
  const char* what;
};
constexpr NamedFullRead named_full_reads[] = {
    {"SELECT CAST(DOCKEY AS BIGINT), CAST(GLTRANSID AS BIGINT), CANCELLED, CODE, CAST(COALESCE(DOCAMT,0) AS DOUBLE "
     "PRECISION) FROM AR_IV WHERE DOCNO={}",
     "receivables under the number (decision)"},
    {"SELECT CAST(DOCKEY AS BIGINT), CAST(GLTRANSID AS BIGINT), CANCELLED, CODE, CAST(COALESCE(DOCAMT,0) AS DOUBLE "
     "PRECISION) FROM AR_CN WHERE DOCNO={}",
     "returns' receivables under the number (decision)"},
    {"SELECT COUNT(DISTINCT H.DOCKEY), COUNT(D.DOCKEY) FROM AR_IV H LEFT JOIN AR_IVDTL D ON D.DOCKEY=H.DOCKEY WHERE "
     "H.DOCNO={}",
     "post verification: receivables and their lines under the number"},
    {"SELECT DISTINCT CAST(GLTRANSID AS BIGINT) FROM GL_TRANS WHERE REF1={} AND FROMDOCTYPE={} AND TABLETYPE='M'",
     "re-post of a bill whose receivable was deleted: its ledger groups by the number"},
    {"SELECT CAST(DOCKEY AS BIGINT), DOCNO, CODE, CAST(GLTRANSID AS BIGINT), CAST(COALESCE(DOCAMT,0) AS DOUBLE "
     "PRECISION) FROM AR_PM WHERE GLTRANSID IN ({})",
     "payments of the second ledger group, read when a cash book's payment is not under the bill's numbers"},
    {"SELECT FIRST 1 REF1 FROM GL_TRANS WHERE REF1 STARTING WITH {} AND FROMDOCTYPE='OR' AND TABLETYPE='M' AND "
     "RECONDATE IS NOT NULL",
     "bank reconciliation guard"},
    {"SELECT CAST(DOCKEY AS BIGINT), FROMDOCTYPE, CAST(FROMDOCKEY AS BIGINT), TODOCTYPE, CAST(TODOCKEY AS BIGINT), "
     "CAST(COALESCE(KOAMT,0) AS DOUBLE PRECISION) FROM AR_KNOCKOFF WHERE (TODOCTYPE={} AND TODOCKEY IN ({})) OR "
     "(FROMDOCTYPE={} AND FROMDOCKEY IN ({})) OR (FROMDOCTYPE={} AND FROMDOCKEY IN ({})) OR (TODOCTYPE={} AND "
     "TODOCKEY IN ({}))",
     "knock-offs of the receivable and its payments, either side"},
    {"SELECT CAST(TRANSNO AS BIGINT), ITEMCODE, CAST(COALESCE(QTY,0) AS DOUBLE PRECISION) FROM ST_TR WHERE DOCKEY "
     "IN ({}) AND DOCTYPE={}",
     "stock movements of the earlier posting"},
    {"DELETE FROM ST_TR_SN WHERE DOCKEY IN ({}) AND DOCTYPE={}", "serial numbers of the earlier posting"},
    {"UPDATE SL_PT SET CANCELLED=TRUE WHERE DOCNO IN ({}) AND FROMDOCTYPE={} AND COALESCE(VOUCHERVALUE,0)=0",
     "void: the bill's point rows"},
    {"DELETE FROM SL_PT WHERE DOCNO IN ({}) AND FROMDOCTYPE={} AND COALESCE(VOUCHERVALUE,0)=0",
     "removal: the bill's point rows"},
    {"UPDATE SL_PT SET USEDBYDOCNO=NULL, USEDBYDOCTYPE=NULL WHERE USEDBYDOCNO={} AND USEDBYDOCTYPE='CS' AND "
     "VOUCHERVALUE IS NOT NULL",
     "vouchers the bill redeemed"},
};

// Whether `sql` is the statement `form`: its text in order, whole, with
// anything in place of each "{}".
bool statement_of_form(std::string_view sql, std::string_view form) {
  std::size_t hole = form.find("{}");
  if (hole == std::string_view::npos) return sql == form;
  if (!sql.starts_with(form.substr(0, hole))) return false;
  std::size_t at = hole;
  for (std::size_t piece = hole + 2;; piece = hole + 2) {
    hole = form.find("{}", piece);
    const std::string_view text = form.substr(piece, hole == std::string_view::npos ? hole : hole - piece);
    if (hole == std::string_view::npos) return sql.size() >= at + text.size() && sql.ends_with(text);
    const std::size_t found = sql.find(text, at);
    if (found == std::string_view::npos) return false;
    at = found + text.size();
  }
}

const char* named_full_read(std::string_view sql) {
  for (const NamedFullRead& read : named_full_reads) {
    if (statement_of_form(sql, read.statement)) return read.what;
  }
  return nullptr;
}

// How the read of the earlier posting's stock movements begins.
constexpr std::string_view stock_movements_read =
    "SELECT CAST(TRANSNO AS BIGINT), ITEMCODE, CAST(COALESCE(QTY,0) AS DOUBLE PRECISION) FROM ST_TR WHERE DOCKEY IN (";

struct StatementFetches {
  std::string sql;
  std::int64_t fetches = 0;
  double ms = 0;  // the statement's own time, without the counters' reads
};

// Passes everything to a real connection and, around each statement, reads
// the posting attachment's page fetches through another attachment (a new
// transaction each time, so each read sees the counters afresh).
class FetchCountingBackend : public ConnectionBackend {
 public:
  FetchCountingBackend(Connection inner, Connection monitor, std::int64_t attachment,
                       std::vector<StatementFetches>& counted, std::optional<std::string>& failure)
      : inner_(std::move(inner)),
        monitor_(std::move(monitor)),
        attachment_(attachment),
        counted_(counted),
        failure_(failure) {}
  ConnectionKind kind() const override { return inner_.kind(); }
  Result<std::vector<Row>> query(std::string_view sql, std::span<const SqlParam> params) override {
    const std::int64_t before = fetches();
    const auto started = std::chrono::steady_clock::now();
    auto rows = inner_.query(sql, params);
    const double ms = bench::seconds_since(started) * 1000;
    counted_.push_back({std::string(sql), fetches() - before, ms});
    return rows;
  }
  Result<std::uint64_t> execute(std::string_view sql, std::span<const SqlParam> params) override {
    const std::int64_t before = fetches();
    const auto started = std::chrono::steady_clock::now();
    auto changed = inner_.execute(sql, params);
    const double ms = bench::seconds_since(started) * 1000;
    counted_.push_back({std::string(sql), fetches() - before, ms});
    return changed;
  }
  Result<void> begin(const TransactionOptions& options) override { return inner_.begin(options); }
  Result<void> commit(bool retaining) override { return inner_.commit(retaining); }
  Result<void> rollback(bool retaining) override { return inner_.rollback(retaining); }
  bool in_transaction() const override { return inner_.in_transaction(); }
  void close() override { inner_.close(); }

 private:
  // The posting attachment's page fetches so far. A count that cannot be
  // read is kept as the failure (the first one) and answered as 0: the
  // counted posting then ends with it instead of a figure.
  std::int64_t fetches() {
    auto counted = fetches_read();
    if (counted) return *counted;
    if (!failure_) failure_ = counted.error().message;
    return 0;
  }
  Result<std::int64_t> fetches_read() {
    // A context of its own each time: the monitoring tables keep the
    // snapshot a transaction first saw.
    TransactionOptions options;
    options.fresh_context = true;
    auto transaction = Transaction::begin(monitor_, options);
    if (!transaction) return fail(fmt::format("page fetches not counted: {}", transaction.error().message));
    auto row = monitor_.query_one(fmt::format("SELECT I.MON$PAGE_FETCHES FROM MON$ATTACHMENTS A JOIN MON$IO_STATS I "
                                              "ON I.MON$STAT_ID=A.MON$STAT_ID WHERE A.MON$ATTACHMENT_ID={}",
                                              attachment_));
    (void)transaction->rollback(false);
    if (!row) return fail(fmt::format("page fetches not counted: {}", row.error().message));
    const std::int64_t* value = row->has_value() && !(**row).empty() ? (**row)[0].value.integer() : nullptr;
    if (!value) return fail(fmt::format("page fetches not counted: attachment {} has no I/O counters", attachment_));
    return *value;
  }
  Connection inner_;
  Connection monitor_;
  std::int64_t attachment_;
  std::vector<StatementFetches>& counted_;
  std::optional<std::string>& failure_;
};

// One operation on a bill: what comes before it (untimed), the bill it
// posts, and the removal after it.
struct Operation {
  const char* name;
  std::function<Json(const std::string&)> prepare;  // posted first, or null
  std::function<Json(const std::string&)> body;
  // What the accountant changed after the first posting (isql), or null.
  std::function<std::string(const std::string&)> changed = nullptr;
};

// The prepared bill's documents, with what it did to the database first.
Result<void> operation_prepared(testing::FirebirdTestDatabase& db, const Operation& operation,
                                const std::string& number) {
  if (!operation.changed) return {};
  return db.run_isql(operation.changed(number));
}

Json cancelled_bill(const std::string& number) {
  Json body = bench::bench_bill(number, line_count);
  body["sl_cs"]["cancelled"] = true;
  return body;
}

Json reposted_bill(const std::string& number) {
  Json body = bench::bench_bill(number, line_count);
  body["repost"] = true;
  return body;
}

Json first_bill(const std::string& number) { return bench::bench_bill(number, line_count); }

const Operation first_posting{"first", nullptr, first_bill};
const Operation void_posting{"void", first_bill, cancelled_bill};
const Operation repost_posting{"repost", first_bill, reposted_bill};
// The receivable (and its knock-off) deleted in the accounting product: the
// re-post finds the earlier ledger groups by the bill's number.
const Operation repost_without_receivable{
    "norecv", first_bill, reposted_bill, [](const std::string& number) {
      return fmt::format(
          "DELETE FROM AR_KNOCKOFF WHERE TODOCTYPE='IV' AND TODOCKEY IN (SELECT DOCKEY FROM AR_IV WHERE DOCNO='{0}');\n"
          "DELETE FROM AR_IV WHERE DOCNO='{0}';\nCOMMIT;",
          number);
    }};

// The bill's payment given a number of the accountant's own: the re-post
// finds it through its ledger group.
const Operation repost_renumbered_payment{
    "renumbered", first_bill, reposted_bill, [](const std::string& number) {
      return fmt::format("UPDATE AR_PM SET DOCNO='OR-' || DOCKEY WHERE DOCNO='{}';\nCOMMIT;", number);
    }};

// What one counted posting of `operation` fetched: in all, outside the
// named full reads, and how often it read the stock movements.
struct FetchCount {
  std::int64_t all = 0;
  std::int64_t outside_named = 0;
  int stock_reads = 0;
};

Result<FetchCount> counted_posting(testing::FirebirdTestDatabase& db, const Operation& operation,
                                   const std::string& number, const std::string& shop_name) {
  const AccountingDbSettings& settings = db.settings();
  const BillPostingServices services = bill_posting_routes::bill_posting_services();
  std::optional<PostingConnection> slot;
  if (operation.prepare) {
    if (auto posted = bill_post_firebird(slot, settings, operation.prepare(number), services); !posted) {
      return std::unexpected(posted.error());
    }
    slot.reset();
    if (auto changed = operation_prepared(db, operation, number); !changed) return std::unexpected(changed.error());
  }
  auto inner = ardenoacc_connect(settings);
  auto monitor = ardenoacc_connect(settings);
  if (!inner) return std::unexpected(inner.error());
  if (!monitor) return std::unexpected(monitor.error());
  auto id = inner->query_one("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
  if (!id || !id->has_value()) return fail("no attachment id");
  const std::int64_t attachment = *(**id)[0].value.integer();
  std::vector<StatementFetches> counted;
  std::optional<std::string> uncounted;
  slot.reset();
  auto counting = std::make_unique<FetchCountingBackend>(std::move(*inner), std::move(*monitor), attachment, counted,
                                                         uncounted);
  slot.emplace(PostingConnection{settings, Connection(std::move(counting)), {}, std::nullopt});
  if (auto warmed = ardenoacc_table_columns(slot->connection, posting_column_tables()); warmed) {
    slot->column_cache = std::move(*warmed);
  }
  counted.clear();
  uncounted.reset();
  auto posted = bill_post_firebird(slot, settings, operation.body(number), services);
  slot.reset();
  if (!posted) return std::unexpected(posted.error());
  if (uncounted) return fail(*uncounted);
  if (auto removed = bench::bills_remove(settings, {number}); !removed) return std::unexpected(removed.error());
  FetchCount count;
  for (const StatementFetches& statement : counted) {
    const char* named = named_full_read(statement.sql);
    count.all += statement.fetches;
    if (!named) count.outside_named += statement.fetches;
    if (statement.sql.starts_with(stock_movements_read)) ++count.stock_reads;
    fmt::print(stderr, "{:>6} {:>14} {:>10} {:>9.1f}ms {:<6} {}\n", operation.name, shop_name, statement.fetches,
               statement.ms, named ? "named" : "", statement.sql.substr(0, 150));
  }
  return count;
}

// One side of a pair: prepared (untimed), posted (timed), removed (untimed).
std::optional<std::string> timed_side(bench::PostingRoute& route, testing::FirebirdTestDatabase& db,
                                      const Operation& operation, const std::string& number, double& seconds) {
  if (operation.prepare) {
    if (auto failed = bench::route_post_ok(*route.api.server, db, "/post_bill", operation.prepare(number).dump())) {
      return failed;
    }
    if (auto changed = operation_prepared(db, operation, number); !changed) return changed.error().message;
  }
  const std::string text = operation.body(number).dump();
  const auto started = std::chrono::steady_clock::now();
  if (auto failed = bench::route_post_ok(*route.api.server, db, "/post_bill", text)) return failed;
  seconds = bench::seconds_since(started);
  if (auto removed = bench::bills_remove(db.settings(), {number}); !removed) return removed.error().message;
  return std::nullopt;
}

void compare_shops(benchmark::State& state, const Operation& operation, bench::BenchDatabase& larger,
                   bench::BenchDatabase& smaller, const char* larger_name, const char* smaller_name) {
  for (bench::BenchDatabase* side : {&larger, &smaller}) {
    if (!side->db) {
      state.SkipWithError(side->failure.c_str());
      return;
    }
  }
  bench::PostingRoute route;
  for (bench::BenchDatabase* side : {&larger, &smaller}) {
    if (auto failed = route.start(*side->db, "MATURE-0", line_count)) {
      state.SkipWithError(failed->c_str());
      return;
    }
  }
  bench::PairTimes pairs;
  int run = 0;
  for (auto _ : state) {
    ++run;
    const std::string number = fmt::format("MATURE-{}-{}", operation.name, run);
    double times[2] = {0, 0};
    for (const bool larger_turn : {run % 2 == 0, run % 2 != 0}) {
      bench::BenchDatabase& side = larger_turn ? larger : smaller;
      if (auto failed = timed_side(route, *side.db, operation, number, times[larger_turn ? 0 : 1])) {
        state.SkipWithError(failed->c_str());
        return;
      }
    }
    pairs.add(times[0], times[1]);
  }
  pairs.report(state, larger_name, smaller_name);
  std::array<FetchCount, 2> counts;
  for (int side = 0; side < 2; ++side) {
    auto counted = counted_posting(*(side == 0 ? larger : smaller).db, operation,
                                   fmt::format("COUNTED-{}", operation.name), side == 0 ? larger_name : smaller_name);
    if (!counted) {
      state.SkipWithError(counted.error().message.c_str());
      return;
    }
    counts[side] = *counted;
  }
  state.counters[fmt::format("{}_fetches", larger_name)] = static_cast<double>(counts[0].all);
  state.counters[fmt::format("{}_fetches", smaller_name)] = static_cast<double>(counts[1].all);
  state.counters[fmt::format("{}_fetches_unnamed", larger_name)] = static_cast<double>(counts[0].outside_named);
  state.counters[fmt::format("{}_fetches_unnamed", smaller_name)] = static_cast<double>(counts[1].outside_named);
  const std::int64_t smaller_unnamed = std::max<std::int64_t>(1, counts[1].outside_named);
  state.counters["fetches_ratio"] = static_cast<double>(counts[0].outside_named) / static_cast<double>(smaller_unnamed);
  state.counters["st_tr_reads"] = counts[0].stock_reads;
}

void BM_BillsFirstPosting(benchmark::State& state) {
  compare_shops(state, first_posting, shop(more_bills, fewer_movements), shop(fewer_bills, fewer_movements),
                "bills_500k", "bills_50k");
}
void BM_BillsVoid(benchmark::State& state) {
  compare_shops(state, void_posting, shop(more_bills, fewer_movements), shop(fewer_bills, fewer_movements),
                "bills_500k", "bills_50k");
}
void BM_BillsRepost(benchmark::State& state) {
  compare_shops(state, repost_posting, shop(more_bills, fewer_movements), shop(fewer_bills, fewer_movements),
                "bills_500k", "bills_50k");
}
void BM_BillsRepostWithoutReceivable(benchmark::State& state) {
  compare_shops(state, repost_without_receivable, shop(more_bills, fewer_movements), shop(fewer_bills, fewer_movements),
                "bills_500k", "bills_50k");
}
void BM_BillsRepostRenumberedPayment(benchmark::State& state) {
  compare_shops(state, repost_renumbered_payment, shop(more_bills, fewer_movements), shop(fewer_bills, fewer_movements),
                "bills_500k", "bills_50k");
}
void BM_MovementsRepost(benchmark::State& state) {
  compare_shops(state, repost_posting, shop(fewer_bills, more_movements), shop(fewer_bills, fewer_movements),
                "movements_2m", "movements_200k");
}
void BM_MovementsVoid(benchmark::State& state) {
  compare_shops(state, void_posting, shop(fewer_bills, more_movements), shop(fewer_bills, fewer_movements),
                "movements_2m", "movements_200k");
}

BENCHMARK(BM_BillsFirstPosting)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(pairs_per_operation);
BENCHMARK(BM_BillsVoid)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(pairs_per_operation);
BENCHMARK(BM_BillsRepost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(pairs_per_operation);
BENCHMARK(BM_BillsRepostWithoutReceivable)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(pairs_per_operation);
BENCHMARK(BM_BillsRepostRenumberedPayment)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(pairs_per_operation);
BENCHMARK(BM_MovementsRepost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(pairs_per_operation);
BENCHMARK(BM_MovementsVoid)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(pairs_per_operation);

}  // namespace
}  // namespace vontrel::accounting::bill_posting
