/*
 * Runs the photo storage code on real SQLite files and checks where the photos end up. The fixture
 * opens a main database with the photos A1 and B2 and no storage setting. The tests then move
 * photos, damage or replace the image file, or reopen the connection, and compare
 * main.st_item_picture, which names the table, with plain st_item_picture, which goes through the
 * view when there is one. A guard lends the shared connection to a test; it ends in an inner block
 * before calls that take the connection themselves.
 */
#include "localdb/product_images.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "localdb/companion_test_support.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/test_connection.hpp"
#include "localdb/test_support.hpp"
#include "testing/bytes_read.hpp"

namespace vontrel::localdb {
namespace {

using dbtest::query_text;
namespace fs = std::filesystem;

// Interrupts the first statement whose text starts with a given prefix, so
// the compaction steps can be made to fail on a real database.
struct Interrupter {
  std::string prefix;
  // Once set it stays set, so later statements are interrupted as well until remove() takes the
  // handlers off.
  bool armed = false;
  // SQLite calls this as a statement starts and passes the statement as the third argument; the
  // progress handler does the stopping.
  static int on_trace(unsigned, void* self, void* stmt, void*) {
    auto* me = static_cast<Interrupter*>(self);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql != nullptr && std::string_view(sql).starts_with(me->prefix)) me->armed = true;
    return 0;
  }
  // A nonzero return makes SQLite end the running statement with the error "interrupted".
  static int on_progress(void* self) { return static_cast<Interrupter*>(self)->armed ? 1 : 0; }
  // SQLite keeps the raw this pointer, so the object must outlive the installation. The interval
  // of 1 asks the progress handler as often as SQLite allows, so even a short statement is caught.
  void install(Connection& db) {
    sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &Interrupter::on_trace, this);
    sqlite3_progress_handler(db.handle(), 1, &Interrupter::on_progress, this);
  }
  // An empty event mask and an interval of 0 switch both hooks off. It has to run before a test's
  // checks, because an armed handler would stop their queries too.
  static void remove(Connection& db) {
    sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
    sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
  }
};

class ProductImages : public dbtest::LocalDbTest {
 protected:
  void SetUp() override {
    LocalDbTest::SetUp();
    create_main();
    ASSERT_TRUE(pos_db_lock(local_db_));
  }
  fs::path image_path() const { return product_images_path(main_path()); }
  Result<ConnectionGuard> shared() { return local_db_.connection.acquire(); }
  // Asks by path and not through the shared connection, so it sees what was committed. A missing
  // row gives "no row".
  std::string switch_value() {
    return query_text(main_path(), "SELECT VALUE FROM setting_preference WHERE CODE='g_separateProductImages'");
  }
  static std::string has_view(Connection& db) {
    return query_text(db, "SELECT COUNT(*) FROM temp.sqlite_schema WHERE type='view' AND name='st_item_picture'");
  }
  static std::string attached(Connection& db) {
    return query_text(db, "SELECT COUNT(*) FROM pragma_database_list WHERE name='product_images'");
  }
};

TEST_F(ProductImages, SwitchReading) {
  auto guard = shared();
  ASSERT_TRUE(guard);
  Connection& db = guard->connection();
  // "[[1]]" is on because brackets are removed repeatedly; "[ 1 ]" is off because the spaces
  // inside them remain.
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {" [1] ", true}, {"[[1]]", true}, {"0", false},
               {"", false}, {"[0]", false},  {"[ 1 ]", false}};
  for (const auto& c : cases) {
    // Adds the row on the first pass, so that the UPDATE below has one to change. The raw UPDATE
    // is needed because product_images_setting_write stores nothing but "1" or "0".
    ASSERT_TRUE(product_images_setting_write(db, false));
    auto stmt = db.prepare("UPDATE setting_preference SET VALUE=?1 WHERE CODE='g_separateProductImages'");
    ASSERT_TRUE(stmt && stmt->bind_text(1, c.value) && stmt->run());
    auto on = product_images_enabled(db);
    ASSERT_TRUE(on);
    EXPECT_EQ(*on, c.on) << '"' << c.value << '"';
  }
  // First the row is missing, then the whole table: both read as off, and neither is an error.
  ASSERT_TRUE(db.exec("DELETE FROM setting_preference WHERE CODE='g_separateProductImages'"));
  EXPECT_EQ(product_images_enabled(db), false);
  ASSERT_TRUE(db.exec("DROP TABLE setting_preference"));
  EXPECT_EQ(product_images_enabled(db), false);
}

