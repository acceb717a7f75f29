// Peak memory of commands whose arguments or answers carry a whole shop
// database as a byte array, through the command path as the shell's bridge
// hands a call over: the argument text checked whole and handed on as it
// is, the answer's text marked in place as the bridge marks it. Each reports
// the process's peak resident size above idle over the database's size
// (target: at most 8), and the workbook answer's peak over its size. Idle is
// taken before the argument text exists, so the text counts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "commands/runtime.hpp"
#include "import_export/command_bindings.hpp"
#include "import_export/xlsx_writer.hpp"
#include "localdb/command_bindings.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/sqlite.hpp"
#include "peak_memory.hpp"
#include "platform/core/atomic_file.hpp"
#include "records/json_text.hpp"
#include "shared/blocking_pool.hpp"
#include "shared/held_text.hpp"
#include "shared/state_registry.hpp"
#include "zip/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vontrel;

const fs::path bench_folder = fs::temp_directory_path() / "vontrel-command-bytes-bench";
constexpr std::uintmax_t database_size = std::uintmax_t{64} << 20;

// A shop database of items, bills and lines with their texts, filled to
// the size asked.
std::string filled_database(const fs::path& path) {
  fs::remove(path);
  auto db = localdb::Connection::open(path.string());
  if (!db) return db.error().message;
  if (auto made = db->exec("CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT);"
                           "CREATE TABLE setting_preference(CODE TEXT, VALUE TEXT, CATEGORY TEXT, caption TEXT);"
                           "CREATE TABLE sl_cs(dockey INTEGER PRIMARY KEY, docno TEXT, amount REAL);"
                           "INSERT INTO users(name) VALUES ('admin'), ('cashier');"
                           "CREATE TABLE item(id INTEGER PRIMARY KEY, code TEXT, name TEXT, price REAL, picture BLOB);"
                           "CREATE TABLE bill(id INTEGER PRIMARY KEY, docno TEXT, total REAL, note TEXT);");
      !made)
    return made.error().message;
  for (int batch = 0; fs::file_size(path) < database_size; ++batch) {
    auto filled = db->exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
        "INSERT INTO item(code,name,price,picture) SELECT 'I{0}-'||i, hex(randomblob(40)), i*0.05, randomblob(64) "
        "FROM n; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
        "INSERT INTO bill(docno,total,note) SELECT 'CS{0}-'||i, i*1.5, hex(randomblob(24)) FROM n;",
        batch));
    if (!filled) return filled.error().message;
  }
  return {};
}

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> zipped(const std::vector<std::uint8_t>& database) {
  zip::ZipWriter writer;
  (void)writer.start_entry("vontrel-0001.sqlite", false, zip::dos_date_time_utc(std::chrono::system_clock::now()));
  (void)writer.write(database);
  (void)writer.finish_entry();
  (void)writer.finish();
  return writer.take_bytes();
}

std::string byte_array_text(const std::vector<std::uint8_t>& bytes) {
  std::string text = "[";
  text.reserve(bytes.size() * 4 + 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(bytes[i]);
  }
  text += ']';
  return text;
}

struct Commands {
  Commands() : local_db(bench_folder) {
    state.add(local_db);
    (void)localdb::init_pos_db_paths(local_db);
    (void)localdb::pos_db_path_slot(local_db)->replace(bench_folder / "vontrel-0001.sqlite");
  }

  // One call as the bridge hands it over; the answer's length, or the
  // rejection.
  std::string call(const std::string& name, std::string arguments, std::size_t* answer_size) {
    shared::HeldText text(std::move(arguments));
    if (auto checked = records::check_json_text(text.view()); !checked) return checked.error().text();
    std::promise<std::pair<bool, std::size_t>> answered;
    commands::InvokeRequest request;
    request.name = name;
    request.payload = std::move(text);
    request.window_label = "main";
    request.origin = "vontrel://app";
    std::string failure;
    request.reply = Reply([&](bool ok, std::string answer) {
      // As the bridge does: the mark in front, in place.
      answer.insert(answer.begin(), ok ? '1' : '0');
      if (!ok) failure = answer;
      answered.set_value({ok, answer.size() - 1});
    });
    if (!dispatcher.dispatch(request)) return "not bound";
    auto [ok, size] = answered.get_future().get();
    if (!ok) return failure;
    *answer_size = size;
    return {};
  }

