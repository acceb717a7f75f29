// The first opening of a run of a 1 GiB shop database through the guard,
// against a plain SQLite open of the same file (each with the schema read
// that the first statement pays), in each journal mode a shop's file comes
// in (WAL, and "delete", the templates' own; the argument "journal"): after
// a clean close, where the guard reads no more than SQLite's own open does,
// and after a crash with no transaction in flight (in WAL mode the shop's
// own log lies beside the file the program left; in "delete" mode the file
// the record knows changed size and times with every save since), through
// the guard alone and through the till's whole start (pos_db_init) against
// plain SQLite meeting the same crash, also paired in turns in one case. A
// kill in the middle of a save in "delete" mode leaves the shop's own hot
// journal, which SQLite rolls back in place: paired in turns against plain
// SQLite's open and rollback of the same journal. A later opening of the run
// (the file already judged) is what the center agent pays per operation
// after its first. A kill in a transaction too big for the page cache (its
// journal without the file's first page) is rolled back in place the same
// way, paired against plain SQLite. A stranger's companion is set aside by a
// rename and the file checked alone: a journal of an older copy of the shop
// (its mark of an older change counter), the same journal after a clean
// close, and another database's log after one.
//
// Each opening reports the bytes the process read through the system
// ("rchar" of /proc/self/io), which counts a read served from the page cache
// too, so a warm run that never reaches the disk still shows a whole-file
// read. The files are built once in the temporary folder ($TMPDIR, else
// /tmp) and removed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_create.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/shop_database_open.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/sqlite.hpp"
#include "localdb/wal_log_reading.hpp"
#include "localdb/templates.hpp"
#include "platform/core/atomic_file.hpp"
#include "testing/bytes_read.hpp"