TEST_F(ProductImages, SwitchOnAndOffMovesPhotos) {
  auto guard = shared();
  ASSERT_TRUE(guard);
  Connection& db = guard->connection();
  auto on = product_images_move(db, main_path(), true);
  ASSERT_TRUE(on) << on.error().message;
  EXPECT_FALSE(*on);
  EXPECT_EQ(switch_value(), "1");
  // The main. prefix reaches the real table, now empty; the plain name in the next check finds the
  // view.
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM main.st_item_picture"), "0");
  EXPECT_EQ(query_text(db, "SELECT group_concat(code || '=' || picture, ',') FROM st_item_picture"),
            "A1=photo-a,B2=photo-b");
  EXPECT_EQ(has_view(db), "1");
  // The front end's statements go through the view to the image database.
  ASSERT_TRUE(pos_db_execute_sql(db, "INSERT OR REPLACE INTO st_item_picture VALUES ('C3', 'photo-c', 30)", {}));
  ASSERT_TRUE(pos_db_execute_sql(db, "DELETE FROM st_item_picture WHERE code = 'A1'", {}));
  EXPECT_EQ(query_text(db, "SELECT group_concat(code, ',') FROM product_images.product_image"), "B2,C3");
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM main.st_item_picture"), "0");
  // The view has triggers for INSERT and DELETE but none for UPDATE, so SQLite refuses to change
  // it.
  EXPECT_FALSE(pos_db_execute_sql(db, "UPDATE st_item_picture SET picture = 'x'", {}));
  // Asking for the current state changes nothing.
  auto same = product_images_move(db, main_path(), true);
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);

  // Back off: photos return (replacing equal codes), the image database is emptied and detached.
  ASSERT_TRUE(db.exec("INSERT INTO main.st_item_picture VALUES ('B2', 'stale', 1)"));
  // B2 now exists twice: 'stale' with 1 in the main table, 'photo-b' with 20 in the image
  // database. The image row wins, C3 comes along, and A1 stays deleted.
  auto off = product_images_move(db, main_path(), false);
  ASSERT_TRUE(off) << off.error().message;
  EXPECT_FALSE(*off);
  EXPECT_EQ(switch_value(), "0");
  EXPECT_EQ(has_view(db), "0");
  EXPECT_EQ(attached(db), "0");
  EXPECT_EQ(query_text(db, "SELECT group_concat(code || '=' || picture || '=' || lastmodified, ',') FROM "
                           "(SELECT * FROM main.st_item_picture ORDER BY code)"),
            "B2=photo-b=20,C3=photo-c=30");
  EXPECT_TRUE(fs::exists(image_path()));
  EXPECT_EQ(query_text(image_path(), "SELECT COUNT(*) FROM product_image"), "0");
}

