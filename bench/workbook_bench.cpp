// Reading a 100,000-row by 20-column workbook and writing one of the same
// size, against openpyxl's read-only and write-only modes in the same run
// ("ratio" is our time over openpyxl's; the goal is at most 0.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "import_export/excel_reader.hpp"
#include "import_export/xlsx_writer.hpp"
#include "platform/core/atomic_file.hpp"
#include "platform/core/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vontrel;

// The Python scripts below repeat both sizes as literals, so a change here has to be made there
// too or the two sides no longer do the same work.
constexpr int row_count = 100'000;
constexpr int column_count = 20;

const fs::path bench_folder = fs::temp_directory_path() / "vontrel-workbook-bench";

// Writes the same cells as bench_rows: in row 3, column 0 is the number 1.5 and column 1 the text
// "t3".
constexpr const char* openpyxl_write = R"PY(
import sys
from openpyxl import Workbook
wb = Workbook(write_only=True)
ws = wb.create_sheet("Items")
ws.append(["h%d" % c for c in range(20)])
for r in range(100000):
    ws.append([("t%d" % r) if c % 2 else r * 0.5 + c for c in range(20)])
wb.save(sys.argv[1])
)PY";

// Read-only mode yields rows as they are asked for, so the loop walks all of them to make openpyxl
// parse the whole sheet.
constexpr const char* openpyxl_read = R"PY(
import sys
from openpyxl import load_workbook
wb = load_workbook(sys.argv[1], read_only=True)
n = 0
for ws in wb.worksheets:
    for row in ws.iter_rows(values_only=True):
        n += len(row)
print(n)
)PY";

// The time covers the interpreter's start and the import of openpyxl as well as the work. Returns
// -1 when the process cannot run or exits with a failure, which callers tell apart by the sign.
double run_python_seconds(const char* script, const fs::path& file) {
  const auto start = std::chrono::steady_clock::now();
  auto outcome = platform::run_process({VONTREL_SYSTEM_PYTHON3, {"-c", script, file.string()}});
  if (!outcome || outcome->exit_code != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Json bench_rows() {
  Json rows = Json::array();
  for (int r = 0; r < row_count; ++r) {
    Json row = Json::array();
    for (int c = 0; c < column_count; ++c) {
      // Odd columns hold text and even ones numbers, so both kinds of cell weigh equally.
      if (c % 2)
        row.push_back("t" + std::to_string(r));
      else
        row.push_back(r * 0.5 + c);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Times `work` once per iteration and reports its ratio to openpyxl's time.
template <class Work>
void time_ours(benchmark::State& state, double openpyxl_seconds, Work work) {
  // Overwritten by each iteration, so the ratio rests on the last one's time, not on a mean.
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // An empty string from `work` means success; any other text is the error, which ends the
    // benchmark before a ratio is set.
    if (auto failed = work(); !failed.empty()) return state.SkipWithError(failed.c_str());
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
  }
  // The time is still 0 when the openpyxl benchmark was filtered out or failed; no ratio is
  // reported then.
  if (openpyxl_seconds > 0) state.counters["ratio"] = seconds / openpyxl_seconds;
}

// Filled by the openpyxl benchmarks and read by ours, so each openpyxl run has to come before its
// counterpart.
double openpyxl_write_seconds = 0;
double openpyxl_read_seconds = 0;

void BM_OpenpyxlWriteOnly(benchmark::State& state) {
  // BM_WorkbookWrite puts its file in this folder too and does not create it itself.
  fs::create_directories(bench_folder);
  for (auto _ : state) {
    const double seconds = run_python_seconds(openpyxl_write, bench_folder / "openpyxl.xlsx");
    if (seconds < 0) return state.SkipWithError("openpyxl could not write the workbook");
    state.SetIterationTime(seconds);
    openpyxl_write_seconds = seconds;
  }
}

void BM_WorkbookWrite(benchmark::State& state) {
  // Rows and headers are built before the timed part, so making the test data does not count.
  const Json rows = bench_rows();
  std::vector<std::string> headers;
  for (int c = 0; c < column_count; ++c) headers.push_back("h" + std::to_string(c));
  time_ours(state, openpyxl_write_seconds, [&]() -> std::string {
    // Both making the bytes and storing the file are timed, as openpyxl's time also includes its
    // save to disk.
    auto bytes = import_export::xlsx_workbook_write(headers, rows);
    if (!bytes) return bytes.error().message;
    auto written = platform::write_file_atomically(bench_folder / "ours.xlsx", std::span<const std::uint8_t>(*bytes));
    return written ? std::string() : written.error().message;
  });
}

void BM_OpenpyxlReadOnly(benchmark::State& state) {
  for (auto _ : state) {
    // Reads the file BM_OpenpyxlWriteOnly left behind, so it fails if that one has never run.
    const double seconds = run_python_seconds(openpyxl_read, bench_folder / "openpyxl.xlsx");
    if (seconds < 0) return state.SkipWithError("openpyxl could not read the workbook");
    state.SetIterationTime(seconds);
    openpyxl_read_seconds = seconds;
  }
}

void BM_WorkbookRead(benchmark::State& state) {
  time_ours(state, openpyxl_read_seconds, [&]() -> std::string {
    // Loads openpyxl's file rather than ours.xlsx, so both readers parse the same bytes.
    auto sheets = import_export::excel_workbook_load(bench_folder / "openpyxl.xlsx");
    if (!sheets) return sheets.error().message;
    benchmark::DoNotOptimize(sheets->front().rows.size());
    return {};
  });
}

// The order of registration matters: the first entry makes the file both readers use, and each
// openpyxl entry sets the time the entry after it is compared with. Manual time makes the reported
// figures the ones measured inside the loops.
BENCHMARK(BM_OpenpyxlWriteOnly)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkbookWrite)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenpyxlReadOnly)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkbookRead)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
