// The first opening of a run of a 100 MiB shop database through the guard
// (SQLite's quick check over every page, then the open), against a plain
// open of the same file, and a later opening of the run (the file already
// judged), which is all the center agent pays per operation after its first,
// and the first opening beside another database's log (two copies of the
// file, the log's check, the file's check).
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

// The first opening beside another database's log: the file and the log
// copied aside, the log applied to a second copy that fails the checks, the
// log set aside, then the file checked and opened alone.
void BM_FirstOpenBesideAForeignLog(benchmark::State& state) {
  const ShopFile& file = shop_file();
  const fs::path other = file.folder / "other.sqlite";
  {
    std::error_code ec;
    fs::remove(other, ec);
    fs::remove(other.native() + "-wal", ec);
    auto db = Connection::open(other.native(), bill_flags | SQLITE_OPEN_CREATE);
    if (db) {
      (void)db->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE other_stock (note TEXT);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                     "INSERT INTO other_stock SELECT hex(randomblob(100)) FROM n");
      fs::copy_file(other.native() + "-wal", file.folder / "foreign-wal", fs::copy_options::overwrite_existing);
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& entry : fs::directory_iterator(file.folder))
      if (entry.path().filename().native().starts_with("vontrel-0001-")) fs::remove(entry.path());
    fs::copy_file(file.folder / "foreign-wal", file.path.native() + "-wal", fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    vontrel::localdb::FirstOpenRecord record;
    vontrel::localdb::CompanionReport report;
    auto db = vontrel::localdb::shop_database_open(record, file.path, bill_flags, &report);
    if (!db || report.outcome != vontrel::localdb::CompanionOutcome::set_aside)
      state.SkipWithError("the foreign log was not set aside");
    benchmark::DoNotOptimize(db);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file.path)));
}
BENCHMARK(BM_FirstOpenBesideAForeignLog)->Unit(benchmark::kMillisecond)->Iterations(3);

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
