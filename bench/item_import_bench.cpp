// The stock item import, one call a row as the route makes it (its own
// connect, lookups and writes), adding 1,000 and 10,000 new items to a
// database holding 20,000 items, against isql-fb inserting the same items
// and base units in one script. "ratio" is the import's time over
// isql-fb's; "ms_per_row" shows whether a row costs more as rows grow.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <string>

#include "firebird_bench_database.hpp"
#include "import_export/excel_items.hpp"

namespace vontrel::import_export {
namespace {

constexpr int stored_items = 20000;

bench::BenchDatabase& peer() {
  static bench::BenchDatabase shared = bench::bench_database_filled(
      {"schema.sql", "generators.sql", "posting.sql", "stock_items.sql", "item_imports.sql"},
      fmt::format("SET TERM ^ ;\nEXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < {0}) DO BEGIN "
                  "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION, STOCKGROUP, ISACTIVE, STOCKCONTROL, REFPRICE) "
                  "VALUES (500000 + :I, 'ITEM' || LPAD(:I, 6, '0'), 'Stored', 'BEVERAGE', TRUE, TRUE, 1); "
                  "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFCOST, REFPRICE, ISBASE) VALUES (500000 + :I, "
                  "'ITEM' || LPAD(:I, 6, '0'), 'PCS', 1, 0, 1, TRUE); I = I + 1; END END^\nSET TERM ; ^\nCOMMIT;\n",
                  stored_items));
  return shared;
}

int next_run = 0;

std::string code_of(char source, int run, int i) { return fmt::format("{}{}-{:05}", source, run, i); }

// The rows an import of new items writes, as literal INSERTs.
std::string isql_script(int run, int rows) {
  std::string script;
  for (int i = 0; i < rows; ++i) {
    const std::string code = code_of('I', run, i);
    script += fmt::format(
        "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION, STOCKGROUP, COSTINGMETHOD, ISACTIVE, STOCKCONTROL, "
        "SERIALNUMBER, ITEMTYPE, REORDERQTY, DEFUOM_SL, LASTMODIFIED) VALUES (NEXT VALUE FOR ST_ITEM, '{0}', '{0}', "
        "'BEVERAGE', 3, TRUE, TRUE, FALSE, '-', 1, 'PCS', 1720000000);\n"
        "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFPRICE, REFCOST, MINPRICE, ISBASE) VALUES (NEXT VALUE "
        "FOR ST_ITEM_UOM, '{0}', 'PCS', 1, 0, 0, 0, TRUE);\n",
        code);
  }
  return script + "COMMIT;\n";
}

double seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void BM_ItemImportOverIsql(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  bench::BenchDatabase& p = peer();
  if (!p.db) {
    state.SkipWithError(p.failure.c_str());
    return;
  }
  double isql_total = 0;
  double import_total = 0;
  for (auto _ : state) {
    const int run = ++next_run;
    const std::string script = isql_script(run, rows);
    auto started = std::chrono::steady_clock::now();
    if (auto done = p.db->run_isql(script); !done) {
      state.SkipWithError(done.error().message.c_str());
      return;
    }
    isql_total += seconds_since(started);
    const accounting::AccountingDbSettings settings = p.db->settings();
    started = std::chrono::steady_clock::now();
    for (int i = 0; i < rows; ++i) {
      const Json body = {{"code", code_of('S', run, i)}, {"uom", "PCS"}};
      if (auto imported = excel_item_import_run(settings, body, 1720000000); !imported) {
        state.SkipWithError(imported.error().message.c_str());
        return;
      }
    }
    import_total += seconds_since(started);
  }
  state.counters["stored_items"] = stored_items;
  state.counters["rows"] = rows;
  state.counters["isql_ms"] = isql_total / static_cast<double>(state.iterations()) * 1000;
  state.counters["import_ms"] = import_total / static_cast<double>(state.iterations()) * 1000;
  state.counters["ms_per_row"] = import_total / static_cast<double>(state.iterations()) / rows * 1000;
  state.counters["ratio"] = import_total / isql_total;
}

BENCHMARK(BM_ItemImportOverIsql)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Iterations(1);

}  // namespace
}  // namespace vontrel::import_export
