// The balance export of 5,000 items at 20 locations (100,000 rows, the
// largest export allowed) with its quantity-on-hand sums, against isql-fb
// running the export's base query and one sum over the whole of ST_TR on
// the same database ("of_isql": the export's time as a share of isql's; the
// target is at most 2). The isql case runs first.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "firebird_bench_database.hpp"
#include "import_export/excel_export_queries.hpp"

namespace vontrel::import_export {
namespace {

// Fills one database on first use and runs both benchmarks against it, so they read the same rows.
// The isql benchmark leaves its mean seconds in a global, which the export benchmark divides its
// own mean by; that order is needed for the ratio to appear. A database that could not be made
// keeps its failure text, and each benchmark is then skipped with it.
constexpr int item_count = 5000;
constexpr int location_count = 20;

// The row cap is one above the 5000 * 20 = 100,000 rows expected, so it cuts nothing off. The
// first statement leaves QOH null and the second sums it separately; nothing here merges the two
// results.
const std::string baseline_sql =
    "SELECT FIRST 100001 i.CODE AS ITEMCODE,i.DESCRIPTION,u.UOM,l.CODE AS LOCATION,CAST(NULL AS DOUBLE PRECISION) AS "
    "QOH FROM ST_ITEM i JOIN ST_ITEM_UOM u ON u.CODE=i.CODE AND u.ISBASE=TRUE CROSS JOIN ST_LOCATION l WHERE 1=1 AND "
    "i.ISACTIVE=TRUE AND l.ISACTIVE=TRUE ORDER BY i.CODE,l.CODE;\n"
    "SELECT ITEMCODE,LOCATION,CAST(COALESCE(SUM(QTY),0) AS DOUBLE PRECISION) AS QOH FROM ST_TR GROUP BY "
    "ITEMCODE,LOCATION;\n";

// Each item takes 40 transaction numbers: receipts use offsets 0 to 18, the extra sales 20 to 36,
// so none collide. Item 3 at location 4 gets 124 with 3 in and 144 with 1 out, a balance of 2;
// locations not divisible by 4 keep 3. That makes 24 movements an item, 120,000 in all.
bench::BenchDatabase& balance_peer() {
  // Every item moved at each location but the last, some twice.
  static bench::BenchDatabase shared = bench::bench_database_filled(
      {"schema.sql", "exports.sql"},
      fmt::format(
          "CREATE INDEX ST_TR_ITEMCODE ON ST_TR (ITEMCODE); COMMIT;\n"
          "DELETE FROM ST_TR; DELETE FROM ST_ITEM; DELETE FROM ST_LOCATION; COMMIT;\n"
          "SET TERM ^;\n"
          "EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE L INTEGER; BEGIN\n"
          "  L = 0; WHILE (L < {1}) DO BEGIN\n"
          "    INSERT INTO ST_LOCATION (CODE, DESCRIPTION) VALUES ('LOC' || LPAD(:L, 2, '0'), 'Rak'); L = L + 1; END\n"
          "  WHILE (I < {0}) DO BEGIN\n"
          "    INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION, ISACTIVE) VALUES (:I + 1, 'IT' || LPAD(:I, 5, '0'), "
          "'Barang', TRUE);\n"
          "    INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFPRICE, ISBASE) VALUES (:I + 1, 'IT' || LPAD(:I, 5, "
          "'0'), 'UNIT', 1, 1, TRUE);\n"
          "    L = 0; WHILE (L < {1} - 1) DO BEGIN\n"
          "      INSERT INTO ST_TR (TRANSNO, DOCTYPE, ITEMCODE, QTY, LOCATION) VALUES (:I * 40 + :L, 'RC', 'IT' || "
          "LPAD(:I, 5, '0'), 3, 'LOC' || LPAD(:L, 2, '0'));\n"
          "      IF (MOD(:L, 4) = 0) THEN INSERT INTO ST_TR (TRANSNO, DOCTYPE, ITEMCODE, QTY, LOCATION) VALUES (:I * "
          "40 + 20 + :L, 'CS', 'IT' || LPAD(:I, 5, '0'), -1, 'LOC' || LPAD(:L, 2, '0'));\n"
          "      L = L + 1; END\n"
          "    I = I + 1; END\n"
          "END^\n"
          "SET TERM ;^\n",
          item_count, location_count));
  return shared;
}

// Stays 0 when the isql benchmark was filtered out or skipped, and the ratio is then left out.
double isql_seconds = 0;

void BM_BalanceThroughIsql(benchmark::State& state) {
  isql_seconds = bench::isql_seconds_per_run(state, balance_peer(), baseline_sql);
}

void BM_BalanceExport(benchmark::State& state) {
  const Json body = Json{{"mode", "balance"}};
  QohJob job{std::chrono::steady_clock::now()};
  const double per_iteration = bench::seconds_per_run(
      state, balance_peer(), [&](vontrel::testing::FirebirdTestDatabase& db) -> std::optional<std::string> {
        auto result = excel_export_query(db.settings(), body, &job, default_export_connect());
        if (!result) return result.error().message;
        // The last location has no movements, so an export that dropped items without stock there
        // would come up short and be timed for less work.
        if (result->at("rows").size() != static_cast<std::size_t>(item_count * location_count))
          return std::string("the export does not hold every item at every location");
        benchmark::DoNotOptimize(result);
        return std::nullopt;
      });
  // Zero means the run was skipped with an error, so there is no time to report.
  if (per_iteration == 0) return;
  state.counters["rows"] = item_count * location_count;
  if (isql_seconds > 0) state.counters["of_isql"] = per_iteration / isql_seconds;
}

// Benchmarks run in the order they are registered, so this one must stay above the export for
// isql_seconds to be set in time.
BENCHMARK(BM_BalanceThroughIsql)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BalanceExport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vontrel::import_export