TEST_F(ProductImages, ReopenedConnectionAttachesAgain) {
  auto last_sync = [this] {
    return query_text(main_path(), "SELECT VALUE FROM setting_preference WHERE CODE='g_lastPhotoSync'");
  };
  {
    auto guard = shared();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(product_images_move(guard->connection(), main_path(), true));
  }
  // Closing ends the temporary view and the attachment, so the checks after pos_db_lock show that
  // opening builds both again from the setting.
  ASSERT_TRUE(pos_db_close(local_db_));
  ASSERT_TRUE(pos_db_lock(local_db_));
  {
    auto guard = shared();
    ASSERT_TRUE(guard);
    EXPECT_EQ(has_view(guard->connection()), "1");
    EXPECT_EQ(query_text(guard->connection(), "SELECT COUNT(*) FROM st_item_picture"), "2");
    // The image file was there and holds two photos, so the sync mark keeps its value.
    EXPECT_EQ(last_sync(), "1700000000");
    ASSERT_TRUE(guard->connection().exec("DELETE FROM st_item_picture"));
  }
  // An empty image database at the next opening: the photo sync starts over.
  ASSERT_TRUE(pos_db_close(local_db_));
  ASSERT_TRUE(pos_db_lock(local_db_));
  EXPECT_EQ(last_sync(), "0");
}

TEST_F(ProductImages, DamagedImageDatabaseDoesNotStopOpening) {
  {
    auto guard = shared();
    ASSERT_TRUE(guard);
    // The setting is written without a move, so the photos remain in the main table, and the count
    // of 2 at the end comes from there.
    ASSERT_TRUE(product_images_setting_write(guard->connection(), true));
  }
  ASSERT_TRUE(pos_db_close(local_db_));
  // The file is not empty, so it does not pass as a new image database, and its first bytes are no
  // SQLite header.
  dbtest::write_text(image_path(), std::string(4096, 'z'));
  ASSERT_TRUE(pos_db_lock(local_db_));
  auto guard = shared();
  ASSERT_TRUE(guard);
  EXPECT_EQ(attached(guard->connection()), "0");
  EXPECT_EQ(query_text(guard->connection(), "SELECT COUNT(*) FROM st_item_picture"), "2");
}

// A damaged image database at each opening of the main one, in this run
// and the next: the main database opens and saves, nothing of it is copied
// or refused, each opening says so in one line, and the image database
// mended meanwhile is used again without a restart.
// Damage SQLite meets only past the header (a torn schema page) is met on
// a connection of the image database's own, never through the main one.
class DamagedImageDatabase : public ProductImages, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedImageDatabase, ::testing::Values("not a database", "a torn schema page"));

TEST_P(DamagedImageDatabase, NeverRefusesTheMainOne) {
  {
    auto guard = shared();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(product_images_move(guard->connection(), main_path(), true));
  }
  ASSERT_TRUE(pos_db_close(local_db_));
  const auto sound_images = dbtest::read_bytes(image_path());
  if (std::string_view(GetParam()) == "not a database") {
    dbtest::write_text(image_path(), std::string(4096, 'z'));
  } else {
    auto torn = sound_images;
    // The first 108 bytes stay: the 100-byte database header and the 8-byte header of a leaf page.
    // The file still looks like SQLite at its start, while the rest of the schema page up to byte
    // 4096 is unusable.
    std::fill(torn.begin() + 108, torn.begin() + 4096, std::uint8_t{0xa5});
    dbtest::write_file(image_path(), torn);
  }
  {
    // A shop's file of some size: an opening that judged it whole would
    // show in the bytes read.
    auto db = open_test_connection(main_path().native());
    ASSERT_TRUE(db);
    // 2000 rows of 2000 random bytes make about 4 MB, so the limit of size / 4 below is about 1
    // MB, well under a full read.
    ASSERT_TRUE(db->exec("CREATE TABLE filler (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                         "WHERE i < 2000) INSERT INTO filler SELECT randomblob(2000) FROM n"));
  }
  const std::uint64_t size = fs::file_size(main_path());
  LocalDb next_run(folder_.path());
  dbtest::start_with_database_at(next_run, main_path());
  // Two openings for each run, each with one save and a close, so the count of saved rows at the
  // end is 4. The second opening shows that the damage is tolerated and reported again.
  for (LocalDb* run : {&local_db_, &local_db_, &next_run, &next_run}) {
    ::testing::internal::CaptureStderr();
    const std::uint64_t before = testing::process_bytes_read();
    auto opened = pos_db_lock(*run);
    EXPECT_LT(testing::process_bytes_read() - before, size / 4);
    auto saved = pos_db_execute(
        *run, "INSERT INTO setting_preference (CODE, VALUE) VALUES ('D' || hex(randomblob(4)), 'saved')", {});
    // Collected before the ASSERTs, since a failing one leaves the function and would leave the
    // capture running.
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("image"), std::string::npos) << said;
    ASSERT_TRUE(pos_db_close(*run));
  }
  // No copy of either file; the journal the images' connections emptied
  // stays beside them, empty.
  EXPECT_EQ(dbtest::names_starting(folder_.path(), "vontrel-0001-"),
            (std::vector<std::string>{"vontrel-0001-images.sqlite", "vontrel-0001-images.sqlite-journal"}));
  EXPECT_EQ(fs::file_size(companion_path(image_path(), "-journal")), 0u);
  EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM setting_preference WHERE VALUE = 'saved'"), "4");

  // Opened while the file is still damaged, then mended under the open connection, so the query
  // has to attach it. The main table is empty since the move; a count of 2 can come just from the
  // image database.
  ASSERT_TRUE(pos_db_lock(next_run));
  dbtest::write_file(image_path(), sound_images);
  auto photos = pos_db_query(next_run, "SELECT count(*) AS n FROM st_item_picture", {});
  ASSERT_TRUE(photos) << photos.error().message;
  EXPECT_EQ(photos->rows.at(0).at("n"), 2);
  auto guard = next_run.connection.acquire();
  ASSERT_TRUE(guard);
  EXPECT_EQ(attached(guard->connection()), "1");
}

