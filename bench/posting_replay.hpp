#pragma once
// Bills posted into the accounting database as the counter posts them, and
// the baseline that replays the same postings: the statements a posting
// sent, recorded on its connection in the form isql-fb runs them.
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/posted_bill_removal.hpp"
#include "accounting/bill_posting/posting_run.hpp"
#include "accounting/bill_posting/posting_sequence.hpp"
#include "accounting/bill_posting/statement_runners.hpp"
#include "accounting/bill_posting_routes/routes.hpp"
#include "firebird_bench_database.hpp"
#include "http_route_bench.hpp"
#include "mature_shop_fill.hpp"

namespace vontrel::bench {

// A database of a mature shop with the fixtures a posting needs.
inline BenchDatabase& posting_peer() {
  static BenchDatabase shared = bench_database_filled(
      {"schema.sql", "generators.sql", "posting.sql", "loyalty.sql", "bill_documents.sql", "posting_run.sql"},
      mature_shop_script());
  return shared;
}

// Passes everything to a real connection and writes each statement down
// in the form isql-fb runs it.
class RecordingBackend : public accounting::ConnectionBackend {
 public:
  RecordingBackend(accounting::Connection inner, std::string& script, bool& bound)
      : inner_(std::move(inner)), script_(script), bound_(bound) {}
  accounting::ConnectionKind kind() const override { return inner_.kind(); }
  // A statement that failed (a probe the posting fell back from) is left
  // out: isql-fb would stop at it.
  Result<std::vector<accounting::Row>> query(std::string_view sql,
                                             std::span<const accounting::SqlParam> params) override {
    auto rows = inner_.query(sql, params);
    if (rows) record(sql, params);
    return rows;
  }
  Result<std::uint64_t> execute(std::string_view sql, std::span<const accounting::SqlParam> params) override {
    auto changed = inner_.execute(sql, params);
    if (changed) record(sql, params);
    return changed;
  }
  Result<void> begin(const accounting::TransactionOptions& options) override { return inner_.begin(options); }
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
  void record(std::string_view sql, std::span<const accounting::SqlParam> params) {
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
      const accounting::SqlParam& param = params[next++];
      if (param.is_null()) {
        text += "NULL";
      } else if (const std::string* value = param.text()) {
        text += accounting::sql_quote(*value);
      } else {
        bound_ = true;
        return;
      }
    }
    script_ += fmt::format("{}^\n", text);
  }
  accounting::Connection inner_;
  std::string& script_;
  bool& bound_;
};

// A cash sale of `lines` lines of the fixtures' items, paid in cash.
inline Json bench_bill(const std::string& number, int lines) {
  const char* codes[] = {"A100", "B200", "BAG"};
  const double prices[] = {2.5, 3.1, 0.2};
  Json rows = Json::array();
  std::int64_t cents = 0;
  for (int i = 0; i < lines; ++i) {
    rows.push_back({{"itemcode", codes[i % 3]},
                    {"description", codes[i % 3]},
                    {"qty", 1},
                    {"uom", "UNIT"},
                    {"rate", 1},
                    {"unitprice", prices[i % 3]},
                    {"amount", prices[i % 3]},
                    {"location", "----"}});
    cents += std::llround(prices[i % 3] * 100);
  }
  const double amount = static_cast<double>(cents) / 100;
  return {
      {"billNo", number},
      {"sl_cs",
       {{"docno", number},
        {"docdate", "2024-06-01"},
        {"code", "300-C0001"},
        {"companyname", "Cash Customer"},
        {"docamt", amount}}},
      {"sl_csdtl", std::move(rows)},
      {"payment_received",
       Json::array({{{"payment_name", "Cash"}, {"payment_type", "CASH"}, {"account_code", ""}, {"amount", amount}}})}};
}

