#include "localdb/pos_db_recovery.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "localdb/backup_io.hpp"
#include "localdb/backup_test_support.hpp"
#include "localdb/pos_db_connection.hpp"
#include "testing/files.hpp"
#include "testing/program_runner.hpp"
#include "localdb/test_connection.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;

// A database with many rows whose pages in the middle are then overwritten
// with garbage: the quick check fails, the small tables at the start survive.
void write_damaged_database(const fs::path& path, bool with_sales_table) {
  {
    auto db = open_test_connection(path.native());
    ASSERT_TRUE(db);
    std::string sql = std::string(dbtest::small_schema_sql) + backuptest::pos_tables_sql;
    if (!with_sales_table) sql += "DROP TABLE sl_cs;";
    sql += "CREATE TABLE filler (id INTEGER PRIMARY KEY, body TEXT);"
           "CREATE INDEX filler_body ON filler (body);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) "
           "INSERT INTO filler (body) SELECT printf('%0200d', i) FROM n;";
    ASSERT_TRUE(db->exec("PRAGMA page_size=4096;" + sql));
  }
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  const std::string garbage(4096 * 3, '\x5a');
  file.seekp(4096 * 60);
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// The shell the recovery finds on the search path, with the build's page
// table module in the resource folder, where the recovery finds it when
// that shell lacks the table.
class RecoveryTest : public dbtest::LocalDbTest {
 protected:
  void SetUp() override {
    dbtest::LocalDbTest::SetUp();
    sources_.resource_folder = fs::path(VONTREL_PAGE_MODULE_DIR);
  }
  RecoveryToolSources sources_ = recovery_tool_sources(std::nullopt);
  dbtest::FakeFileDialog dialog_;
};

TEST_F(RecoveryTest, DamagedActiveDatabaseIsRecoveredThroughTheSqliteShell) {
  write_damaged_database(main_path(), true);
  const auto damaged = dbtest::read_bytes(main_path());
  EXPECT_FALSE(pos_db_check(local_db_).ok);

  auto outcome = pos_db_recover_run(local_db_, false, dialog_, sources_);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->ok);
  EXPECT_TRUE(outcome->active);
  EXPECT_FALSE(outcome->canceled);
  EXPECT_EQ(outcome->path, main_path().native());
  EXPECT_EQ(outcome->original_path,
            (folder_ / ("vontrel-0001-" + local_date_text("%y%m%d") + "-0001.sqlite")).native());
  // The damaged file is kept as it was; the recovered one passes the check.
  EXPECT_EQ(dbtest::read_bytes(outcome->original_path), damaged);
  const auto check = pos_db_check(local_db_);
  EXPECT_TRUE(check.ok);
  EXPECT_EQ(check.messages, std::vector<std::string>{"ok"});
  EXPECT_EQ(check.path, main_path().native());
  // The shared connection works on the recovered file.
  auto guard = local_db_.connection.acquire();
  ASSERT_TRUE(guard);
  EXPECT_EQ(dbtest::query_text(guard->connection(), "SELECT group_concat(docno) FROM sl_cs"), "CS-0001,CS-0002");
  for (const auto& e : fs::directory_iterator(folder_.path()))
    EXPECT_FALSE(e.path().filename().native().starts_with(".vontrel-recovered-")) << e.path();
}