TEST_F(ProductImages, VerificationFailureLeavesPhotosInPlace) {
  // An image database whose trigger spoils the copy after it was written.
  {
    // Triggers do not make a file foreign, so the setup accepts this one. During the copy each row
    // gets the picture 'spoiled': both sides count two rows, and the picture comparison in
    // verify_copy finds the difference.
    auto images = open_test_connection(image_path().native());
    ASSERT_TRUE(images);
    ASSERT_TRUE(images->exec("CREATE TABLE product_image (code TEXT PRIMARY KEY, picture TEXT DEFAULT '', "
                             "lastmodified INTEGER DEFAULT 0);"
                             "CREATE TRIGGER spoil AFTER INSERT ON product_image BEGIN "
                             "UPDATE product_image SET picture = 'spoiled' WHERE code = NEW.code; END;"));
  }
  auto guard = shared();
  ASSERT_TRUE(guard);
  Connection& db = guard->connection();
  auto moved = product_images_move(db, main_path(), true);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "Unable to move product photos: Query is not read-only");
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM main.st_item_picture"), "2");
  // The setting row is written after the comparison, so this move did not get that far.
  EXPECT_EQ(switch_value(), "no row");
  EXPECT_EQ(attached(db), "0");
  EXPECT_EQ(has_view(db), "0");
  EXPECT_TRUE(db.autocommit());
}

TEST_F(ProductImages, ForeignFileIsNeverLeftAttached) {
  {
    auto foreign = open_test_connection(image_path().native());
    ASSERT_TRUE(foreign);
    ASSERT_TRUE(foreign->exec("CREATE TABLE sales (x)"));
  }
  auto guard = shared();
  ASSERT_TRUE(guard);
  Connection& db = guard->connection();
  // The direct call gives the bare message; through product_images_move the same refusal carries a
  // prefix.
  auto setup = product_images_setup(db, image_path());
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error().message, "Query is not read-only");
  EXPECT_EQ(attached(db), "0");
  auto moved = product_images_move(db, main_path(), true);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "Unable to move product photos: Query is not read-only");
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM main.st_item_picture"), "2");
}

