/*
 * Tests of how the main database comes into being, how a run is pointed at another file, and how
 * the file is described. The fixture's reader builds a small template database and counts its
 * reads, so a test can tell whether the bytes came from the template, from the caller's data, or
 * were already on disk. Results are then checked twice over: through the database file itself and
 * through the shared connection that the init call leaves open. Several tests end by looking for
 * leftover temporary files, since a refused or broken write must leave the folder as it was.
 */
#include "localdb/pos_db_create.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "localdb/pos_db_paths.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/product_images.hpp"
#include "localdb/templates.hpp"
#include "localdb/startup_migrations.hpp"
#include "localdb/test_connection.hpp"
#include "localdb/test_support.hpp"

namespace vontrel::localdb {
namespace {

using dbtest::LocalDbTest;
using dbtest::query_text;
namespace fs = std::filesystem;

using dbtest::FakeFileDialog;

// Files of the folder other than the main database and its image database.
std::vector<std::string> stray_files(const fs::path& folder) {
  // Only names that start with ".vontrel-" count. Helper files such as scratch.sqlite, which the
  // tests build in the same folder, are left out of the list on purpose.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().native();
    if (name.starts_with(".vontrel-")) names.push_back(name);
  }
  return names;
}

// Sources for the template bytes. Tests that pass `reader()` check `template_reads` to see which
// way the init call went.
class PosDbCreate : public LocalDbTest {
 protected:
  std::vector<std::uint8_t> template_bytes() {
    return dbtest::database_bytes(folder_ / "scratch.sqlite", dbtest::small_schema_sql);
  }
  // The closure keeps a pointer to the fixture, so it may be used only while the test runs. The
  // count goes up before the bytes are built, so it tells of calls made and not of calls that
  // succeeded.
  BlankTemplateReader reader() {
    return [this]() -> Result<std::vector<std::uint8_t>> {
      ++template_reads;
      return template_bytes();
    };
  }
  int template_reads = 0;
};

// The small schema carries two pictures. Setting up the separate storage moves them, so afterwards
// the main file's own picture table counts 0 and the image database counts 2.
TEST_F(PosDbCreate, FromTemplateThenExisting) {
  auto first = pos_db_init(local_db_, "main", std::nullopt, reader());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->path, main_path().native());
  EXPECT_FALSE(first->existed);
  EXPECT_EQ(template_reads, 1);
  // The product image storage was set up for the new database.
  EXPECT_EQ(query_text(main_path(), "SELECT VALUE FROM setting_preference WHERE CODE='g_separateProductImages'"), "1");
  EXPECT_EQ(query_text(main_path(), "SELECT VALUE FROM setting_preference WHERE CODE='g_backupIncludeProductImages'"),
            "0");
  EXPECT_EQ(query_text(main_path(), "SELECT COUNT(*) FROM st_item_picture"), "0");
  EXPECT_TRUE(fs::exists(product_images_path(main_path())));
  EXPECT_EQ(query_text(product_images_path(main_path()), "SELECT COUNT(*) FROM product_image"), "2");
  EXPECT_TRUE(stray_files(folder_.path()).empty());

  // The file now has tables, so the second call skips the writing branch: it reports the file as
  // existing and the template count stays at 1.
  auto second = pos_db_init(local_db_, "main", std::nullopt, reader());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->existed);
  EXPECT_EQ(template_reads, 1);
  auto guard = local_db_.connection.acquire();
  ASSERT_TRUE(guard);
  // Asked through the shared connection, the old table name yields the 2 moved pictures, although
  // the main file's own table is empty. Queries written for the old layout depend on this.
  EXPECT_EQ(query_text(guard->connection(), "SELECT COUNT(*) FROM st_item_picture"), "2");
}