TEST_F(RecoveryTest, RecoveredFileMissingATableIsRefusedAndTheOriginalIsBack) {
  const fs::path other = folder_ / "other.sqlite";
  write_damaged_database(other, false);
  const auto damaged = dbtest::read_bytes(other);
  dialog_.answer = other;
  auto refused = pos_db_recover_run(local_db_, true, dialog_, sources_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Recovered database is not a complete Vontrel database. Missing table: sl_cs");
  EXPECT_EQ(dbtest::read_bytes(other), damaged);
  EXPECT_EQ(dialog_.titles, std::vector<std::string>{"Recover Other Vontrel Database"});
  ASSERT_EQ(dialog_.filters.size(), 1u);
  EXPECT_EQ(dialog_.filters[0].extensions, (std::vector<std::string>{"sqlite", "db", "sqlite3"}));
  for (const auto& e : fs::directory_iterator(folder_.path())) {
    const std::string name = e.path().filename();
    EXPECT_FALSE(name.starts_with(".vontrel-recovered-") || name.starts_with("other-")) << name;
  }
}

TEST_F(RecoveryTest, OtherFileGetsTheNextFreeBackupName) {
  const fs::path other = folder_ / "x.sqlite";
  write_damaged_database(other, true);
  const std::string date = local_date_text("%y%m%d");
  dbtest::write_text(folder_ / ("x-" + date + "-0001.sqlite"), "taken");
  dbtest::write_text(folder_ / ("x-" + date + "-0002.sqlite-wal"), "taken");
  dialog_.answer = other;
  auto outcome = pos_db_recover_run(local_db_, true, dialog_, sources_);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_FALSE(outcome->active);
  EXPECT_EQ(outcome->original_path, (folder_ / ("x-" + date + "-0003.sqlite")).native());

  dialog_.answer.reset();
  auto canceled = pos_db_recover_run(local_db_, true, dialog_, sources_);
  ASSERT_TRUE(canceled);
  EXPECT_TRUE(canceled->canceled);
  EXPECT_FALSE(canceled->ok);
  EXPECT_TRUE(canceled->path.empty());
}

TEST_F(RecoveryTest, OtherFileDifferingOnlyInLetterCaseIsNotTheActiveDatabase) {
  create_main();
  const fs::path other = folder_ / "VONTREL-0001.sqlite";
  ASSERT_NE(other, main_path());
  write_damaged_database(other, true);
  const auto active_before = dbtest::read_bytes(main_path());
  dialog_.answer = other;
  auto outcome = pos_db_recover_run(local_db_, true, dialog_, sources_);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_FALSE(outcome->active);
  EXPECT_EQ(outcome->path, other.native());
  EXPECT_EQ(dbtest::read_bytes(main_path()), active_before);
}

TEST_F(RecoveryTest, RefusedBeforeAnythingIsRenamed) {
  struct Case {
    std::string content;
    std::string error_start;
  };
  const fs::path file = folder_ / "bad.sqlite";
  const Case cases[] = {
      {"SQLite format 2 and more", "Not a valid SQLite database file."},
      {"short", "Failed to read " + file.native() + ": "},
  };
  for (const auto& c : cases) {
    dbtest::write_text(file, c.content);
    auto refused = pos_db_recover_with_tool(file, sources_);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with(c.error_start)) << refused.error().message;
  }
  EXPECT_EQ(pos_db_recover_with_tool(folder_ / "none.sqlite", sources_).error().message,
            "Database file not found: " + (folder_ / "none.sqlite").native());

  fs::remove(file);
  write_damaged_database(file, true);
  RecoveryToolSources nowhere{std::nullopt, folder_.path(), std::nullopt, ""};
  EXPECT_EQ(pos_db_recover_with_tool(file, nowhere).error().message,
            "Bundled SQLite recovery tool was not found: static/bin/sqlite3.exe");
  EXPECT_TRUE(fs::exists(file));
  for (const auto& e : fs::directory_iterator(folder_.path()))
    EXPECT_FALSE(e.path().filename().native().starts_with("bad-")) << e.path();
}

