// The first opening of a run of a 100 MiB shop database through the guard
// (SQLite's quick check over every page, then the open), against a plain
// open of the same file, and a later opening of the run (the file already
// judged), which is all the center agent pays per operation after its first.
// The file is built once in the temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "localdb/shop_database_open.hpp"
#include "localdb/sqlite.hpp"
#include "localdb/templates.hpp"
#include "platform/core/atomic_file.hpp"

namespace {

namespace fs = std::filesystem;
using vontrel::localdb::Connection;

constexpr std::uint64_t target_bytes = 100u * 1024 * 1024;
constexpr int bill_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;

struct ShopFile {
  fs::path folder;
  fs::path path;
  ShopFile() {
    char name[] = "/tmp/vontrel-open-bench-XXXXXX";
    folder = ::mkdtemp(name);
    path = folder / "vontrel-0001.sqlite";
    (void)vontrel::platform::write_file_atomically(path, vontrel::localdb::blank_database_image(),
                                                   {vontrel::platform::ExistingFile::refuse, 0600});
    auto db = Connection::open(path.native(), bill_flags);
    // Bills with their lines' text, in batches, until the file is 100 MiB.
    while (db && fs::file_size(path) < target_bytes) {
      (void)db->exec(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
          "INSERT INTO sl_cs (docno, docdate, description) SELECT printf('B%08d', i + (SELECT count(*) FROM sl_cs)), "
          "'2025-12-14', hex(randomblob(120)) FROM n");
    }
  }
  ~ShopFile() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

const ShopFile& shop_file() {
  static const ShopFile file;
  return file;
}

void BM_FirstOpenOfARun(benchmark::State& state) {
  const ShopFile& file = shop_file();
  for (auto _ : state) {
    vontrel::localdb::FirstOpenRecord record;
    auto db = vontrel::localdb::shop_database_open(record, file.path, bill_flags);
    if (!db) state.SkipWithError(db.error().text.c_str());
    benchmark::DoNotOptimize(db);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file.path)));
}
BENCHMARK(BM_FirstOpenOfARun)->Unit(benchmark::kMillisecond);

void BM_LaterOpenOfARun(benchmark::State& state) {
  const ShopFile& file = shop_file();
  vontrel::localdb::FirstOpenRecord record;
  (void)vontrel::localdb::shop_database_open(record, file.path, bill_flags);
  for (auto _ : state) {
    auto db = vontrel::localdb::shop_database_open(record, file.path, bill_flags);
    if (!db) state.SkipWithError(db.error().text.c_str());
    if (db) (void)db->exec("SELECT count(*) FROM sqlite_schema");
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_LaterOpenOfARun)->Unit(benchmark::kMicrosecond);

void BM_PlainOpen(benchmark::State& state) {
  const ShopFile& file = shop_file();
  for (auto _ : state) {
    auto db = Connection::open(file.path.native(), bill_flags);
    if (!db) state.SkipWithError(db.error().message.c_str());
    // An open reads nothing; the schema read (in every opening here but the
    // first, where the check reads it) is what the first statement pays.
    if (db) (void)db->exec("SELECT count(*) FROM sqlite_schema");
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_PlainOpen)->Unit(benchmark::kMicrosecond);

}  // namespace
