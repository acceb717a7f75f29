// The whole product list of 20,000 items with 3 units and 2 barcodes each,
// read through the product change list, against the list's SELECTs run
// through isql-fb on the same database ("of_isql": the operation's time as
// a share of isql's; the target is at most 2). The isql case runs first.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "accounting/stock_items/product_change_list.hpp"
#include "firebird_bench_database.hpp"

namespace vontrel::accounting::stock_items {
namespace {

constexpr int item_count = 20000;

// The list's statements as one isql script.
std::string list_script() {
  std::string script = "SET LIST OFF;\n";
  for (const std::string& select : product_list_selects()) script += select + ";\n";
  return script;
}

bench::BenchDatabase& list_peer() {
  static bench::BenchDatabase shared = [] {
    bench::BenchDatabase p = bench::bench_database({"schema.sql", "generators.sql", "posting.sql", "stock_items.sql"});
    if (!p.db) return p;
    auto filled = p.db->run_isql(fmt::format(
        "ALTER TABLE ST_ITEM ADD UDF_POINT INTEGER DEFAULT 0; COMMIT;\n"
        "SET TERM ^;\n"
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE C VARCHAR(30); BEGIN WHILE (I < {}) DO BEGIN "
        "C = 'BENCH' || LPAD(:I, 6, '0'); "
        "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION, ISACTIVE, STOCKCONTROL, LASTMODIFIED, SLTAX, DEFUOM_SL) "
        "VALUES (1000 + :I, :C, 'Barang ' || :I, TRUE, TRUE, 1700000000 + :I, 'SV8', 'PCS'); "
        "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFCOST, REFPRICE, ISBASE) VALUES (100000 + :I * 3, :C, "
        "'PCS', 1, 1.2, 2.5, TRUE); "
        "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFCOST, REFPRICE, ISBASE) VALUES (100001 + :I * 3, :C, "
        "'BOX', 12, 14, 28, FALSE); "
        "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFCOST, REFPRICE, ISBASE) VALUES (100002 + :I * 3, :C, "
        "'CTN', 48, 56, 110, FALSE); "
        "INSERT INTO ST_ITEM_BARCODE (AUTOKEY, CODE, UOM, BARCODE) VALUES (100000 + :I * 2, :C, 'PCS', '955' || "
        "LPAD(:I, 10, '0')); "
        "INSERT INTO ST_ITEM_BARCODE (AUTOKEY, CODE, UOM, BARCODE) VALUES (100001 + :I * 2, :C, 'BOX', '956' || "
        "LPAD(:I, 10, '0')); "
        "I = I + 1; END END^\n"
        "SET TERM ;^\n",
        item_count));
    if (!filled) {
      p.failure = filled.error().message;
      p.db.reset();
    }
    return p;
  }();
  return shared;
}

double isql_seconds = 0;

void BM_ProductListThroughIsql(benchmark::State& state) {
  isql_seconds = bench::isql_seconds_per_run(state, list_peer(), list_script());
}

void BM_ProductListOperation(benchmark::State& state) {
  UdfFieldsOnce udf_fields;
  const double per_iteration = bench::seconds_per_run(
      state, list_peer(), [&](vontrel::testing::FirebirdTestDatabase& db) -> std::optional<std::string> {
        auto result = product_list_sync_with_fallback(db.settings(), ProductListRequest{}, udf_fields);
        if (!result) return result.error().message;
        if (result->at("count").get<std::size_t>() < static_cast<std::size_t>(item_count) * 3)
          return std::string("the list does not hold every unit");
        benchmark::DoNotOptimize(result);
        return std::nullopt;
      });
  if (per_iteration == 0) return;
  state.counters["items"] = item_count;
  if (isql_seconds > 0) state.counters["of_isql"] = per_iteration / isql_seconds;
}

BENCHMARK(BM_ProductListThroughIsql)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProductListOperation)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vontrel::accounting::stock_items