TEST_F(RecoveryTest, AnotherConnectionHoldingTheFileRefusesTheRecovery) {
  const fs::path other = folder_ / "held.sqlite";
  write_damaged_database(other, true);
  auto holder = open_test_connection(other.native());
  ASSERT_TRUE(holder);
  auto refused = pos_db_recover_with_tool(other, sources_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("in use"), std::string::npos) << refused.error().message;
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(RecoveryTest, ToolCandidatesComeBeforeTheSearchPath) {
  const fs::path resource = folder_ / "candidates";
  fs::create_directories(resource / "static/bin");
  fs::create_symlink("/usr/bin/sqlite3", resource / "static/bin/sqlite3.exe");
  RecoveryToolSources sources = sources_;
  sources.resource_folder = resource;
  EXPECT_EQ(find_recovery_tool(sources), resource / "static/bin/sqlite3.exe");
  sources.resource_folder.reset();
  sources.working_folder = resource / "sub";
  fs::create_directories(sources.working_folder);
  EXPECT_EQ(find_recovery_tool(sources), sources.working_folder / "../static/bin/sqlite3.exe");
  sources.working_folder = folder_.path();
  sources.search_path = "/nonexistent:/usr/bin";
  EXPECT_EQ(find_recovery_tool(sources), fs::path("/usr/bin/sqlite3"));
}

// A shell that answers the page-table probe with the exit code given gets
// the module only when it lacks the table; the module beside the program
// comes before the one in the resource folder.
TEST_F(RecoveryTest, PageTableModuleOnlyForAShellWithoutTheTable) {
  const fs::path program = folder_ / "program";
  const fs::path resource = folder_ / "resource";
  for (const auto& folder : {program, resource}) {
    fs::create_directories(folder);
    dbtest::write_text(folder / page_table_module_name, "module");
  }
  struct Case {
    int probe_exit;
    std::optional<fs::path> executable_folder;
    std::optional<fs::path> expected_module;
  };
  const Case cases[] = {
      {0, program, std::nullopt},
      {1, program, program / page_table_module_name},
      {1, std::nullopt, resource / page_table_module_name},
  };
  const fs::path shell = folder_ / "shell";
  for (const auto& c : cases) {
    dbtest::write_text(shell, "#!/bin/sh\nexit " + std::to_string(c.probe_exit) + "\n");
    fs::permissions(shell, fs::perms::owner_all);
    RecoveryToolSources sources{resource, folder_.path(), c.executable_folder, ""};
    const RecoveryTool tool = recovery_tool_for(shell, sources);
    EXPECT_EQ(tool.shell, shell);
    EXPECT_EQ(tool.page_module, c.expected_module) << c.probe_exit;
  }
  RecoveryToolSources none{std::nullopt, folder_.path(), std::nullopt, ""};
  EXPECT_EQ(find_page_table_module(none), std::nullopt);
}

// Debian's shell lacks the page table; without the module its ".recover"
// would fail with a bare "SQL logic error". The user is told what is missing
// and where it was looked for, and nothing is renamed.
TEST_F(RecoveryTest, MissingPageModuleIsNamedWithTheFoldersSearched) {
  const fs::path shell("/usr/bin/sqlite3");
  if (!recovery_tool_for(shell, sources_).page_module) GTEST_SKIP() << "this sqlite3 shell has the page table itself";
  const fs::path program = folder_ / "program";
  const fs::path resource = folder_ / "resource";
  fs::create_directories(program);
  fs::create_directories(resource);
  const fs::path damaged = folder_ / "damaged.sqlite";
  write_damaged_database(damaged, true);
  const auto before = dbtest::read_bytes(damaged);
  struct Case {
    std::optional<fs::path> executable_folder;
    std::optional<fs::path> resource_folder;
    std::string searched;
  };
  const Case cases[] = {
      {program, resource, program.native() + ", " + resource.native()},
      {program, std::nullopt, program.native()},
      {std::nullopt, std::nullopt, "no folder (the program's folder is unknown)"},
  };
  for (const auto& c : cases) {
    RecoveryToolSources sources{c.resource_folder, folder_.path(), c.executable_folder, "/usr/bin"};
    auto refused = pos_db_recover_with_tool(damaged, sources);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "The SQLite shell /usr/bin/sqlite3 cannot read database pages, and the page module "
              "vontrel_sqlite_dbpage.so it needs for recovery is missing. It was looked for in: " +
                  c.searched + ". Install it beside the program.");
    EXPECT_EQ(dbtest::read_bytes(damaged), before);
    for (const auto& e : fs::directory_iterator(folder_.path()))
      EXPECT_FALSE(e.path().filename().native().starts_with("damaged-")) << e.path();
  }
}

// The module's path reaches the shell quoted: a folder name with a space,
// quotes and a backslash.
TEST_F(RecoveryTest, ModuleInAFolderWithAnAwkwardName) {
  const fs::path awkward = folder_ / "mod dir \"q\" 'a' \\x";
  fs::create_directories(awkward);
  fs::copy_file(fs::path(VONTREL_PAGE_MODULE_DIR) / page_table_module_name, awkward / page_table_module_name);
  sources_.resource_folder = awkward;
  const fs::path other = folder_ / "awkward.sqlite";
  write_damaged_database(other, true);
  auto kept = pos_db_recover_with_tool(other, sources_);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(dbtest::query_text(other, "SELECT group_concat(docno) FROM sl_cs"), "CS-0001,CS-0002");
}