namespace {

namespace fs = std::filesystem;
using vontrel::localdb::CompanionOutcome;
using vontrel::localdb::CompanionReport;
using vontrel::localdb::Connection;
using vontrel::localdb::FirstOpenRecord;
using vontrel::localdb::shop_database_open;

constexpr std::uint64_t target_bytes = 1024u * 1024 * 1024;
constexpr int bill_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// The argument of each case: the file's journal mode.
enum Journal : int { wal = 0, rollback = 1 };

struct ShopFile {
  Journal journal;
  fs::path folder;
  fs::path path;
  explicit ShopFile(Journal mode) : journal(mode) {
    std::string name = (fs::temp_directory_path() / "vontrel-open-bench-XXXXXX").native();
    folder = ::mkdtemp(name.data());
    path = folder / "vontrel-0001.sqlite";
    (void)vontrel::platform::write_file_atomically(path, vontrel::localdb::blank_database_image(),
                                                   {vontrel::platform::ExistingFile::refuse, 0600});
    {
      auto db = Connection::open(path.native(), bill_flags);
      if (db) (void)db->exec(journal == wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
      // Bills with their lines' text, in batches, until the file is 1 GiB.
      while (db && size_or_zero(path) + size_or_zero(path.native() + "-wal") < target_bytes) {
        (void)db->exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
            "INSERT INTO sl_cs (docno, docdate, description) SELECT printf('B%09d', i + (SELECT count(*) FROM "
            "sl_cs)), '2025-12-14', hex(randomblob(120)) FROM n");
      }
    }
    close_cleanly();
  }
  ~ShopFile() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  // The program's own last close: the record says this is the file it left.
  void close_cleanly() const {
    FirstOpenRecord record;
    auto db = shop_database_open(record, path, bill_flags);
    if (db) (void)db->exec("SELECT count(*) FROM sqlite_schema");
  }
  // A run of the program that saves a bill and is killed with no
  // transaction in flight. In WAL mode it ends without its last checkpoint:
  // the shop's own log stays beside the file. In "delete" mode no commit
  // writes the record, so the kill leaves the file the record knows with
  // the bill in it: played by the bill saved past the record's back.
  void crash() const {
    if (journal == rollback) {
      close_cleanly();
      mark_open();
      auto db = Connection::open(path.native(), bill_flags);
      if (db) (void)db->exec("INSERT INTO sl_cs (docno, docdate) VALUES ('CRASH', '2025-12-15')");
      return;
    }
    FirstOpenRecord record;
    auto db = shop_database_open(record, path, bill_flags);
    if (!db) return;
    (void)db->exec("INSERT INTO sl_cs (docno, docdate) VALUES ('CRASH', '2025-12-15')");
    (void)sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  // What the start after crash() does with what lies beside the file.
  CompanionOutcome crash_outcome() const { return journal == wal ? CompanionOutcome::applied : CompanionOutcome::none; }
  // A kill in the middle of a save in "delete" mode: the hot journal of a
  // transaction whose pages were synced, beside the file (the journal of a
  // transaction rolled back after its pages went to the journal, so that
  // the file stays whole and the case can be played again).
  // The killed run's opening marked the file open, and its journal carries
  // the run's mark.
  void kill_mid_save() const { journal_beside(true, 0); }
  // The journal of a save after the program's clean close: no companion can
  // be the program's then.
  void journal_after_a_clean_close() const { journal_beside(false, 0); }
  // The journal of an older copy of the shop: two saves ago.
  void journal_of_an_older_copy() const { journal_beside(true, 2); }
  // The open mark as a run's opening writes it.
  void mark_open() const {
    (void)vontrel::localdb::shop_file_record_change(
        path, [](vontrel::localdb::ShopFileRecord& record) { record.open = true; });
  }
  // Companions a start set aside by a rename, removed between rounds.
  void set_aside_remove() const {
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().native().starts_with("vontrel-0001.sqlite-foreign-")) aside.push_back(entry.path());
    for (const auto& name : aside) fs::remove(name);
  }
  // The hot journal of a transaction of the program's whose pages were
  // synced, beside the file (the journal of a transaction rolled back after
  // its pages went to the journal, so that the file stays whole and the
  // case can be played again), `saves_since` saves after it. `killed`: the
  // record as the run left it in flight (open, with the mark its journal
  // carries), else as its clean close left it. `rows`: the bills the
  // transaction rewrites; each keeps its length unless `grow`.
  void journal_beside(bool killed, int saves_since, int rows = 400, bool grow = true) const {
    close_cleanly();
    FirstOpenRecord record;
    auto db = shop_database_open(record, path, bill_flags);
    if (!db) return;
    const std::string text = grow ? "hex(randomblob(200))" : "substr(hex(randomblob(200)), 1, length(description))";
    (void)db->exec("PRAGMA cache_size=8; BEGIN; UPDATE sl_cs SET description = " + text +
                   " WHERE rowid <= " + std::to_string(rows));
    std::error_code ec;
    fs::copy_file(path.native() + "-journal", folder / "hot-journal", fs::copy_options::overwrite_existing, ec);
    fs::copy_file(path.native() + "-record", folder / "hot-record", fs::copy_options::overwrite_existing, ec);
    (void)db->exec("ROLLBACK");
    for (int i = 0; i < saves_since; ++i)
      (void)db->exec("INSERT INTO sl_cs (docno) VALUES ('SINCE'); DELETE FROM sl_cs WHERE docno = 'SINCE'");
    db->close();
    if (killed)
      fs::copy_file(folder / "hot-record", path.native() + "-record", fs::copy_options::overwrite_existing, ec);
    fs::copy_file(folder / "hot-journal", path.native() + "-journal", fs::copy_options::overwrite_existing, ec);
  }
  // A kill in a transaction too big for the page cache (an import's, a
  // renumbering's): 400,000 bills rewritten to their own lengths, so the
  // file's first page is not in the journal.
  void kill_in_a_big_transaction() const { journal_beside(true, 0, 400000, false); }
  // Dated copies a start made beside the file, removed between rounds.
  void kept_copies_remove() const {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().native().starts_with("vontrel-0001-")) kept.push_back(entry.path());
    for (const auto& name : kept) fs::remove(name);
  }
};

const ShopFile& shop_file(const benchmark::State& state) {
  static const ShopFile wal_file(wal);
  static const ShopFile rollback_file(rollback);
  return state.range(0) == rollback ? rollback_file : wal_file;
}

// Both journal modes, named.
void journal_modes(benchmark::internal::Benchmark* bench) { bench->ArgName("journal")->Arg(wal)->Arg(rollback); }

// The schema read the first statement of every opening pays.
void schema_read(benchmark::State& state, Connection& db) {
  if (auto read = db.exec("SELECT count(*) FROM sqlite_schema"); !read)
    state.SkipWithError(read.error().message.c_str());
}

void bytes_read_counter(benchmark::State& state, std::uint64_t bytes) {
  state.counters["read_bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations,
                                                    benchmark::Counter::kIs1024);
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(shop_file(state).path));
}

