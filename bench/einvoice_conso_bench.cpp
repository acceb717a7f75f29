// The consolidated document (its lines included) built from the parsed JSON
// of a request body at the route's 16 MiB limit, and nlohmann's parse of
// that body as the baseline. The goal: the build takes at most half the
// parse ("of_parse" at most 0.5).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "einvoice/ubl/ubl_conso_invoice.hpp"
#include "shared/json.hpp"

namespace vontrel::einvoice {
namespace {

// Generates one request body just under the limit and times two things over it: parsing the text,
// and turning the parsed bills and detail lines into the XML string. The text, its parsed tree and
// the mean parse time are function-local statics, made at first use and then kept, so repeated
// calls of a benchmark do not pay for them again. The build benchmark fetches the tree and the
// parse time before it starts its own clock.
constexpr std::size_t body_limit = 16 * 1024 * 1024;

// Bills of one to four lines at 6 %, 0 % and 8 %, numbered with gaps now
// and then so that the runs break.
const std::string& request_body() {
  static const std::string body = [] {
    std::string bills = "[";
    std::string details = "[";
    for (int bill = 1;; ++bill) {
      // The number skips one at each multiple of 17: bill 16 gets 16, bill 17 gets 18, bill 34
      // gets 36.
      int docnumber = bill + bill / 17;
      int lines = 1 + bill % 4;
      double docamt = 0;
      std::string rows;
      for (int line = 0; line < lines; ++line) {
        double rate = line % 3 == 0 ? 6 : (line % 3 == 1 ? 0 : 8);
        double amount = 3.5 + (bill * 7 + line * 13) % 4000 / 100.0;
        // The amount already includes its tax: the first line of bill 1 is 3.57 at 6 %, of which
        // 3.57 * 6 / 106 = 0.20 is tax.
        double tax = amount * rate / (100 + rate);
        docamt += amount;
        rows += fmt::format(
            R"({{"dockey":{},"itemcode":"ITEM{:05}","description":"Item number {}","qty":1,"unitprice":{},"amount":{},"taxamt":{:.2f},"taxrate":{}}},)",
            bill, line, line, amount, amount, tax, rate);
      }
      std::string head = fmt::format(
          R"({{"dockey":{},"docno":"CS{:08}","docdate":"2025-03-01","docamt":{:.2f},"usc_rounding":{}}},)", bill,
          docnumber, docamt, bill % 5 == 0 ? 0.02 : 0);
      // Stops at a whole bill, so a head never goes in without its rows. The 200 bytes leave room
      // for the company object and the keys around both arrays.
      if (bills.size() + details.size() + head.size() + rows.size() + 200 > body_limit) break;
      bills += head;
      details += rows;
    }
    // Each head and row ends with a comma; the last one becomes the closing bracket, as JSON
    // allows no trailing comma.
    bills.back() = ']';
    details.back() = ']';
    return R"({"company":{"tin":"C12345678901","companyName":"Kedai Maju"},"bills":)" + bills + R"(,"details":)" +
           details + "}";
  }();
  return body;
}

const Json& parsed_body() {
  static const Json body = Json::parse(request_body());
  return body;
}

double seconds_to_parse() {
  static const double seconds = [] {
    constexpr int runs = 3;
    // The body must exist before this clock starts, or generating it would count as parsing; the
    // caller has called parsed_body() by then.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) benchmark::DoNotOptimize(Json::parse(request_body()));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
  }();
  return seconds;
}

void BM_ParseRequestBody(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(request_body()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request_body().size()));
}
BENCHMARK(BM_ParseRequestBody)->Unit(benchmark::kMillisecond);

void BM_ConsolidatedDocument(benchmark::State& state) {
  const Json& body = parsed_body();
  const auto& bills = body["bills"].get_ref<const Json::array_t&>();
  const auto& details = body["details"].get_ref<const Json::array_t&>();
  double parse = seconds_to_parse();
  std::size_t size = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string document = ubl_conso_invoice_xml_build(bills, details, body["company"], "2025-03-01", "2025-03-31",
                                                       "CONSO-202503");
    size = document.size();
    benchmark::DoNotOptimize(document);
  }
  double per_run = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                   double(state.iterations());
  state.counters["bills"] = double(bills.size());
  state.counters["document_bytes"] = double(size);
  state.counters["of_parse"] = per_run / parse;
}
BENCHMARK(BM_ConsolidatedDocument)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vontrel::einvoice