// Rows committed to the write-ahead log but not yet copied into the file
// are part of the recovered database.
TEST_F(RecoveryTest, CommittedRowsInTheWriteAheadLogAreRecovered) {
  const fs::path live = folder_ / "live.sqlite";
  const fs::path copy = folder_ / "copy.sqlite";
  auto db = open_test_connection(live.native());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;" + std::string(dbtest::small_schema_sql) +
                       backuptest::pos_tables_sql + "PRAGMA wal_checkpoint(TRUNCATE);"));
  ASSERT_TRUE(db->exec("INSERT INTO sl_cs (docno, amount) VALUES ('CS-0003', 1.5), ('CS-0004', 2.5);"));
  // The copy is what a crash leaves: the file and a log with commits in it.
  fs::copy_file(live, copy);
  fs::copy_file(fs::path(live.native() + "-wal"), fs::path(copy.native() + "-wal"));
  ASSERT_GT(fs::file_size(copy.native() + "-wal"), 0u);

  dialog_.answer = copy;
  auto outcome = pos_db_recover_run(local_db_, true, dialog_, sources_);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(dbtest::query_text(copy, "SELECT group_concat(docno) FROM sl_cs"), "CS-0001,CS-0002,CS-0003,CS-0004");
}

// A relative path reaches the shell as a file name, never as an option:
// the folder "-shop" is no option of the shell.
TEST_F(RecoveryTest, RelativePathThatLooksLikeAnOption) {
  fs::create_directories(folder_ / "-shop");
  write_damaged_database(folder_ / "-shop/x.sqlite", true);
  const fs::path previous = fs::current_path();
  fs::current_path(folder_.path());
  auto kept = pos_db_recover_with_tool("-shop/x.sqlite", sources_);
  fs::current_path(previous);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(dbtest::query_text(folder_ / "-shop/x.sqlite", "SELECT group_concat(docno) FROM sl_cs"), "CS-0001,CS-0002");
}

// What a start does with files that look like a recovery's: only those of
// an ended process, with a name of the recovery's own form, go.
TEST_F(RecoveryTest, StartRemovesOnlyTheFilesOfEndedRecoveries) {
  create_main();
  const auto live_before = dbtest::read_bytes(main_path());
  const std::string ended = std::to_string(backuptest::ended_process_id());
  const std::string running = std::to_string(::getpid());
  const std::vector<std::string> gone = {
      ".vontrel-recovered-" + ended + "-1.sqlite", ".vontrel-recovered-" + ended + "-1.sqlite-journal",
      ".vontrel-recovered-" + ended + "-2.damaged.sqlite", ".vontrel-recovered-" + ended + "-2.damaged.sqlite-wal"};
  const std::vector<std::string> staying = {
      ".vontrel-recovered-" + running + "-1.sqlite",   ".vontrel-recovered-" + running + "-1.damaged.sqlite",
      ".vontrel-recovered-" + ended + "-1.sqlite.bak", ".vontrel-recovered-x-1.sqlite",
      ".vontrel-recovered-" + ended + ".sqlite",       "vontrel-recovered-" + ended + "-1.sqlite"};
  for (const auto& name : gone) dbtest::write_text(folder_ / name, "left over");
  for (const auto& name : staying) dbtest::write_text(folder_ / name, "not ours to remove");
  fs::remove(folder_ / (".vontrel-recovered-" + running + "-1.owner"));
  auto mark = platform::owner_mark_create(folder_ / (".vontrel-recovered-" + running + "-1.owner"));
  ASSERT_TRUE(mark) << mark.error().message;
  ASSERT_TRUE(init_pos_db_paths(local_db_));
  const auto names = vontrel::testing::names_in(folder_.path());
  for (const auto& name : gone) EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
  for (const auto& name : staying) EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  EXPECT_EQ(dbtest::read_bytes(main_path()), live_before);
}

// A note that names no plain file beside it is not followed: the start
// reports the recovery and keeps its files.
TEST_F(RecoveryTest, ANoteNamingNoFileBesideItIsNotFollowed) {
  create_main();
  const auto live_before = dbtest::read_bytes(main_path());
  const std::string stem = ".vontrel-recovered-" + std::to_string(backuptest::ended_process_id()) + "-1";
  fs::copy_file(main_path(), folder_ / (stem + ".sqlite"));
  for (const std::string note : {"../elsewhere.sqlite\n", "vontrel-0001.sqlite", "\n"}) {
    dbtest::write_text(folder_ / (stem + ".activate"), note);
    auto settled = init_pos_db_paths(local_db_);
    ASSERT_FALSE(settled);
    EXPECT_NE(settled.error().message.find("could not be put in place"), std::string::npos) << settled.error().message;
    EXPECT_TRUE(fs::exists(folder_ / (stem + ".sqlite")));
    EXPECT_TRUE(fs::exists(folder_ / (stem + ".activate")));
    EXPECT_EQ(dbtest::read_bytes(main_path()), live_before);
  }
}

