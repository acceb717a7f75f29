// The program's peak memory above idle for two small inputs with huge
// answers: a backup of about 3 MB whose database expands to 3 GiB of zeros,
// handed to the command backup_unzip_sqlite (target: within 64 MiB above
// idle, "peak_above_idle_mib", the command with the reading of its
// arguments; "expansion_peak_mib", the expansion alone), and a workbook of two cells, A1 and
// IV100001, read for the front end into 100,000 rows of 256 values (target:
// within twice the answer, "peak_over_answer").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/call.hpp"
#include "import_export/excel_reader.hpp"
#include "localdb/backup_commands.hpp"
#include "localdb/backup_reader.hpp"
#include "peak_memory.hpp"
#include "platform/core/atomic_file.hpp"
#include "zip/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vontrel;

// Turns byte counts into MiB. The status readings are already in KiB, so they are divided by 1024
// alone, or first multiplied by 1024 to become bytes.
constexpr double mib = 1024.0 * 1024.0;

struct Entry {
  std::string name;
  std::string text;
};

// An archive in memory; an entry without text holds `zeros` zero bytes.
std::vector<std::uint8_t> archive(const std::vector<Entry>& entries, std::uint64_t zeros = 0) {
  // One block of 1 MiB, zeroed by its constructor, is written again and again, so building the
  // input never needs the expanded size in memory: 3 GiB of zeros goes through as 3072 writes.
  vontrel::zip::ZipWriter writer;
  const std::vector<std::uint8_t> block(1 << 20);
  for (const auto& entry : entries) {
    (void)writer.start_entry(entry.name, vontrel::zip::zip_entry_is_large(zeros), {});
    if (!entry.text.empty()) {
      (void)writer.write(std::span(reinterpret_cast<const std::uint8_t*>(entry.text.data()), entry.text.size()));
    } else {
      for (std::uint64_t left = zeros; left > 0;) {
        // The last part shrinks to what is left, so 2.5 MiB would be written as 1, 1 and 0.5 MiB.
        const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        (void)writer.write(std::span(block.data(), part));
        left -= part;
      }
    }
    (void)writer.finish_entry();
  }
  (void)writer.finish();
  return writer.take_bytes();
}

void BM_UnzipBombPeakMemory(benchmark::State& state) {
  // The 64-bit operand matters: 3 shifted left by 30 is 3,221,225,472, more than a 32-bit int
  // holds.
  const std::uint64_t expanded = std::uint64_t{3} << 30;
  const auto bomb = archive({{"vontrel-0001.sqlite", ""}}, expanded);
  for (auto _ : state) {
    commands::InvokeRequest request;
    request.name = "backup_unzip_sqlite";
    // The JSON copy of the archive is built before idle is read, so the payload itself belongs to
    // the baseline and not to the reported peak.
    request.payload = Json{{"req", {{"data", bomb}}}};
    // Stays empty until the reply runs, which tells a missing answer from a refusal. Nothing waits
    // for it below, so the reply must have come by the time the command returns.
    std::optional<std::pair<bool, std::string>> answer;
    request.reply = Reply([&answer](bool ok, std::string text) { answer.emplace(ok, std::move(text)); });
    // Idle is read and the peak reset only once the input stands, so that the cost of building the
    // archive stays out of the difference.
    const std::int64_t idle = bench::status_kib("VmRSS:");
    bench::peak_reset();
    localdb::backup_unzip_sqlite_entry(commands::CommandCall(std::move(request), commands::CommandServices{}));
    const std::int64_t peak = bench::status_kib("VmHWM:");
    // Refusal is the expected outcome here: no answer at all, or a successful one, ends the
    // benchmark with an error and no figures.
    if (!answer || answer->first) {
      state.SkipWithError("the bomb was not refused");
      return;
    }
    state.counters["archive_mib"] = static_cast<double>(bomb.size()) / mib;
    state.counters["expanded_mib"] = static_cast<double>(expanded) / mib;
    state.counters["peak_above_idle_mib"] = static_cast<double>(peak - idle) / 1024.0;
    state.SetLabel(answer->second);
    // The expansion alone, without the reading of the request's byte array.
    const std::int64_t reader_idle = bench::status_kib("VmRSS:");
    // A second reset against a fresh idle reading keeps the command's own peak out of this figure.
    bench::peak_reset();
    (void)localdb::backup_unzip_sqlite(bomb, localdb::unzip_database_limit);
    // The high-water mark outlasts the discarded result, so it can be read after the memory has
    // been given back.
    state.counters["expansion_peak_mib"] = static_cast<double>(bench::status_kib("VmHWM:") - reader_idle) / 1024.0;
  }
}
BENCHMARK(BM_UnzipBombPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr const char* spreadsheet_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

void BM_SparseWorkbookPeakMemory(benchmark::State& state) {
  // Only two cells are stored, but column IV is 9 * 26 + 22 = 256, so the filled-out answer has
  // about 25.6 million values.
  const std::string sheet = std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + spreadsheet_ns +
                            "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>7</v></c></row>"
                            "<row r=\"100001\"><c r=\"IV100001\"><v>2.5</v></c></row></sheetData></worksheet>";
  const std::string workbook = std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") + spreadsheet_ns +
                               "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                               "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  // The Id must match the r:id in the workbook part, and the target is relative to the xl folder;
  // together they lead the reader to the sheet.
  const std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet1.xml\"/></Relationships>";
  const auto bytes = archive(
      {{"xl/worksheets/sheet1.xml", sheet}, {"xl/workbook.xml", workbook}, {"xl/_rels/workbook.xml.rels", rels}});
  const fs::path file = fs::temp_directory_path() / "vontrel-sparse-bench.xlsx";
  if (!platform::write_file_atomically(file, bytes)) {
    state.SkipWithError("the workbook could not be written");
    return;
  }
  for (auto _ : state) {
    const std::int64_t idle = bench::status_kib("VmRSS:");
    bench::peak_reset();
    auto answer = import_export::excel_workbook_answer(file);
    const std::int64_t peak = bench::status_kib("VmHWM:");
    if (!answer) {
      state.SkipWithError(answer.error().message.c_str());
      // Leaves the loop instead of returning, so the temporary workbook is still removed below.
      break;
    }
    // Converted from KiB to bytes, since the answer's size is in bytes: 150 MiB above idle for a
    // 100 MiB answer gives a ratio of 1.5.
    const double peak_above_idle = static_cast<double>(peak - idle) * 1024.0;
    state.counters["workbook_bytes"] = static_cast<double>(bytes.size());
    state.counters["answer_mib"] = static_cast<double>(answer->size()) / mib;
    state.counters["peak_above_idle_mib"] = peak_above_idle / mib;
    state.counters["peak_over_answer"] = peak_above_idle / static_cast<double>(answer->size());
  }
  // With an error code passed in, a failed removal does not throw and leaves the measured result
  // standing.
  std::error_code ignored;
  fs::remove(file, ignored);
}
BENCHMARK(BM_SparseWorkbookPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