TEST_F(ProductImages, SwitchOffWithoutImageFileOnlyWritesSetting) {
  auto guard = shared();
  ASSERT_TRUE(guard);
  Connection& db = guard->connection();
  // Turns the setting on without making an image file, so the move takes the branch that just
  // writes the setting. The transfer's setup would have created the file.
  ASSERT_TRUE(product_images_setting_write(db, true));
  ASSERT_FALSE(fs::exists(image_path()));
  auto off = product_images_move(db, main_path(), false);
  ASSERT_TRUE(off) << off.error().message;
  EXPECT_EQ(switch_value(), "0");
  EXPECT_FALSE(fs::exists(image_path()));
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM st_item_picture"), "2");
}

TEST_F(ProductImages, CompactionFailuresAreWarnings) {
  auto guard = shared();
  ASSERT_TRUE(guard);
  Connection& db = guard->connection();
  Interrupter main_vacuum{"VACUUM main"};
  main_vacuum.install(db);
  // The photos and the setting are committed before VACUUM main is interrupted, so the move still
  // succeeds and the failure comes back as text.
  auto on = product_images_move(db, main_path(), true);
  Interrupter::remove(db);
  ASSERT_TRUE(on) << on.error().message;
  ASSERT_TRUE(*on);
  EXPECT_EQ(**on, "Photos were moved. The POS database could not be compacted: interrupted");
  EXPECT_EQ(switch_value(), "1");
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM product_images.product_image"), "2");

  Interrupter image_vacuum{"VACUUM product_images"};
  // This VACUUM belongs to product_images_detach and runs after the image table was emptied, with
  // the photos already back in the main table.
  image_vacuum.install(db);
  auto off = product_images_move(db, main_path(), false);
  Interrupter::remove(db);
  ASSERT_TRUE(off) << off.error().message;
  ASSERT_TRUE(*off);
  EXPECT_EQ(**off, "Photos were moved. The old image database could not be compacted: interrupted");
  EXPECT_EQ(switch_value(), "0");
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM main.st_item_picture"), "2");
}

TEST_F(ProductImages, QueryFollowsSwitchChangedBySql) {
  {
    auto guard = shared();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(product_images_move(guard->connection(), main_path(), true));
    // Named with main., the row goes past the view, so the two places differ: A1 and B2 behind the
    // view, M in the main table.
    ASSERT_TRUE(guard->connection().exec("INSERT INTO main.st_item_picture VALUES ('M', 'main-only', 1)"));
  }
  auto through_view = pos_db_query(local_db_, "SELECT COUNT(*) AS n FROM st_item_picture", {});
  ASSERT_TRUE(through_view);
  ASSERT_EQ(through_view->rows.size(), 1u);
  EXPECT_EQ(through_view->rows[0]["n"], 2);
  // The setting changes by SQL and not by a move, so no photo is copied back. The next query must
  // drop the view first and then sees M alone, even with the table name in capitals.
  ASSERT_TRUE(
      pos_db_execute(local_db_, "UPDATE setting_preference SET VALUE='0' WHERE CODE='g_separateProductImages'", {}));
  auto main_table = pos_db_query(local_db_, "SELECT group_concat(code) AS codes FROM ST_ITEM_PICTURE", {});
  ASSERT_TRUE(main_table);
  ASSERT_EQ(main_table->rows.size(), 1u);
  EXPECT_EQ(main_table->rows[0]["codes"], "M");
}

TEST_F(ProductImages, StorageSetAfterCreationAndValidation) {
  // Called without a guard, because it acquires the shared connection itself.
  product_image_storage_set(local_db_);
  EXPECT_EQ(switch_value(), "1");
  EXPECT_EQ(query_text(main_path(), "SELECT CATEGORY || '|' || caption || '|' || seq FROM setting_preference "
                                    "WHERE CODE='g_separateProductImages'"),
            "04.ITEM|Save product images in a separate database|56");
  EXPECT_EQ(query_text(main_path(), "SELECT VALUE FROM setting_preference WHERE CODE='g_backupIncludeProductImages'"),
            "0");
  EXPECT_TRUE(product_images_validate_file(image_path()));
  // The main database can be opened but has no product_image table, so the failure comes from
  // preparing the query. The missing file below already fails on opening, as read-only mode
  // creates none.
  auto invalid = product_images_validate_file(main_path());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "Invalid product image database: no such table: product_image");
  auto missing = product_images_validate_file(folder_ / "missing.sqlite");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Unable to open product image database: "));
}