// Each opening of a case timed from its open to its schema read, with the
// bytes the process read meanwhile: `prepare` leaves the file as the case
// finds it, `open` answers the connection (or skips the case, saying why),
// and `after` judges and tidies what the opening did; neither is timed.
template <typename Open, typename After>
void openings_measured(benchmark::State& state, void (ShopFile::*prepare)() const, Open open, After after) {
  const ShopFile& file = shop_file(state);
  std::uint64_t read = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (file.*prepare)();
    state.ResumeTiming();
    const std::uint64_t before = vontrel::testing::process_bytes_read();
    std::optional<Connection> db = open(file);
    if (db) schema_read(state, *db);
    read += vontrel::testing::process_bytes_read() - before;
    state.PauseTiming();
    after(db);
    db.reset();
    state.ResumeTiming();
  }
  bytes_read_counter(state, read);
}

void nothing_after(std::optional<Connection>&) {}

// SQLite's own open, as any program that is not this one makes it.
std::optional<Connection> plain_open(benchmark::State& state, const ShopFile& file) {
  auto db = Connection::open(file.path.native(), bill_flags);
  if (!db) state.SkipWithError(db.error().message.c_str());
  return db ? std::optional<Connection>(std::move(*db)) : std::nullopt;
}

// Each opening starts from the same state: the program's last close just
// done, its record written.
void BM_PlainOpen(benchmark::State& state) {
  openings_measured(
      state, &ShopFile::close_cleanly, [&state](const ShopFile& file) { return plain_open(state, file); },
      nothing_after);
}
BENCHMARK(BM_PlainOpen)->Apply(journal_modes)->Unit(benchmark::kMicrosecond);

// The guard's opening, its record new as at the start of a run.
std::optional<Connection> guarded_open(benchmark::State& state, const ShopFile& file, CompanionReport* report) {
  FirstOpenRecord record;
  auto db = shop_database_open(record, file.path, bill_flags, report);
  if (!db) state.SkipWithError(db.error().text.c_str());
  return db ? std::optional<Connection>(std::move(*db)) : std::nullopt;
}

void BM_FirstOpenOfACleanFile(benchmark::State& state) {
  openings_measured(
      state, &ShopFile::close_cleanly, [&state](const ShopFile& file) { return guarded_open(state, file, nullptr); },
      nothing_after);
}
BENCHMARK(BM_FirstOpenOfACleanFile)->Apply(journal_modes)->Unit(benchmark::kMicrosecond);

void BM_FirstOpenAfterACrash(benchmark::State& state) {
  CompanionReport report;
  openings_measured(
      state, &ShopFile::crash,
      [&state, &report](const ShopFile& file) {
        report = CompanionReport();
        return guarded_open(state, file, &report);
      },
      [&state, &report](std::optional<Connection>& db) {
        if (report.outcome != shop_file(state).crash_outcome() || report.kept)
          state.SkipWithError("the crash's leftovers were not met as they lay");
        if (db) (void)db->exec("DELETE FROM sl_cs WHERE docno = 'CRASH'");
      });
}
BENCHMARK(BM_FirstOpenAfterACrash)->Apply(journal_modes)->Unit(benchmark::kMicrosecond);

// The same crash met by plain SQLite, which applies the log at its open:
// what the start after a crash is measured against.
void BM_PlainOpenAfterACrash(benchmark::State& state) {
  openings_measured(
      state, &ShopFile::crash, [&state](const ShopFile& file) { return plain_open(state, file); },
      [](std::optional<Connection>& db) {
        if (db) (void)db->exec("DELETE FROM sl_cs WHERE docno = 'CRASH'");
      });
}
// A plain close leaves a file the program's record does not know, so each
// crash after it pays a whole-file check outside the timing: few rounds.
BENCHMARK(BM_PlainOpenAfterACrash)->Apply(journal_modes)->Unit(benchmark::kMicrosecond)->Iterations(5);

// The till's whole start on the file, in a new run: pos_db_init, with its
// test for a file without tables and the shared connection's set-up, up to
// the schema read.
vontrel::Result<vontrel::localdb::DatabaseFile> pos_db_started(vontrel::localdb::LocalDb& run) {
  auto started = vontrel::localdb::pos_db_init(run, "main", std::nullopt,
                                               [] { return vontrel::Result<std::vector<std::uint8_t>>(); });
  if (started) (void)vontrel::localdb::pos_db_execute(run, "SELECT count(*) FROM sqlite_schema", {});
  return started;
}