// The bills' rows removed again, so that the next run can write the same
// keys; one transaction for all of them.
inline Result<void> bills_remove(const accounting::AccountingDbSettings& settings,
                                 const std::vector<std::string>& numbers) {
  using namespace accounting;
  using namespace accounting::bill_posting;
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  auto transaction = Transaction::begin(*connection);
  if (!transaction) return std::unexpected(transaction.error());
  auto columns = ardenoacc_table_columns_conn(*transaction, bill_posting::posting_column_tables());
  if (!columns) return std::unexpected(columns.error());
  for (const std::string& number : numbers) {
    auto earlier = bill_posting::earlier_posting_read(*transaction, number, bill_posting::bill_document_set_for(1));
    if (!earlier) return std::unexpected(earlier.error());
    auto moved = bill_posting::earlier_movements_read(*transaction, *earlier);
    if (!moved) return std::unexpected(moved.error());
    earlier->movements = std::move(*moved);
    if (auto done = bill_posting::posted_documents_delete(*transaction, *columns, number, *earlier); !done) {
      return done;
    }
  }
  return transaction->commit();
}

inline std::vector<std::string> bill_numbers(const std::vector<Json>& bills) {
  std::vector<std::string> numbers;
  for (const Json& bill : bills) numbers.push_back(bill.at("billNo").get<std::string>());
  return numbers;
}

// The statements that posting `bills` one after another on one connection
// (as the bills of a posting batch share theirs) sends, in the form isql-fb
// runs them, recorded on a posting of the bills that are then removed again.
inline Result<std::string> recorded_postings(const accounting::AccountingDbSettings& settings,
                                             const std::vector<Json>& bills,
                                             const accounting::bill_posting::BillPostingServices& services) {
  using namespace accounting;
  using namespace accounting::bill_posting;
  std::string script;
  bool bound = false;
  auto inner = ardenoacc_connect(settings);
  if (!inner) return std::unexpected(inner.error());
  std::optional<bill_posting::PostingConnection> slot;
  slot.emplace(bill_posting::PostingConnection{
      settings, Connection(std::make_unique<RecordingBackend>(std::move(*inner), script, bound)), {}, std::nullopt});
  // The column cache is read before the recording starts: the replay then
  // carries the posting's own statements only.
  if (auto warmed = ardenoacc_table_columns(slot->connection, bill_posting::posting_column_tables()); warmed) {
    slot->column_cache = std::move(*warmed);
  }
  script.clear();
  for (const Json& bill : bills) {
    auto posted = bill_posting::bill_post_firebird(slot, settings, bill, services);
    if (!posted) return std::unexpected(posted.error());
  }
  slot.reset();
  if (bound) return fail("the posting bound a parameter, which the replay cannot send");
  if (auto removed = bills_remove(settings, bill_numbers(bills)); !removed) return std::unexpected(removed.error());
  return script;
}

// A server running the bill posting routes with the program's posting batch
// registry, posting into the database only. It stays where it is made: the
// routes hold its members.
struct PostingRoute {
  PostingRoute() {
    api = route_server([this](http_api::Router& router) {
      return accounting::bill_posting_routes::add_routes(router, login, batches, cloud);
    });
  }
  PostingRoute(const PostingRoute&) = delete;
  PostingRoute& operator=(const PostingRoute&) = delete;

  // The server, after a first bill of `lines` lines numbered `number` that
  // creates what every later bill finds (the customer's own ledger
  // account); or the reason there is none.
  std::optional<std::string> start(const testing::FirebirdTestDatabase& db, const std::string& number, int lines) {
    if (!api.server) return api.failure;
    return route_post_ok(*api.server, db, "/post_bill", bench_bill(number, lines).dump());
  }

  accounting::AccountingLoginDefaults login = bench_login();
  accounting::bill_posting::PostingBatchRegistry batches;
  accounting::cloud_api::ArdenoApi cloud = no_cloud_api();
  RouteServer api;
};

// Runs a recorded posting through isql-fb; the reason to stop, if any.
inline std::optional<std::string> replay_posting(const testing::FirebirdTestDatabase& db, const std::string& script) {
  auto replayed = db.run_isql("SET TERM ^ ;\n" + script + "SET TERM ; ^\n");
  if (replayed) return std::nullopt;
  // isql-fb's answer ends with the failure; what it printed before is the
  // replay's own output.
  const std::string& text = replayed.error().message;
  return text.substr(text.size() - std::min<std::size_t>(2000, text.size()));
}

}  // namespace vontrel::bench