// A main database file without tables, left by another program or by a
// copy that broke off, is taken as missing: the new database takes its
// place. A file that is not SQLite stays as it is, for the recovery.
TEST_F(PosDbCreate, AFileWithoutTablesIsTakenAsMissing) {
  // The table name tells the sources apart: from_front_end comes only from the initial data,
  // st_item_picture only from the template.
  const auto image = dbtest::database_bytes(folder_ / "image.sqlite", "CREATE TABLE from_front_end (x);");
  // Creating and dropping a table leaves a real SQLite file with a header and an empty schema,
  // which is a different case from a file of no bytes.
  const auto no_tables = dbtest::database_bytes(folder_ / "empty.sqlite", "CREATE TABLE t (x); DROP TABLE t;");
  // 5000 bytes are plenty to fill a header, so this file is judged by its content and not by being
  // too short.
  const std::string not_sqlite(5000, 'x');
  struct Case {
    const char* label;
    std::vector<std::uint8_t> file;
    bool with_initial_data;
    bool existed;
    const char* table_after;  // "" when the file must stay byte for byte
  } cases[] = {
      {"no bytes", {}, false, false, "st_item_picture"},
      {"no bytes, with initial data", {}, true, false, "from_front_end"},
      {"an empty schema", no_tables, false, false, "st_item_picture"},
      {"an empty schema, with initial data", no_tables, true, false, "from_front_end"},
      {"not SQLite", std::vector<std::uint8_t>(not_sqlite.begin(), not_sqlite.end()), false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The connection from the round before must let go of the file before it is removed, or it
    // would go on holding a file without a name.
    local_db_.connection.lock()->close();
    fs::remove(main_path());
    // The image database has to go as well. Init sets up picture storage only when no image
    // database exists, so the one made in the first round would keep the third round from doing
    // it.
    fs::remove(product_images_path(main_path()));
    dbtest::write_text(main_path(), std::string(c.file.begin(), c.file.end()));
    // A companion of the empty file must not be read as the new file's own.
    dbtest::write_text(companion_path(main_path(), "-journal"), "stale journal");
    auto reply = pos_db_init(local_db_, "main", c.with_initial_data ? std::optional(image) : std::nullopt, reader());
    // Whether init succeeds on such a file is left open here. What counts is that no byte changed
    // and that a successful reply does not claim a new database.
    if (!*c.table_after) {
      EXPECT_EQ(dbtest::read_bytes(main_path()), c.file);
      if (reply) {
        EXPECT_TRUE(reply->existed);
      }
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->existed, c.existed);
    // Gone, or the connection's own, emptied by its commits.
    const fs::path journal = companion_path(main_path(), "-journal");
    EXPECT_TRUE(!fs::exists(journal) || fs::file_size(journal) == 0);
    // Finding the expected table once shows that the new database took the place of the empty
    // file, and from which of the two sources it came.
    EXPECT_EQ(
        query_text(main_path(), std::string("SELECT count(*) FROM sqlite_master WHERE name='") + c.table_after + "'"),
        "1");
    EXPECT_TRUE(stray_files(folder_.path()).empty());
  }
}

// Local databases hold passwords and client secrets: the main database,
// its image database and their companions are readable by their owner
// only.
TEST_F(PosDbCreate, NewDatabasesAreTheOwnersOnly) {
  ASSERT_TRUE(pos_db_init(local_db_, "main", std::nullopt, reader()));
  {
    auto guard = local_db_.connection.acquire();
    ASSERT_TRUE(guard);
    // Switching to WAL and then writing makes SQLite create the -wal and -shm files, which the
    // loop needs to find.
    ASSERT_TRUE(
        guard->connection().exec("PRAGMA journal_mode=WAL; CREATE TABLE written (x); INSERT INTO written VALUES (1);"));
    // The files are looked at while the shared connection is still open, because SQLite deletes
    // -wal and -shm when the last connection closes cleanly.
    for (const fs::path& file : {main_path(), product_images_path(main_path()), companion_path(main_path(), "-wal"),
                                 companion_path(main_path(), "-shm")}) {
      ASSERT_TRUE(fs::exists(file)) << file;
      // The mask drops the set-id and sticky bits, so exactly 0600 has to remain. SQLite gives the
      // companions the mode of the database file, hence a wrong mode there would show up on all of
      // them.
      EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
          << file;
    }
  }
}

TEST_F(PosDbCreate, FromInitialData) {
  auto image = dbtest::database_bytes(folder_ / "scratch.sqlite",
                                      "CREATE TABLE from_front_end (x); INSERT INTO from_front_end VALUES (42);");
  auto reply = pos_db_init(local_db_, "main", image, reader());
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_FALSE(reply->existed);
  EXPECT_EQ(template_reads, 0);
  // Compared after the opening, so this also shows that opening the new database wrote nothing
  // into it.
  EXPECT_EQ(dbtest::read_bytes(main_path()), image);
  // Picture storage is set up only after a template was written. A database handed in by the
  // caller keeps the layout it came with.
  EXPECT_FALSE(fs::exists(product_images_path(main_path())));
  auto guard = local_db_.connection.acquire();
  ASSERT_TRUE(guard);
  EXPECT_EQ(query_text(guard->connection(), "SELECT x FROM from_front_end"), "42");
}

TEST_F(PosDbCreate, BadImagesWriteNothing) {
  std::string text = "just some text, certainly not a database";
  // The header check runs before the write, so the refused bytes never reach the disk.
  auto refused = pos_db_init(local_db_, "main", std::vector<std::uint8_t>(text.begin(), text.end()), reader());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Not a valid SQLite database file.");
  EXPECT_FALSE(fs::exists(main_path()));

  BlankTemplateReader broken = []() -> Result<std::vector<std::uint8_t>> { return fail("template missing"); };
  auto failed = pos_db_init(local_db_, "main", std::nullopt, broken);
  ASSERT_FALSE(failed);
  // The reader's error comes back word for word, without the "Failed to write" prefix that is kept
  // for failures of the write itself.
  EXPECT_EQ(failed.error().message, "template missing");
  EXPECT_FALSE(fs::exists(main_path()));
  EXPECT_TRUE(stray_files(folder_.path()).empty());
}

TEST_F(PosDbCreate, AtomicWriteNeverReplacesAndLeavesNothingBehind) {
  std::vector<std::uint8_t> bytes = {1, 2, 3};
  const fs::path target = folder_ / "new.sqlite";
  ASSERT_TRUE(write_new_file_atomically(target, bytes));
  EXPECT_EQ(dbtest::read_bytes(target), bytes);
  // Different bytes are used the second time, so a replaced file would show in the comparison
  // below.
  auto again = write_new_file_atomically(target, std::vector<std::uint8_t>{9});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "File exists");
  EXPECT_EQ(dbtest::read_bytes(target), bytes);
  // A missing parent folder is an error; the write does not create it.
  auto nowhere = write_new_file_atomically(folder_ / "no-such-folder" / "x.sqlite", bytes);
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(stray_files(folder_.path()).empty());
}