// The till's start as an opening of a case: the run and its answer stay for
// the case to judge.
std::optional<Connection> till_start(benchmark::State& state, const ShopFile& file,
                                     std::optional<vontrel::localdb::LocalDb>& run,
                                     vontrel::Result<vontrel::localdb::DatabaseFile>& started) {
  run.emplace(file.folder);
  run->paths.init_active();
  started = pos_db_started(*run);
  if (!started) state.SkipWithError(started.error().message.c_str());
  return std::nullopt;
}

// The start of the till after a crash (a kill -9 leaves the same files), the
// whole of its own path: pos_db_init, with its test for a file without
// tables and the shared connection's set-up, up to the schema read.
void BM_StartAfterACrash(benchmark::State& state) {
  std::optional<vontrel::localdb::LocalDb> run;
  vontrel::Result<vontrel::localdb::DatabaseFile> started = vontrel::fail("not started");
  openings_measured(
      state, &ShopFile::crash, [&](const ShopFile& file) { return till_start(state, file, run, started); },
      [&](std::optional<Connection>&) {
        if (started && (started->companions.outcome != shop_file(state).crash_outcome() || started->companions.kept))
          state.SkipWithError("the crash's leftovers were not met as they lay");
        if (run) {
          (void)vontrel::localdb::pos_db_execute(*run, "DELETE FROM sl_cs WHERE docno = 'CRASH'", {});
          (void)vontrel::localdb::pos_db_close(*run);
          run.reset();
        }
      });
}
BENCHMARK(BM_StartAfterACrash)->Apply(journal_modes)->Unit(benchmark::kMicrosecond)->Iterations(20);

// The till's start against plain SQLite, each after the same `prepare`, in
// turns within each round so that the machine's load falls on both alike:
// each arm timed from its open to its schema read (the start through
// pos_db_init, its run's state made before the timing), with the median of
// each, their ratio and the bytes each read per opening. The start must meet
// what lay beside the file as `expected`, keeping nothing (else the case
// skips, saying `unmet`); `plain_after` and `start_after` tidy what each arm
// did, untimed, before its connection closes.
template <typename PlainAfter, typename StartAfter>
void starts_against_plain_opens(benchmark::State& state, void (ShopFile::*prepare)() const, CompanionOutcome expected,
                                const char* unmet, PlainAfter plain_after, StartAfter start_after) {
  using clock = std::chrono::steady_clock;
  const ShopFile& file = shop_file(state);
  std::vector<double> plain_us;
  std::vector<double> start_us;
  std::uint64_t plain_read = 0;
  std::uint64_t start_read = 0;
  auto micros = [](clock::duration took) { return std::chrono::duration<double, std::micro>(took).count(); };
  for (auto _ : state) {
    (file.*prepare)();
    auto began = clock::now();
    std::uint64_t before = vontrel::testing::process_bytes_read();
    {
      auto db = plain_open(state, file);
      if (!db) break;
      schema_read(state, *db);
      plain_us.push_back(micros(clock::now() - began));
      plain_read += vontrel::testing::process_bytes_read() - before;
      plain_after(*db);
    }
    (file.*prepare)();
    vontrel::localdb::LocalDb run(file.folder);
    run.paths.init_active();
    began = clock::now();
    before = vontrel::testing::process_bytes_read();
    auto started = pos_db_started(run);
    start_us.push_back(micros(clock::now() - began));
    start_read += vontrel::testing::process_bytes_read() - before;
    if (!started) state.SkipWithError(started.error().message.c_str());
    if (started && (started->companions.outcome != expected || started->companions.kept)) state.SkipWithError(unmet);
    start_after(run);
    (void)vontrel::localdb::pos_db_close(run);
    state.SetIterationTime((plain_us.back() + start_us.back()) / 1e6);
  }
  if (plain_us.empty() || start_us.empty()) return;
  auto median = [](std::vector<double> times) {
    std::ranges::sort(times);
    const std::size_t middle = times.size() / 2;
    return times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
  };
  const double plain = median(plain_us);
  const double start = median(start_us);
  state.counters["plain_us"] = plain;
  state.counters["start_us"] = start;
  state.counters["start_to_plain"] = start / plain;
  state.counters["plain_read"] = benchmark::Counter(
      static_cast<double>(plain_read) / static_cast<double>(plain_us.size()), benchmark::Counter::kDefaults,
      benchmark::Counter::kIs1024);
  state.counters["start_read"] = benchmark::Counter(
      static_cast<double>(start_read) / static_cast<double>(start_us.size()), benchmark::Counter::kDefaults,
      benchmark::Counter::kIs1024);
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(file.path));
}

