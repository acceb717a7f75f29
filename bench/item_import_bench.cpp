// The stock item import as the web front end drives it: one POST
// /import_excel_item a row to a running local API server, timed from the
// first request to the last byte of the last answer (each request's own
// connect to the accounting database included), adding 100, 1,000 and
// 10,000 new items to a database holding 20,000 items. The baseline is
// isql-fb inserting the same items and base units in one script (its own
// connect included). The two run in alternating pairs on the same database;
// "ratio_min", "ratio_median" and "ratio_max" are the pairs' import time
// over isql-fb's, and "ms_per_row" shows whether a row costs more as rows
// grow. "connect_ms_each" is the time of one bare connect to the database
// (of 200 in a row), and "connect_floor_ratio" what the rows' connects alone
// would weigh against isql-fb: the floor of one connection per request.
// "open_connect_ms_each" and "open_connect_floor_ratio" are the same with one
// more attachment held open meanwhile, as when the accounting program runs
// beside the counter: the server then keeps the database and its cached
// definitions open between the rows' connections.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "accounting/access/connection.hpp"
#include "firebird_bench_database.hpp"
#include "http_route_bench.hpp"
#include "import_export/import_routes.hpp"

namespace vontrel::import_export {
namespace {

constexpr int stored_items = 20000;
constexpr int connects_alone = 200;

std::string stored_items_script() {
  return fmt::format(
      "SET TERM ^ ;\nEXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < {0}) DO BEGIN "
      "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION, STOCKGROUP, ISACTIVE, STOCKCONTROL, REFPRICE) "
      "VALUES (500000 + :I, 'ITEM' || LPAD(:I, 6, '0'), 'Stored', 'BEVERAGE', TRUE, TRUE, 1); "
      "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFCOST, REFPRICE, ISBASE) VALUES (500000 + :I, "
      "'ITEM' || LPAD(:I, 6, '0'), 'PCS', 1, 0, 1, TRUE); I = I + 1; END END^\nSET TERM ; ^\nCOMMIT;\n",
      stored_items);
}

// A database of its own for each size, so every size starts from the same
// 20,000 items.
bench::BenchDatabase& peer(int rows) {
  static std::map<int, bench::BenchDatabase> databases;
  auto found = databases.find(rows);
  if (found == databases.end()) {
    found = databases
                .emplace(rows, bench::bench_database_filled({"schema.sql", "generators.sql", "posting.sql",
                                                             "stock_items.sql", "item_imports.sql"},
                                                            stored_items_script()))
                .first;
  }
  return found->second;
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
        "SERIALNUMBER, ITEMTYPE, MINQTY, MAXQTY, REORDERLEVEL, REORDERQTY, LEADTIME, BOM_LEADTIME, BOM_ASMCOST, "
        "BALSQTY, BALSUOMQTY, DEFUOM_SL, CREATIONDATE) VALUES (NEXT VALUE FOR ST_ITEM, '{0}', '{0}', 'BEVERAGE', 3, "
        "TRUE, TRUE, FALSE, '-', 0, 0, 0, 1, 0, 0, 0, 0, 0, 'PCS', CURRENT_TIMESTAMP);\n"
        "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFPRICE, REFCOST, MINPRICE, ISBASE) VALUES (NEXT VALUE "
        "FOR ST_ITEM_UOM, '{0}', 'PCS', 1, 0, 0, 0, TRUE);\n",
        code);
  }
  return script + "COMMIT;\n";
}

// What the one connection a request opens costs by itself: the seconds of
// `connects_alone` bare connects, each closed at once. It is the floor
// under the import's time that no work inside a row can lower.
Result<double> connects_seconds(const testing::FirebirdTestDatabase& db) {
  const auto connecting = std::chrono::steady_clock::now();
  for (int i = 0; i < connects_alone; ++i) {
    auto connection = accounting::ardenoacc_connect(db.settings());
    if (!connection) return std::unexpected(connection.error());
    connection->close();
  }
  return bench::seconds_since(connecting);
}

// The times of all runs of one size.
struct ImportTimes {
  bench::PairTimes pairs;
  double connect_seconds = 0;
  double open_connect_seconds = 0;
  double isql_total = 0;
};

// One run: the import over the route against isql-fb in a pair, then the
// bare connects alone and beside one more open attachment; the reason to
// stop, if any.
std::optional<std::string> import_run(const http_api::Server& api, testing::FirebirdTestDatabase& db, int rows,
                                      ImportTimes& times) {
  const int run = ++next_run;
  auto import = [&]() -> std::optional<std::string> {
    for (int i = 0; i < rows; ++i) {
      const std::string body = fmt::format(R"({{"code":"{}","uom":"PCS"}})", code_of('S', run, i));
      if (auto failed = bench::route_post_ok(api, db, "/import_excel_item", body)) return failed;
    }
    return std::nullopt;
  };
  const std::string script = isql_script(run, rows);
  auto isql = [&]() -> std::optional<std::string> {
    const auto started = std::chrono::steady_clock::now();
    if (auto done = db.run_isql(script); !done) return done.error().message;
    times.isql_total += bench::seconds_since(started);
    return std::nullopt;
  };
  if (auto failed = times.pairs.run_pair(run, import, isql)) return failed;
  auto alone = connects_seconds(db);
  if (!alone) return alone.error().message;
  times.connect_seconds += *alone;
  auto holder = accounting::ardenoacc_connect(db.settings());
  if (!holder) return holder.error().message;
  auto beside_holder = connects_seconds(db);
  if (!beside_holder) return beside_holder.error().message;
  times.open_connect_seconds += *beside_holder;
  return std::nullopt;
}

void import_counters(benchmark::State& state, const ImportTimes& times, int rows) {
  times.pairs.report(state, "import", "isql");
  const double iterations = static_cast<double>(state.iterations());
  const double connect_each = times.connect_seconds / iterations / connects_alone;
  state.counters["connect_ms_each"] = connect_each * 1000;
  state.counters["connect_floor_ratio"] = connect_each * rows / (times.isql_total / iterations);
  const double open_connect_each = times.open_connect_seconds / iterations / connects_alone;
  state.counters["open_connect_ms_each"] = open_connect_each * 1000;
  state.counters["open_connect_floor_ratio"] = open_connect_each * rows / (times.isql_total / iterations);
  state.counters["stored_items"] = stored_items;
  state.counters["rows"] = rows;
  state.counters["ms_per_row"] = state.counters["import_ms"] / rows;
}

void BM_ItemImportRouteOverIsql(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  bench::BenchDatabase& p = peer(rows);
  if (!p.db) {
    state.SkipWithError(p.failure.c_str());
    return;
  }
  const accounting::AccountingLoginDefaults login = bench::bench_login();
  bench::RouteServer api = bench::route_server(
      [&](http_api::Router& router) { return add_routes(router, login, platform::system_wall_clock()); });
  if (!api.server) {
    state.SkipWithError(api.failure.c_str());
    return;
  }
  ImportTimes times;
  for (auto _ : state) {
    if (auto failed = import_run(*api.server, *p.db, rows, times)) {
      state.SkipWithError(failed->c_str());
      return;
    }
  }
  import_counters(state, times, rows);
}

BENCHMARK(BM_ItemImportRouteOverIsql)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(100)->Iterations(5);
BENCHMARK(BM_ItemImportRouteOverIsql)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(1000)->Iterations(3);
BENCHMARK(BM_ItemImportRouteOverIsql)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(10000)->Iterations(3);

}  // namespace
}  // namespace vontrel::import_export