TEST_F(PosDbCreate, MigrationSessionOfAnotherWindowBlocksCreation) {
  create_main();
  MigrationRequest begin{"begin", std::nullopt, std::string("v9"), std::nullopt, nullptr};
  auto token = startup_migration_run(local_db_, "main", begin);
  ASSERT_TRUE(token) << token.error().message;
  ASSERT_TRUE(std::get<MigrationBegun>(*token).token);
  // The guard against other windows is the first step of init, so the second window is turned away
  // before the file or the connection is touched.
  auto refused = pos_db_init(local_db_, "second", std::nullopt, reader());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "A startup migration is running in another window");
  // The owner's own init ends the session and discards its changes.
  auto accepted = pos_db_init(local_db_, "main", std::nullopt, reader());
  ASSERT_TRUE(accepted) << accepted.error().message;
  // The token was good until the owner called init again. Committing with it now must fail, or a
  // page that was reloaded could still finish its abandoned session.
  MigrationRequest commit{"commit", std::get<MigrationBegun>(*token).token, std::nullopt, std::nullopt, nullptr};
  auto gone = startup_migration_run(local_db_, "main", commit);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "No startup migration is running");
  // Read from the file by its path, so only committed work could be seen here.
  EXPECT_EQ(query_text(main_path(), "SELECT COUNT(*) FROM sqlite_master WHERE name='_vontrel_startup'"), "0");
}

// Walks through the sources of a path in turn: given, blank with the dialog closed, none with a
// file picked, and none without a window.
TEST_F(PosDbCreate, OpenOnceWithPathAndDialog) {
  create_main();
  const fs::path other = folder_ / "other.db";
  {
    auto db = open_test_connection(other.native());
    ASSERT_TRUE(db);
    // The marker row exists only in this file, so reading it through the shared connection proves
    // which file is open.
    ASSERT_TRUE(db->exec("CREATE TABLE marker (x); INSERT INTO marker VALUES ('other');"));
  }
  FakeFileDialog dialog;
  auto chosen = open_pos_db_once(local_db_, other.native(), dialog);
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(*chosen, std::optional<std::string>(other.native()));
  EXPECT_TRUE(dialog.titles.empty());
  EXPECT_EQ(pos_db_path(local_db_), other);
  {
    auto guard = local_db_.connection.acquire();
    ASSERT_TRUE(guard);
    EXPECT_EQ(query_text(guard->connection(), "SELECT x FROM marker"), "other");
  }
  // The choice holds for this run only: the active path has moved to the other file, while this
  // call still gives the default one.
  EXPECT_EQ(get_pos_db_path(local_db_, true), main_path().native());

  // Blanks show the dialog; closing it changes nothing.
  auto closed = open_pos_db_once(local_db_, std::string("   "), dialog);
  ASSERT_TRUE(closed);
  // A closed dialog is a success that holds no path, so callers must test both the result and the
  // optional inside it.
  EXPECT_EQ(*closed, std::nullopt);
  EXPECT_EQ(dialog.titles, std::vector<std::string>{"Open Vontrel Database (This Time Only)"});
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].name, "SQLite database");
  EXPECT_EQ(dialog.filters[0].extensions, (std::vector<std::string>{"sqlite", "db", "sqlite3"}));
  dialog.answer = main_path();
  auto picked = open_pos_db_once(local_db_, std::nullopt, dialog);
  ASSERT_TRUE(picked) << picked.error().message;
  EXPECT_EQ(pos_db_path(local_db_), main_path());

  // The window is asked for before the dialog is shown, so this fails even though the dialog still
  // has an answer ready.
  dialog.window = false;
  auto no_window = open_pos_db_once(local_db_, std::nullopt, dialog);
  ASSERT_FALSE(no_window);
  EXPECT_EQ(no_window.error().message, "The main window is unavailable for database selection.");
}