// The start after a crash against plain SQLite after the same crash. Each
// round pays a whole-file check outside the timing (plain SQLite's close
// leaves a file the record does not know): few rounds.
void BM_StartAfterACrashAgainstAPlainOpen(benchmark::State& state) {
  starts_against_plain_opens(
      state, &ShopFile::crash, shop_file(state).crash_outcome(), "the crash's leftovers were not met as they lay",
      [](Connection& db) { (void)db.exec("DELETE FROM sl_cs WHERE docno = 'CRASH'"); },
      [](vontrel::localdb::LocalDb& run) {
        (void)vontrel::localdb::pos_db_execute(run, "DELETE FROM sl_cs WHERE docno = 'CRASH'", {});
      });
}
BENCHMARK(BM_StartAfterACrashAgainstAPlainOpen)
    ->Apply(journal_modes)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(9);

// The start of the till after a kill in the middle of a save in "delete"
// mode: the shop's own hot journal, rolled back in place by SQLite.
void BM_StartAfterAKillMidSave(benchmark::State& state) {
  std::optional<vontrel::localdb::LocalDb> run;
  vontrel::Result<vontrel::localdb::DatabaseFile> started = vontrel::fail("not started");
  openings_measured(
      state, &ShopFile::kill_mid_save, [&](const ShopFile& file) { return till_start(state, file, run, started); },
      [&](std::optional<Connection>&) {
        if (started && (started->companions.outcome != CompanionOutcome::applied || started->companions.kept))
          state.SkipWithError("the hot journal was not rolled back in place");
        if (run) (void)vontrel::localdb::pos_db_close(*run);
        run.reset();
        shop_file(state).kept_copies_remove();
      });
}
BENCHMARK(BM_StartAfterAKillMidSave)->ArgName("journal")->Arg(rollback)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same kill met by plain SQLite: its open, its rollback of the same hot
// journal and the schema read, against the till's start through
// pos_db_init.
void BM_StartAfterAKillMidSaveAgainstAPlainOpen(benchmark::State& state) {
  starts_against_plain_opens(
      state, &ShopFile::kill_mid_save, CompanionOutcome::applied, "the hot journal was not rolled back in place",
      [](Connection&) {}, [&state](vontrel::localdb::LocalDb&) { shop_file(state).kept_copies_remove(); });
}
BENCHMARK(BM_StartAfterAKillMidSaveAgainstAPlainOpen)
    ->ArgName("journal")
    ->Arg(rollback)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5);

// A kill in a big transaction, met by the till's start and by plain
// SQLite: both roll the shop's own journal back in place.
void BM_StartAfterAKillInABigTransactionAgainstAPlainOpen(benchmark::State& state) {
  starts_against_plain_opens(
      state, &ShopFile::kill_in_a_big_transaction, CompanionOutcome::applied,
      "the big transaction's journal was not rolled back in place", [](Connection&) {},
      [&state](vontrel::localdb::LocalDb&) { shop_file(state).kept_copies_remove(); });
}
BENCHMARK(BM_StartAfterAKillInABigTransactionAgainstAPlainOpen)
    ->ArgName("journal")
    ->Arg(rollback)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5);

// A stranger's journal beside the file: renamed aside whole (no copy of
// the file), then the file's quick check alone before it opens.
void strangers_journal_start(benchmark::State& state, void (ShopFile::*prepare)() const) {
  std::optional<vontrel::localdb::LocalDb> run;
  vontrel::Result<vontrel::localdb::DatabaseFile> started = vontrel::fail("not started");
  openings_measured(
      state, prepare, [&](const ShopFile& file) { return till_start(state, file, run, started); },
      [&](std::optional<Connection>&) {
        if (started &&
            (started->companions.outcome != CompanionOutcome::set_aside || !started->companions.renamed_aside))
          state.SkipWithError("the stranger's journal was not set aside whole");
        if (run) (void)vontrel::localdb::pos_db_close(*run);
        run.reset();
        shop_file(state).set_aside_remove();
        shop_file(state).kept_copies_remove();
      });
}

