// The stock card of an item as the back office opens it: one POST
// /stock_card to a running local API server, timed from the request to the
// last byte of the answer (the route's connect, the item, the locations,
// the quantity brought forward and every movement of the period included),
// for items with 1,000, 10,000 and 100,000 movements among the 200,000 of a
// mature shop of 50,000 items. The baseline is isql-fb (its own connect
// included) running the same four SELECTs and printing their rows. The two
// run in alternating pairs; "ratio_min", "ratio_median" and "ratio_max" are
// the pairs' card time over isql-fb's.
//
// BM_StockCardMemory asks a child server, set up as the program is, for the
// same card five times in a row: "peak_over_answer" is its largest peak
// resident size above its size before a card, over the answer's size (the
// target: at most 2), and "fifth_over_first" its resident size after the
// fifth card over after the first (the target: at most 1.5).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "accounting/stock_documents/routes.hpp"
#include "firebird_bench_database.hpp"
#include "http_route_bench.hpp"
#include "list_server.hpp"
#include "mature_shop_fill.hpp"

namespace vontrel::accounting::stock_documents {
namespace {

// The carded items' movements; the rest of the shop's movements fill the
// table up to the mature size.
constexpr int carded_sizes[] = {1000, 10000, 100000};
constexpr int carded_total = 1000 + 10000 + 100000;

constexpr std::string_view date_from = "2020-01-01";

std::string carded_code(int movements) { return fmt::format("CARD{}", movements); }

// One carded item's movements spread over five years from `date_from`, at
// two locations (the item's key lies below the shop's items).
std::string carded_item_script(int movements, int item_key, int first_transno) {
  return fmt::format(
      "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION, ISACTIVE, BALSQTY) VALUES ({0}, '{1}', 'Carded Item', TRUE, "
      "{2});\n"
      "SET TERM ^;\n"
      "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < {2}) DO BEGIN "
      "INSERT INTO ST_TR (TRANSNO, DOCTYPE, DOCKEY, DTLKEY, ITEMCODE, QTY, LOCATION, POSTDATE, DOCNO, COST, PRICE) "
      "VALUES ({3} + :I, IIF(MOD(:I, 2) = 0, 'GR', 'CS'), {3} + :I / 3, {3} + :I, '{1}', "
      "IIF(MOD(:I, 2) = 0, 2, -1), IIF(MOD(:I, 5) = 0, 'STOR', '----'), "
      "DATEADD(:I * 1800 / {2} DAY TO DATE '{4}'), 'DOC-' || :I, 1.25, 3.5); I = I + 1; END END^\n"
      "SET TERM ;^\nCOMMIT;\n",
      item_key, carded_code(movements), movements, first_transno, date_from);
}

// The card reads the movements by item code; the index on it (which the
// fixture schema leaves out) spares both sides a read of the whole table.
bench::BenchDatabase& card_peer() {
  static bench::BenchDatabase shared = [] {
    std::string script = "CREATE INDEX ST_TR_ITEMCODE ON ST_TR (ITEMCODE); COMMIT;\n" +
                         bench::mature_shop_script(bench::mature_shop_items,
                                                   bench::mature_shop_movements - carded_total);
    int item_key = 400000;
    int first_transno = 2000000;
    for (const int movements : carded_sizes) {
      script += carded_item_script(movements, ++item_key, first_transno);
      first_transno += movements;
    }
    return bench::bench_database_filled({"schema.sql", "generators.sql", "posting.sql", "stock_documents.sql"}, script);
  }();
  return shared;
}

// The card's statements as the route sends them.
std::string card_statements(const std::string& code) {
  return fmt::format(
      "SELECT CAST(DESCRIPTION AS VARCHAR(600)) AS DESCRIPTION FROM ST_ITEM WHERE CODE='{0}';\n"
      "SELECT CAST(CODE AS VARCHAR(40)) AS CODE, CAST(DESCRIPTION AS VARCHAR(400)) AS DESCRIPTION FROM ST_LOCATION "
      "WHERE ISACTIVE=true ORDER BY CODE;\n"
      "SELECT CAST(COALESCE(SUM(QTY),0) AS DOUBLE PRECISION) AS BAL FROM ST_TR WHERE ITEMCODE='{0}' AND POSTDATE < "
      "'{1}';\n"
      "SELECT CAST(POSTDATE AS DATE) AS POSTDATE, CAST(DOCTYPE AS VARCHAR(20)) AS DOCTYPE, CAST(DOCNO AS "
      "VARCHAR(80)) AS DOCNO, CAST(QTY AS DOUBLE PRECISION) AS QTY, CAST(COST AS DOUBLE PRECISION) AS COST, "
      "CAST(PRICE AS DOUBLE PRECISION) AS PRICE, DOCKEY FROM ST_TR WHERE ITEMCODE='{0}' AND POSTDATE>='{1}' "
      "ORDER BY POSTDATE, DOCKEY;\n",
      code, date_from);
}

void BM_StockCard(benchmark::State& state) {
  const int movements = static_cast<int>(state.range(0));
  bench::BenchDatabase& p = card_peer();
  if (!p.db) {
    state.SkipWithError(p.failure.c_str());
    return;
  }
  const AccountingLoginDefaults login = bench::bench_login();
  // The card route needs no cloud API.
  const cloud_api::ArdenoApi cloud = bench::no_cloud_api();
  bench::RouteServer api =
      bench::route_server([&](http_api::Router& router) { return add_routes(router, login, cloud); });
  if (!api.server) {
    state.SkipWithError(api.failure.c_str());
    return;
  }
  const std::string code = carded_code(movements);
  const std::string body = Json{{"product", code}, {"useDateFrom", true}, {"dateFrom", std::string(date_from)}}.dump();
  // The card holds every movement of the item, checked once before the clock
  // runs.
  std::string failure;
  auto first = bench::route_post(*api.server, *p.db, "/stock_card", body, &failure);
  if (!first || first->status != 200) {
    state.SkipWithError(first ? first->text.substr(0, 300).c_str() : failure.c_str());
    return;
  }
  const Json card = Json::parse(first->text, nullptr, false);
  if (card.is_discarded() || !card.contains("rows") || card.at("rows").size() != static_cast<std::size_t>(movements)) {
    state.SkipWithError("the card does not hold every movement");
    return;
  }
  const std::string statements = card_statements(code);
  bench::PairTimes pairs;
  int run = 0;
  for (auto _ : state) {
    auto route = [&] { return bench::route_post_ok(*api.server, *p.db, "/stock_card", body); };
    auto isql = [&]() -> std::optional<std::string> {
      if (auto ran = p.db->run_isql(statements); !ran) return ran.error().message.substr(0, 2000);
      return std::nullopt;
    };
    if (auto failed = pairs.run_pair(run++, route, isql)) {
      state.SkipWithError(failed->c_str());
      return;
    }
  }
  pairs.report(state, "card", "isql");
  state.counters["rows"] = movements;
  state.counters["stored_items"] = bench::mature_shop_items;
  state.counters["stored_movements"] = bench::mature_shop_movements;
}

BENCHMARK(BM_StockCard)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);

constexpr int cards_in_a_row = 5;

void BM_StockCardMemory(benchmark::State& state) {
  const int movements = static_cast<int>(state.range(0));
  bench::BenchDatabase& p = card_peer();
  if (!p.db) return state.SkipWithError(p.failure.c_str());
  std::string failure;
  auto server = bench::ListServer::start("program", failure);
  if (!server) return state.SkipWithError(failure.c_str());
  const std::string body =
      Json{{"product", carded_code(movements)}, {"useDateFrom", true}, {"dateFrom", std::string(date_from)}}.dump();
  const std::int64_t idle = server->status_kib("VmRSS:");
  double peak_above_kib = 0;
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::size_t answer = 0;
  for (auto _ : state) {
    for (int card = 0; card < cards_in_a_row; ++card) {
      const std::int64_t before = server->status_kib("VmRSS:");
      if (!server->peak_reset()) return state.SkipWithError("cannot reset the server's peak resident size");
      auto size = server->post(*p.db, "/stock_card", body);
      if (!size) return state.SkipWithError(size.error().c_str());
      answer = *size;
      peak_above_kib = std::max(peak_above_kib, static_cast<double>(server->status_kib("VmHWM:") - before));
      last = server->status_kib("VmRSS:");
      if (card == 0) first = last;
    }
  }
  state.counters["rows"] = movements;
  state.counters["answer_mib"] = static_cast<double>(answer) / (1 << 20);
  state.counters["peak_above_mib"] = peak_above_kib / 1024;
  state.counters["peak_over_answer"] = answer == 0 ? 0 : peak_above_kib * 1024 / static_cast<double>(answer);
  state.counters["idle_mib"] = static_cast<double>(idle) / 1024;
  state.counters["first_mib"] = static_cast<double>(first) / 1024;
  state.counters["fifth_mib"] = static_cast<double>(last) / 1024;
  state.counters["fifth_over_first"] = static_cast<double>(last) / static_cast<double>(first);
}

BENCHMARK(BM_StockCardMemory)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vontrel::accounting::stock_documents

int main(int argc, char** argv) { return vontrel::bench::list_server_or_benchmarks_main(argc, argv); }