TEST_F(RecoveryTest, QuickCheckAndPathKeys) {
  EXPECT_EQ(pos_db_quick_check(folder_ / "none.sqlite").error().message,
            "SQLite database does not exist: " + (folder_ / "none.sqlite").native());
  create_main();
  fs::create_directory(folder_ / "sub");
  EXPECT_EQ(*pos_db_quick_check(main_path()), std::vector<std::string>{"ok"});
  EXPECT_EQ(database_path_key(folder_ / "sub/../vontrel-0001.sqlite"), database_path_key(main_path()));
  EXPECT_EQ(database_path_key("C:\\Data\\Shop.SQLITE"), "c:/data/shop.sqlite");
  const auto check = pos_db_check(local_db_);
  EXPECT_TRUE(check.ok);
}

// A recovery in a process of its own, ended abruptly before each of its
// file operations, and the start after it (itself ended at each of its
// steps once): at every point a database is at the live path, and after a
// start that runs to its end the live database holds either the original
// content or the recovered one, never nothing, with no file of the
// recovery left over. The shells run through a wrapper that notes their
// process ids; none outlives the process that started it.
class RecoveryKill : public ::testing::TestWithParam<bool> {
 protected:
  using DriverRun = backuptest::DriverRun;
  static DriverRun run_driver(const std::vector<std::string>& arguments) { return backuptest::run_driver(arguments); }
  static constexpr const char* shells_run = "recovery: the recovery shells run";

