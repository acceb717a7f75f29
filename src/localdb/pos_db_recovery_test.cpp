#include "localdb/pos_db_recovery.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "localdb/backup_io.hpp"
#include "localdb/backup_test_support.hpp"
#include "localdb/pos_db_connection.hpp"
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
  EXPECT_EQ(outcome->original_path, (folder_ / ("vontrel-0001-" + local_date_text("%y%m%d") + "-0001.sqlite")).native());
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
  if (!recovery_tool_for(shell, sources_).page_module)
    GTEST_SKIP() << "this sqlite3 shell has the page table itself";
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
  EXPECT_EQ(dbtest::query_text(folder_ / "-shop/x.sqlite", "SELECT group_concat(docno) FROM sl_cs"),
            "CS-0001,CS-0002");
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

}  // namespace
}  // namespace vontrel::localdb
