// An RLS1000 request of 16 MiB: checked and cut into batches, against a
// plain nlohmann parse of the same text in the same run. The goal is at most
// twice the parse.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "devices/label_scale_checks.hpp"

namespace {

const std::string& request_text() {
  static const std::string text = [] {
    std::string out = "[";
    for (int lf = 1; out.size() < vontrel::devices::label_scale_content_limit - 600 && lf <= 999999; ++lf) {
      if (lf > 1) out += ',';
      out += fmt::format(
          R"({{"LFCode":{0},"PluName":"Item {0} Caf\u00e9","Code":"{0}","UnitPrice":{1},"WeightUnit":1,"Deptment":2,)"
          R"("ShlefTime":30,"BarCode":2,"Tare":0,"PackageType":0,"PackageWeight":0,"Tolerance":0,"Message1":0,)"
          R"("Message2":0,"LabelId":0,"Rebate":0,"Account":0,"QtyUnit":0,"HotKey":{2}}})",
          lf, lf % 100000, lf <= 224 ? lf : 0);
    }
    return out + "]";
  }();
  return text;
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = request_text();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Rls1000Prepare(benchmark::State& state) {
  const std::string& text = request_text();
  for (auto _ : state) {
    auto prepared = vontrel::devices::rls1000_prepare(text);
    if (!prepared) state.SkipWithError(prepared.error().message.c_str());
    benchmark::DoNotOptimize(prepared);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rls1000Prepare)->Unit(benchmark::kMillisecond);

}  // namespace