TEST_F(ProductImages, CopyToTemplate) {
  auto template_bytes = dbtest::database_bytes(folder_ / "scratch.sqlite", dbtest::small_schema_sql);
  const fs::path template_path = folder_ / "template.sqlite";
  dbtest::write_file(template_path, template_bytes);
  auto guard = shared();
  ASSERT_TRUE(guard);
  Connection& db = guard->connection();
  ASSERT_TRUE(product_images_move(db, main_path(), true));
  // Stored through the view, so its arrival in the template shows that the photos are read from
  // the image database.
  ASSERT_TRUE(db.exec("INSERT INTO st_item_picture VALUES ('N', 'new', 5)"));
  ASSERT_TRUE(db.exec("UPDATE setting_preference SET VALUE='1' WHERE CODE='g_backupIncludeProductImages'"));
  ASSERT_TRUE(db.exec("ATTACH DATABASE ':memory:' AS scratch; DETACH DATABASE scratch"));
  {
    // The template starts with the setting on, so the '0' checked below comes from the copy. The
    // block ends this connection before the copy attaches the file.
    auto t = open_test_connection(template_path.native());
    ASSERT_TRUE(t && t->exec("INSERT INTO setting_preference (CODE, VALUE) VALUES ('g_separateProductImages', '1')"));
  }
  auto copied = product_images_copy_to_template(db, template_path);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(
      query_text(template_path, "SELECT group_concat(code) FROM (SELECT code FROM st_item_picture ORDER BY code)"),
      "A1,B2,N");
  EXPECT_EQ(query_text(template_path, "SELECT VALUE FROM setting_preference WHERE CODE='g_separateProductImages'"),
            "0");
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM pragma_database_list WHERE name='photo_template'"), "0");
}

TEST_F(ProductImages, CopyToTemplateLeavesFrontEndTransactionAlone) {
  auto template_bytes = dbtest::database_bytes(folder_ / "scratch.sqlite", dbtest::small_schema_sql);
  const fs::path template_path = folder_ / "template.sqlite";
  dbtest::write_file(template_path, template_bytes);
  auto guard = shared();
  ASSERT_TRUE(guard);
  Connection& db = guard->connection();
  ASSERT_TRUE(product_images_move(db, main_path(), true));
  ASSERT_TRUE(db.exec("BEGIN; INSERT INTO setting_preference (CODE, VALUE) VALUES ('frontEndRow', 'x')"));
  // Refused before the template is attached. The row from the open transaction is still visible
  // afterwards; a rollback would have removed it.
  auto copied = product_images_copy_to_template(db, template_path);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message, pos_transaction_open_text);
  EXPECT_FALSE(db.autocommit());
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM setting_preference WHERE CODE='frontEndRow'"), "1");
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM pragma_database_list WHERE name='photo_template'"), "0");
  ASSERT_TRUE(db.exec("ROLLBACK"));
}

TEST_F(ProductImages, StorageCommandBody) {
  // No guard is held here either: the function gets the shared connection through
  // with_shared_connection.
  auto on = pos_db_set_product_image_storage(local_db_, true);
  ASSERT_TRUE(on) << on.error().message;
  EXPECT_EQ(switch_value(), "1");
  auto off = pos_db_set_product_image_storage(local_db_, false);
  ASSERT_TRUE(off) << off.error().message;
  EXPECT_EQ(switch_value(), "0");
}

}  // namespace
}  // namespace vontrel::localdb