void BM_StartBesideAnOlderCopysJournal(benchmark::State& state) {
  strangers_journal_start(state, &ShopFile::journal_of_an_older_copy);
}
BENCHMARK(BM_StartBesideAnOlderCopysJournal)
    ->ArgName("journal")
    ->Arg(rollback)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_StartBesideAJournalAfterACleanClose(benchmark::State& state) {
  strangers_journal_start(state, &ShopFile::journal_after_a_clean_close);
}
BENCHMARK(BM_StartBesideAJournalAfterACleanClose)
    ->ArgName("journal")
    ->Arg(rollback)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The same start after the program's own clean close: what the start costs
// when nothing is left to apply.
void BM_StartAfterACleanClose(benchmark::State& state) {
  std::optional<vontrel::localdb::LocalDb> run;
  vontrel::Result<vontrel::localdb::DatabaseFile> started = vontrel::fail("not started");
  openings_measured(
      state, &ShopFile::close_cleanly, [&](const ShopFile& file) { return till_start(state, file, run, started); },
      [&](std::optional<Connection>&) {
        if (run) (void)vontrel::localdb::pos_db_close(*run);
        run.reset();
      });
}
BENCHMARK(BM_StartAfterACleanClose)->Apply(journal_modes)->Unit(benchmark::kMicrosecond)->Iterations(20);

// What a save costs through the till's shared connection (its commit hook
// reads the log's 32-byte header after each commit), and that header read
// alone, on the same file: the hook's share of a save.
void BM_SaveOfABill(benchmark::State& state) {
  const ShopFile& file = shop_file(state);
  file.close_cleanly();
  vontrel::localdb::LocalDb run(file.folder);
  run.paths.init_active();
  if (!vontrel::localdb::pos_db_init(run, "main", std::nullopt,
                                     [] { return vontrel::Result<std::vector<std::uint8_t>>(); }))
    state.SkipWithError("the start failed");
  for (auto _ : state) {
    auto saved = vontrel::localdb::pos_db_execute(
        run, "INSERT INTO sl_cs (docno, docdate, description) VALUES ('SAVE', '2025-12-15', hex(randomblob(120)))", {});
    if (!saved) state.SkipWithError(saved.error().message.c_str());
  }
  (void)vontrel::localdb::pos_db_execute(run, "DELETE FROM sl_cs WHERE docno = 'SAVE'", {});
  (void)vontrel::localdb::pos_db_close(run);
}
BENCHMARK(BM_SaveOfABill)->Apply(journal_modes)->Unit(benchmark::kMicrosecond);

void BM_LogHeaderRead(benchmark::State& state) {
  const ShopFile& file = shop_file(state);
  file.crash();
  for (auto _ : state) benchmark::DoNotOptimize(vontrel::localdb::wal_log_salts(file.path.native() + "-wal"));
  file.close_cleanly();
}
BENCHMARK(BM_LogHeaderRead)->ArgName("journal")->Arg(wal)->Unit(benchmark::kMicrosecond);

void BM_LaterOpenOfARun(benchmark::State& state) {
  const ShopFile& file = shop_file(state);
  FirstOpenRecord record;
  (void)shop_database_open(record, file.path, bill_flags);
  for (auto _ : state) {
    auto db = shop_database_open(record, file.path, bill_flags);
    if (!db) state.SkipWithError(db.error().text.c_str());
    if (db) schema_read(state, *db);
    state.PauseTiming();
    db = Connection();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LaterOpenOfARun)->Apply(journal_modes)->Unit(benchmark::kMicrosecond);

// The first opening beside another database's log after the program's
// clean close: the log renamed aside whole, then the file checked and
// opened alone.
void BM_FirstOpenBesideAForeignLog(benchmark::State& state) {
  const ShopFile& file = shop_file(state);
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
    file.set_aside_remove();
    fs::copy_file(file.folder / "foreign-wal", file.path.native() + "-wal", fs::copy_options::overwrite_existing);
    FirstOpenRecord record;
    CompanionReport report;
    state.ResumeTiming();
    auto db = shop_database_open(record, file.path, bill_flags, &report);
    if (!db || report.outcome != CompanionOutcome::set_aside) state.SkipWithError("the foreign log was not set aside");
    benchmark::DoNotOptimize(db);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file.path)));
}
BENCHMARK(BM_FirstOpenBesideAForeignLog)->ArgName("journal")->Arg(wal)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