  void SetUp() override {
    fs::create_directories(resource_ / "static/bin");
    fs::create_directories(runs_);
    fs::create_symlink(fs::path(VONTREL_PAGE_MODULE_DIR) / page_table_module_name, resource_ / page_table_module_name);
    const char* search_path = std::getenv("PATH");
    auto shell = find_recovery_tool(
        RecoveryToolSources{std::nullopt, temp_.path(), std::nullopt, search_path ? search_path : ""});
    ASSERT_TRUE(shell) << "no sqlite3 shell on the search path";
    shell_ = *shell;
    write_wrapper(false);
    // The original: the damaged file, or a sound one whose last commits
    // are only in its write-ahead log.
    const fs::path scratch = temp_ / "scratch";
    fs::create_directories(scratch);
    if (with_log()) {
      const fs::path live = scratch / "live.sqlite";
      auto db = Connection::open(live.native());
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;" +
                           std::string(dbtest::small_schema_sql) + backuptest::pos_tables_sql +
                           "PRAGMA wal_checkpoint(TRUNCATE);"));
      ASSERT_TRUE(db->exec("INSERT INTO sl_cs (docno, amount) VALUES ('CS-0003', 1.5), ('CS-0004', 2.5);"));
      original_ = dbtest::read_bytes(live);
      original_log_ = dbtest::read_bytes(live.native() + "-wal");
      ASSERT_FALSE(original_log_.empty());
      recovered_sales_ = "CS-0001,CS-0002,CS-0003,CS-0004";
    } else {
      write_damaged_database(scratch / "damaged.sqlite", true);
      original_ = dbtest::read_bytes(scratch / "damaged.sqlite");
      recovered_sales_ = "CS-0001,CS-0002";
    }
  }

  bool with_log() const { return GetParam(); }

  // The wrapper notes its id and runs the shell; holding, the two shells of
  // the recovery itself note their ids a second time, as held, and wait
  // instead of working.
  void write_wrapper(bool hold) {
    const fs::path wrapper = resource_ / "static/bin/sqlite3.exe";
    std::string script = "#!/bin/sh\necho $$ >> '" + pids_.native() + "'\n";
    if (hold)
      script += "for a in \"$@\"; do case \"$a\" in .recover|-bail) echo $$ >> '" + held_.native() +
                "'; exec sleep 600;; esac; done\n";
    script += "exec '" + shell_.native() + "' \"$@\"\n";
    dbtest::write_text(wrapper, script);
    fs::permissions(wrapper, fs::perms::owner_all);
  }

  fs::path live_folder(int run) {
    const fs::path folder = runs_ / std::to_string(run);
    fs::create_directories(folder);
    dbtest::write_file(folder / "vontrel-0001.sqlite", original_);
    if (with_log()) dbtest::write_file(folder / "vontrel-0001.sqlite-wal", original_log_);
    return folder;
  }

  DriverRun recover(const fs::path& folder, const std::string& stop) {
    return run_driver({"recover", folder.native(), stop, resource_.native()});
  }

  // Every shell the wrapper noted has ended.
  void expect_no_shell_left(const std::string& when) {
    std::ifstream noted(pids_);
    pid_t pid = 0;
    while (noted >> pid) EXPECT_TRUE(vontrel::testing::wait_for_process_end(pid)) << when << ": shell " << pid;
    noted.close();
    fs::remove(pids_);
  }

  // Read without opening it as a database, which would change it.
  static void expect_live(const fs::path& folder, const std::string& when) {
    const auto bytes = dbtest::read_bytes(folder / "vontrel-0001.sqlite");
    ASSERT_GE(bytes.size(), 16u) << when;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16), std::string("SQLite format 3", 16)) << when;
  }

  std::string sales(const fs::path& database) {
    return dbtest::query_text(database, "SELECT group_concat(docno) FROM (SELECT docno FROM sl_cs ORDER BY docno)");
  }

  // After a start that ran to its end. Answers whether the recovered
  // database is live.
  bool expect_settled(const fs::path& folder, const std::string& when) {
    const fs::path main = folder / "vontrel-0001.sqlite";
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().native();
      EXPECT_FALSE(name.starts_with(".vontrel-recovered-") || name.starts_with(".vontrel-new-"))
          << when << ": " << name;
      if (name.starts_with("vontrel-0001-") && name.ends_with(".sqlite")) kept.push_back(entry.path());
    }
    // A kept copy, from the attempt that got that far, is the original.
    for (const auto& copy : kept) {
      if (with_log()) {
        EXPECT_EQ(sales(copy), recovered_sales_) << when;
      } else {
        EXPECT_EQ(dbtest::read_bytes(copy), original_) << when;
      }
    }
    const bool original = dbtest::read_bytes(main) == original_ &&
                          (!with_log() || dbtest::read_bytes(main.native() + "-wal") == original_log_);
    const auto check = pos_db_quick_check(main);
    const bool recovered = !original && check && *check == std::vector<std::string>{"ok"};
    EXPECT_TRUE(original || recovered) << when;
    // The original with its log, or the recovered file, holds every sale;
    // the damaged original is only compared by its bytes.
    if (recovered || with_log()) {
      EXPECT_EQ(sales(main), recovered_sales_) << when;
    }
    if (recovered) {
      EXPECT_EQ(kept.size(), 1u) << when << ": the original is kept once it is replaced";
    }
    return recovered;
  }

  dbtest::TempFolder temp_;
  fs::path resource_ = temp_ / "resource";
  fs::path runs_ = temp_ / "runs";
  fs::path pids_ = temp_ / "shells";
  fs::path held_ = temp_ / "held-shells";
  fs::path shell_;
  std::vector<std::uint8_t> original_;
  std::vector<std::uint8_t> original_log_;
  std::string recovered_sales_;
};

TEST_P(RecoveryKill, EveryStopLeavesTheOriginalOrTheRecoveredDatabase) {
  int run = 0;
  backuptest::stop_at_every_step({
      .what = "recovery",
      .start_stops = 20,
      .fresh_folder = [&] { return live_folder(++run); },
      .operation =
          [&](const fs::path& folder, int stop) {
            const DriverRun recovery = recover(folder, std::to_string(stop));
            expect_no_shell_left("recovery stopped at " + std::to_string(stop));
            return recovery;
          },
      .expect_whole = [](const fs::path& folder, const std::string& when) { expect_live(folder, when); },
      .expect_settled = [this](const fs::path& folder,
                               const std::string& when) { return expect_settled(folder, when); },
  });
}