  shared::BlockingPool pool{4};
  commands::PoolRuntime runtime{pool, pool};
  localdb::LocalDb local_db;
  StateRegistry state;
  commands::CommandDispatcher dispatcher{
      commands::CommandServices{&runtime, nullptr, &state},
      *commands::CommandTable::compose({localdb::command_bindings(), import_export::command_bindings()})};
};

// Runs one call per iteration and reports its peak above idle over `size`,
// or over the answer's size when `size` is 0.
template <class Arguments>
void measure(benchmark::State& state, const std::string& name, Arguments arguments, double size) {
  Commands commands;
  double peak_mib = 0;
  std::size_t answer = 0;
  for (auto _ : state) {
    const std::int64_t idle = bench::status_kib("VmRSS:");
    bench::peak_reset();
    if (auto failed = commands.call(name, arguments(), &answer); !failed.empty())
      return state.SkipWithError(failed.substr(0, 300).c_str());
    peak_mib = static_cast<double>(bench::status_kib("VmHWM:") - idle) / 1024;
  }
  if (size == 0) size = static_cast<double>(answer);
  state.counters["peak_above_idle_MiB"] = peak_mib;
  state.counters["size_MiB"] = size / (1 << 20);
  state.counters["peak_over_size"] = peak_mib * (1 << 20) / size;
  state.counters["answer_MiB"] = static_cast<double>(answer) / (1 << 20);
}

std::vector<std::uint8_t>& database() {
  static std::vector<std::uint8_t> bytes = [] {
    fs::create_directories(bench_folder);
    const fs::path source = bench_folder / "filled.sqlite";
    if (auto failed = filled_database(source); !failed.empty()) return std::vector<std::uint8_t>{};
    return file_bytes(source);
  }();
  return bytes;
}

void BM_UnzipSqlite(benchmark::State& state) {
  const auto archive = zipped(database());
  measure(
      state, "backup_unzip_sqlite", [&] { return R"({"req":{"data":)" + byte_array_text(archive) + "}}"; },
      static_cast<double>(database().size()));
}

void BM_PosDbRestore(benchmark::State& state) {
  measure(
      state, "pos_db_restore",
      [&] { return R"({"req":{"data":)" + byte_array_text(database()) + R"(,"backupBeforeReplace":false}})"; },
      static_cast<double>(database().size()));
}

void BM_PosDbExport(benchmark::State& state) {
  const fs::path main = bench_folder / "vontrel-0001.sqlite";
  fs::copy_file(bench_folder / "filled.sqlite", main, fs::copy_options::overwrite_existing);
  measure(
      state, "pos_db_export", [] { return std::string("{}"); }, static_cast<double>(fs::file_size(main)));
}

// A workbook of 100,000 rows (the most a workbook written here holds) whose
// answer to read_import_xlsx is about 128 MB.
void BM_ReadImportXlsx(benchmark::State& state) {
  const fs::path workbook = bench_folder / "items.xlsx";
  {
    Json rows = Json::array();
    const std::string filler(110, 'x');
    for (int r = 0; r < 100'000; ++r) {
      Json row = Json::array();
      for (int c = 0; c < 20; ++c) row.push_back(c % 2 ? Json("t" + std::to_string(r) + filler) : Json(r * 0.5 + c));
      rows.push_back(std::move(row));
    }
    std::vector<std::string> headers;
    for (int c = 0; c < 20; ++c) headers.push_back("h" + std::to_string(c));
    auto bytes = import_export::xlsx_workbook_write(headers, rows);
    if (!bytes) return state.SkipWithError(bytes.error().message.c_str());
    (void)platform::write_file_atomically(workbook, std::span<const std::uint8_t>(*bytes));
  }
  measure(
      state, "read_import_xlsx", [&] { return R"({"path":)" + Json(workbook.string()).dump() + "}"; }, 0);
}

BENCHMARK(BM_UnzipSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PosDbRestore)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PosDbExport)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadImportXlsx)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