TEST_F(PosDbCreate, OpenOnceRefusalsChangeNothing) {
  create_main();
  // Opens the shared connection first, so that the loop can tell whether a refusal closed it.
  ASSERT_TRUE(pos_db_lock(local_db_));
  FakeFileDialog dialog;
  dbtest::write_text(folder_ / "notes.txt", "these are notes, not a database file");
  dbtest::write_text(folder_ / "tiny.db", "SQLite");
  // The two text files fail at different steps: the 36 bytes of notes.txt fill the header buffer
  // and fail the header check, while the 6 bytes of tiny.db cannot fill it and are reported as a
  // failed read.
  struct Case {
    fs::path path;
    std::string text;
  } cases[] = {
      {folder_.path(), "Database file not found: " + folder_.path().native()},
      {folder_ / "missing.db", "Database file not found: " + (folder_ / "missing.db").native()},
      {folder_ / "notes.txt", "Not a valid SQLite database file."},
      {folder_ / "tiny.db", "Failed to read " + (folder_ / "tiny.db").native() + ": failed to fill whole buffer"},
  };
  // These checks all come before the path is replaced and the connection is locked for reopening,
  // which is why both are found unchanged after each refusal.
  for (const auto& c : cases) {
    auto refused = open_pos_db_once(local_db_, c.path.native(), dialog);
    ASSERT_FALSE(refused) << c.path;
    EXPECT_EQ(refused.error().message, c.text);
    EXPECT_EQ(pos_db_path(local_db_), main_path());
    EXPECT_TRUE(local_db_.connection.acquire()) << "the shared connection stays open";
  }
}

TEST_F(PosDbCreate, ExistsReportsSize) {
  auto missing = pos_db_exists(local_db_);
  // The path is filled in even when nothing exists there; only the flag and the size tell the two
  // states apart.
  EXPECT_EQ(missing.path, main_path().native());
  EXPECT_FALSE(missing.exists);
  EXPECT_EQ(missing.size_bytes, 0u);
  create_main();
  auto present = pos_db_exists(local_db_);
  EXPECT_TRUE(present.exists);
  EXPECT_EQ(present.size_bytes, fs::file_size(main_path()));
}

}  // namespace
}  // namespace vontrel::localdb

namespace vontrel::localdb {
namespace {

// The stored blank template of the program, end to end: written, opened with
// its project marker and moved to separate photo storage.
TEST_F(PosDbCreate, FromStoredBlankTemplate) {
  // Copies the built-in image into the vector that the reader type asks for. It does not go
  // through the fixture, so `template_reads` plays no part here.
  BlankTemplateReader stored = []() -> Result<std::vector<std::uint8_t>> {
    auto image = blank_database_image();
    return std::vector<std::uint8_t>(image.begin(), image.end());
  };
  auto reply = pos_db_init(local_db_, "main", std::nullopt, stored);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_FALSE(reply->existed);
  EXPECT_EQ(query_text(main_path(), "SELECT VALUE FROM setting_preference WHERE CODE='g_separateProductImages'"), "1");
  EXPECT_TRUE(fs::exists(product_images_path(main_path())));
  auto rows = pos_db_query(local_db_, "SELECT COUNT(*) AS n FROM st_item_picture", {});
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->rows.size(), 1u);
  // The stored template holds no pictures, unlike the small schema with its two. The query must
  // still work by the old table name once storage is separate.
  EXPECT_EQ(rows->rows[0]["n"], 0);
}

}  // namespace
}  // namespace vontrel::localdb
