// The stock card of an item with 100,000 ST_TR movements, read through the
// stock card operation, against the card's movement SELECT run through
// isql-fb on the same database ("of_isql": the operation's time as a share
// of isql's; the target is at most 2). The isql case runs first.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "accounting/stock_documents/stock_card.hpp"
#include "firebird_bench_database.hpp"

namespace vontrel::accounting::stock_documents {
namespace {

constexpr int movement_count = 100000;

const std::string movements_sql =
    "SELECT CAST(POSTDATE AS DATE) AS POSTDATE, CAST(DOCTYPE AS VARCHAR(20)) AS DOCTYPE, CAST(DOCNO AS VARCHAR(80)) "
    "AS DOCNO, CAST(QTY AS DOUBLE PRECISION) AS QTY, CAST(COST AS DOUBLE PRECISION) AS COST, CAST(PRICE AS DOUBLE "
    "PRECISION) AS PRICE, DOCKEY FROM ST_TR WHERE ITEMCODE='BENCH' ORDER BY POSTDATE, DOCKEY;";

bench::BenchDatabase& card_peer() {
  static bench::BenchDatabase shared = [] {
    bench::BenchDatabase p = bench::bench_database({"schema.sql", "generators.sql", "posting.sql", "stock_documents.sql"});
    if (!p.db) return p;
    auto filled = p.db->run_isql(fmt::format(
        "CREATE INDEX ST_TR_ITEMCODE ON ST_TR (ITEMCODE); COMMIT;\n"
        "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION, ISACTIVE, BALSQTY) VALUES (90, 'BENCH', 'Bench Item', TRUE, "
        "{});\n"
        "SET TERM ^;\n"
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < {}) DO BEGIN "
        "INSERT INTO ST_TR (TRANSNO, DOCTYPE, DOCKEY, DTLKEY, ITEMCODE, QTY, LOCATION, POSTDATE, DOCNO, COST, PRICE) "
        "VALUES (100000 + :I, IIF(MOD(:I, 2) = 0, 'GR', 'CS'), 20000 + :I / 3, 20000 + :I, 'BENCH', "
        "IIF(MOD(:I, 2) = 0, 2, -1), IIF(MOD(:I, 5) = 0, 'STOR', '----'), DATEADD(:I / 100 DAY TO DATE '2020-01-01'), "
        "'DOC-' || :I, 1.25, 3.5); I = I + 1; END END^\n"
        "SET TERM ;^\n",
        movement_count / 2, movement_count));
    if (!filled) {
      p.failure = filled.error().message;
      p.db.reset();
    }
    return p;
  }();
  return shared;
}

double isql_seconds = 0;

void BM_StockCardThroughIsql(benchmark::State& state) {
  isql_seconds = bench::isql_seconds_per_run(state, card_peer(), movements_sql);
}

void BM_StockCardOperation(benchmark::State& state) {
  const Json body = Json{{"product", "BENCH"}, {"useDateFrom", false}};
  const double per_iteration = bench::seconds_per_run(
      state, card_peer(), [&](vontrel::testing::FirebirdTestDatabase& db) -> std::optional<std::string> {
        auto result = stock_card_with_fallback(db.settings(), body);
        if (!result) return result.error().message;
        if (result->at("rows").size() != static_cast<std::size_t>(movement_count))
          return std::string("the card does not hold every movement");
        benchmark::DoNotOptimize(result);
        return std::nullopt;
      });
  if (per_iteration == 0) return;
  state.counters["rows"] = movement_count;
  if (isql_seconds > 0) state.counters["of_isql"] = per_iteration / isql_seconds;
}

BENCHMARK(BM_StockCardThroughIsql)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StockCardOperation)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vontrel::accounting::stock_documents