// Shells that would run on for ten minutes end with the process that
// started them; the next start clears their half-built file away and the
// original stays. The program is killed only once both shells run: one
// started but not yet scheduled would end with it before noting its id.
TEST_P(RecoveryKill, ShellsEndWithTheirProgram) {
  write_wrapper(true);
  const fs::path folder = live_folder(1);
  {
    auto driver =
        backuptest::paused_driver({"recover", folder.native(), std::string("pause:") + shells_run, resource_.native()});
    ASSERT_TRUE(driver);
    vontrel::testing::wait_for_file(held_, "the dump and the build shell", 2);
  }
  std::ifstream noted(pids_);
  std::vector<pid_t> pids{std::istream_iterator<pid_t>(noted), std::istream_iterator<pid_t>()};
  std::ifstream noted_held(held_);
  const std::vector<pid_t> held{std::istream_iterator<pid_t>(noted_held), std::istream_iterator<pid_t>()};
  ASSERT_EQ(held.size(), 2u);
  for (const pid_t pid : held) EXPECT_EQ(std::count(pids.begin(), pids.end(), pid), 1) << "shell " << pid;
  for (const pid_t pid : pids) {
    const bool ended = vontrel::testing::wait_for_process_end(pid);
    EXPECT_TRUE(ended) << "shell " << pid << " outlived its program";
    if (!ended) ::kill(pid, SIGKILL);
  }
  const DriverRun start = run_driver({"start", folder.native(), "0"});
  ASSERT_EQ(start.code, 0) << start.errors;
  EXPECT_FALSE(expect_settled(folder, "after the start"));
}

// Where a recovery waits, and whether the next start after its end puts
// the recovered file in place (it had passed its checks).
struct PausedRecovery {
  const char* paused_before;
  bool recovered_after;
};
constexpr PausedRecovery paused_recoveries[] = {{"recovery: note the activation", false},
                                                {"recovery: replace the damaged database", true}};

// A recovery that still runs, waiting before the given step, keeps its files
// through a start; once it is killed the next start clears them away, or
// finishes the replacement when the recovered file had passed its checks.
TEST_P(RecoveryKill, FilesOfARunningRecoveryStayUntilItEnds) {
  int run = 0;
  for (const auto& c : paused_recoveries) {
    SCOPED_TRACE(c.paused_before);
    const fs::path folder = live_folder(++run);
    auto recovery_files = [&folder] {
      std::vector<std::string> names;
      for (const auto& name : vontrel::testing::names_in(folder))
        if (name.starts_with(".vontrel-recovered-")) names.push_back(name);
      return names;
    };
    {
      auto driver = backuptest::paused_driver(
          {"recover", folder.native(), std::string("pause:") + c.paused_before, resource_.native()});
      ASSERT_TRUE(driver);
      const auto before = recovery_files();
      ASSERT_FALSE(before.empty());
      const DriverRun start = run_driver({"start", folder.native(), "0"});
      ASSERT_EQ(start.code, 0) << start.errors;
      EXPECT_EQ(recovery_files(), before);
      expect_live(folder, "a start beside the running recovery");
    }
    const DriverRun start = run_driver({"start", folder.native(), "0"});
    ASSERT_EQ(start.code, 0) << start.errors;
    EXPECT_EQ(expect_settled(folder, "after the start"), c.recovered_after);
    expect_no_shell_left(c.paused_before);
  }
}

// A recovery whose process was killed and not yet collected (a zombie that
// still answers to its process id) holds its files no longer: the next
// start clears them away, or finishes the replacement.
TEST_P(RecoveryKill, FilesOfAKilledRecoveryNotYetCollectedGo) {
  int run = 0;
  for (const auto& c : paused_recoveries) {
    SCOPED_TRACE(c.paused_before);
    const fs::path folder = live_folder(++run);
    auto driver = backuptest::paused_driver(
        {"recover", folder.native(), std::string("pause:") + c.paused_before, resource_.native()});
    ASSERT_TRUE(driver);
    backuptest::kill_leaving_unreaped(*driver);
    const DriverRun start = run_driver({"start", folder.native(), "0"});
    ASSERT_EQ(start.code, 0) << start.errors;
    EXPECT_EQ(expect_settled(folder, "after the start"), c.recovered_after);
  }
}

INSTANTIATE_TEST_SUITE_P(, RecoveryKill, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "WithCommitsInTheLog" : "Damaged"); });

}  // namespace
}  // namespace vontrel::localdb
