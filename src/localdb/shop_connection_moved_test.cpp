// The shop's connection while its folder is moved or replaced under it.
// SQLite reaches the journal and the log by the path's name: a read that
// begins rolls a hot journal found there back into the file it has open
// and removes it, and a close in WAL mode checkpoints and removes the log
// there. So before a transaction begins the path must still lead to the
// open file; when it does not, the connection ends in words and nothing at
// the path is read, written or removed, nor is anything of the open file
// lost.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <map>

#include "localdb/companion_test_support.hpp"
#include "localdb/product_images.hpp"
#include "localdb/shop_database_open.hpp"
#include "localdb/shop_open_watch.hpp"
#include "localdb/templates.hpp"
#include "localdb/test_support.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using namespace dbtest;

constexpr const char* moved_words = "The shop's folder was moved or replaced while the program ran";

// Every file of a folder with its bytes.
std::map<std::string, std::vector<std::uint8_t>> folder_bytes(const fs::path& folder) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename()] = read_bytes(entry.path());
  return files;
}

// The answer refused in the words of a folder moved or replaced.
template <class Answer>
void expect_moved_words(const Answer& answer, const std::string& what) {
  if (answer) {
    ADD_FAILURE() << what << " was not refused";
    return;
  }
  EXPECT_NE(answer.error().message.find(moved_words), std::string::npos) << what << ": " << answer.error().message;
}

std::string save_sql(int bill) {
  return "INSERT INTO sl_cs (docno, docdate, description) VALUES (printf('M%05d', " + std::to_string(bill) +
         "), '2025-12-16', 'a bill of the open file')";
}

// A copy of the shop restored from a backup into `folder` as a crash mid-
// save leaves it: the file with its hot journal (the pages of an update
// that never committed already in the file) or with its log of commits no
// checkpoint folded in.
void restored_copy(Connection& shop, const fs::path& scratch, const fs::path& folder, const fs::path& name, bool wal) {
  ASSERT_TRUE(shop.exec("VACUUM INTO '" + scratch.string() + "'"));
  auto work = open_test_connection(scratch.native());
  ASSERT_TRUE(work) << work.error().message;
  run_sql(*work, wal ? "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0" : "PRAGMA cache_size=8");
  run_sql(*work, "CREATE TABLE restored_work (id INTEGER PRIMARY KEY, note TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                 "INSERT INTO restored_work (note) SELECT hex(randomblob(60)) FROM n");
  if (!wal) run_sql(*work, "BEGIN; UPDATE restored_work SET note = hex(randomblob(70))");
  fs::create_directory(folder);
  crash_image(scratch, folder / name, wal ? "-wal" : "-journal");
  ASSERT_GT(fs::file_size(companion_path(folder / name, wal ? "-wal" : "-journal")), 4096u);
}

// A shop's file of 200 bills in its own folder, in the journal mode given.
void shop_made(const fs::path& file, bool wal) {
  fs::create_directory(file.parent_path());
  write_file(file, blank_database_image());
  add_bills(file, 200);
  auto mode = open_test_connection(file.native());
  ASSERT_TRUE(mode);
  run_sql(*mode, wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
}

class ShopConnectionMoved : public LocalDbTest {};

TEST_F(ShopConnectionMoved, APathThatLeadsElsewhereEndsTheConnectionAndTouchesNothingThere) {
  enum class Change { moved_away, replaced, linked_back };
  struct Case {
    const char* name;
    Change change;
    bool wal;
  };
  const Case cases[] = {
      {"the folder moved away", Change::moved_away, false},
      {"the folder moved away, in WAL mode", Change::moved_away, true},
      {"the folder replaced by a restored copy with its hot journal", Change::replaced, false},
      {"the folder replaced by a restored copy with its log", Change::replaced, true},
      {"the same file at the path again, through another folder's link", Change::linked_back, false},
      {"the same file at the path again, through another folder's link, in WAL mode", Change::linked_back, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(round++);
    const fs::path shop = folder_.path() / ("shop-" + tag);
    const fs::path moved = folder_.path() / ("moved-" + tag);
    const fs::path name = "vontrel-0001.sqlite";
    ASSERT_NO_FATAL_FAILURE(shop_made(shop / name, c.wal));
    FirstOpenRecord record;
    auto db = shop_database_open(record, shop / name, pos_db_open_flags);
    ASSERT_TRUE(db) << db.error().text;
    for (int bill = 1; bill <= 10; ++bill) run_sql(*db, "BEGIN; " + save_sql(bill) + "; COMMIT");
    // A save the till prepared before the folder changed, stepped after.
    auto prepared = db->prepare(save_sql(11));
    ASSERT_TRUE(prepared) << prepared.error().message;
    std::map<std::string, std::vector<std::uint8_t>> restored;
    if (c.change == Change::replaced) {
      const fs::path staged = folder_.path() / ("restored-" + tag);
      ASSERT_NO_FATAL_FAILURE(restored_copy(*db, folder_.path() / ("seed-" + tag), staged, name, c.wal));
      restored = folder_bytes(staged);
      fs::rename(shop, moved);
      fs::rename(staged, shop);
    } else {
      fs::rename(shop, moved);
      if (c.change == Change::linked_back) {
        fs::create_directory(shop);
        fs::create_hard_link(moved / name, shop / name);
      }
    }

    if (c.change == Change::linked_back) {
      // The path leads to the open file: the saves go on.
      auto stepped = prepared->step();
      EXPECT_TRUE(stepped) << stepped.error().message;
      EXPECT_TRUE(db->exec("BEGIN; " + save_sql(12) + "; COMMIT"));
      EXPECT_EQ(query_text(*db, "SELECT count(*) FROM sl_cs"), "212");
      EXPECT_FALSE(db->ended_by_a_move());
      prepared = Statement();
      db->close();
      EXPECT_EQ(query_text(shop / name, "SELECT count(*) FROM sl_cs"), "212");
      continue;
    }
    expect_moved_words(prepared->step(), "the prepared save");
    EXPECT_TRUE(db->ended_by_a_move());
    // Each way in after that says the same, a read as a save.
    for (const char* sql : {"SELECT count(*) FROM sl_cs", "BEGIN IMMEDIATE"}) expect_moved_words(db->exec(sql), sql);
    expect_moved_words(prepared->step(), "the prepared save again");
    prepared = Statement();
    db->close();

    if (c.change == Change::replaced)
      EXPECT_EQ(folder_bytes(shop), restored) << "the restored copy, its companion and nothing else, byte for byte";
    else
      EXPECT_FALSE(fs::exists(shop));
    // The open file, now at its new place, holds every save of the run.
    EXPECT_EQ(query_text(moved / name, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(query_text(moved / name, "SELECT count(*) FROM sl_cs"), "210");
  }
}

// A transaction open while the folder is replaced by a restored copy: SQLite
// would end its journal by the path's name (in the restored folder), make a
// commit's super-journal across the file and its images there, and in WAL
// mode the record of the log would be written there with the restored
// log's salts. The commit is refused in words instead, and the moved file
// holds what was answered as committed.
TEST_F(ShopConnectionMoved, ATransactionOpenAcrossAReplacedFolderTouchesNothingThereAndLosesNoCommit) {
  enum class Way { separate_calls, one_call, one_statement };
  struct Case {
    const char* name;
    bool wal;
    bool images;
    Way way;
  };
  const Case cases[] = {
      {"separate calls", false, false, Way::separate_calls},
      {"separate calls, in WAL mode", true, false, Way::separate_calls},
      {"one call", false, false, Way::one_call},
      {"one call, in WAL mode", true, false, Way::one_call},
      {"one statement of its own", false, false, Way::one_statement},
      {"one statement of its own, in WAL mode", true, false, Way::one_statement},
      {"separate calls across the file and its images", false, true, Way::separate_calls},
      {"one call across the file and its images", false, true, Way::one_call},
      {"one call across the file and its images, in WAL mode", true, true, Way::one_call},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(round++);
    const fs::path shop = folder_.path() / ("shop-" + tag);
    const fs::path moved = folder_.path() / ("moved-" + tag);
    const fs::path staged = folder_.path() / ("restored-" + tag);
    const fs::path name = "vontrel-0001.sqlite";
    const fs::path images = product_images_path(name);
    ASSERT_NO_FATAL_FAILURE(shop_made(shop / name, c.wal));
    FirstOpenRecord record;
    auto db = shop_database_open(record, shop / name, pos_db_open_flags);
    ASSERT_TRUE(db) << db.error().text;
    // A small cache: the update's pages go to the file before its commit.
    run_sql(*db, "PRAGMA cache_size=8");
    if (c.images) ASSERT_TRUE(product_images_setup(*db, shop / images));
    for (int bill = 1; bill <= 5; ++bill) run_sql(*db, "BEGIN; " + save_sql(bill) + "; COMMIT");
    ASSERT_NO_FATAL_FAILURE(restored_copy(*db, folder_.path() / ("seed-" + tag), staged, name, c.wal));
    if (c.images)
      ASSERT_NO_FATAL_FAILURE(restored_copy(*db, folder_.path() / ("seed-images-" + tag), staged, images, c.wal));
    const auto restored = folder_bytes(staged);
    bool replaced = false;
    // A statement of its own has its journal before the folder changes:
    // the replacement comes at its hundredth row.
    int rows_before = c.way == Way::one_statement ? 100 : 0;
    auto replace = [&] {
      if (rows_before-- > 0 || std::exchange(replaced, true)) return;
      fs::rename(shop, moved);
      fs::rename(staged, shop);
    };
    ASSERT_EQ(sqlite3_create_function(
                  db->handle(), "folder_replaced", 0, SQLITE_UTF8, &replace,
                  [](sqlite3_context* context, int, sqlite3_value**) {
                    (*static_cast<decltype(replace)*>(sqlite3_user_data(context)))();
                    sqlite3_result_text(context, "", 0, SQLITE_STATIC);
                  },
                  nullptr, nullptr),
              SQLITE_OK);
    const std::string work =
        save_sql(6) + "; UPDATE sl_cs SET description = description || hex(randomblob(200))" +
        (c.images ? "; INSERT INTO product_images.product_image (code, picture) VALUES ('ITEM-1', 'a photo')" : "");
    Result<void> commit;
    switch (c.way) {
      case Way::separate_calls:
        run_sql(*db, "BEGIN; " + work);
        replace();
        commit = db->exec("COMMIT");
        break;
      case Way::one_call:
        commit = db->exec("BEGIN; " + work + "; SELECT folder_replaced(); " + save_sql(7) + "; COMMIT");
        break;
      case Way::one_statement:
        commit = db->exec("UPDATE sl_cs SET description = description || folder_replaced() || hex(randomblob(200))");
        break;
    }
    ASSERT_TRUE(replaced);
    expect_moved_words(commit, "the commit");
    EXPECT_TRUE(db->ended_by_a_move());
    db->close();

    EXPECT_EQ(folder_bytes(shop), restored) << "the restored folder, byte for byte, and nothing made there";
    // The transaction's own journal, in the moved folder, was emptied: the
    // moved file, opened again, holds the five saves answered as committed.
    if (!c.wal) EXPECT_EQ(fs::file_size(companion_path(moved / name, "-journal")), 0u);
    if (c.images) EXPECT_EQ(fs::file_size(companion_path(moved / images, "-journal")), 0u);
    EXPECT_EQ(query_text(moved / name, "PRAGMA integrity_check"), "ok");
    // Without the update: the longest description is a bill's of the 200.
    EXPECT_EQ(query_text(moved / name, "SELECT count(*) || ' ' || max(length(description)) FROM sl_cs"), "205 37");
    if (c.images) EXPECT_EQ(query_text(moved / images, "SELECT count(*) FROM product_image"), "0");
  }
}

// SQLite's look at a file that moved, as its close asks it before a
// checkpoint, answered for one path as a file of the open one's inode
// number: a copy on another device can have it (an image of the shop's
// drive mounted in its place), and SQLite compares the inode alone.
class StatOfTheOpenInode {
 public:
  StatOfTheOpenInode(std::string path_end, ino_t inode) : vfs_(sqlite3_vfs_find("unix")) {
    path_end_ = std::move(path_end);
    inode_ = inode;
    real_ = reinterpret_cast<Stat>(vfs_->xGetSystemCall(vfs_, "stat"));
    EXPECT_EQ(vfs_->xSetSystemCall(vfs_, "stat", reinterpret_cast<sqlite3_syscall_ptr>(&faked)), SQLITE_OK);
  }
  ~StatOfTheOpenInode() { vfs_->xSetSystemCall(vfs_, "stat", nullptr); }
  StatOfTheOpenInode(const StatOfTheOpenInode&) = delete;
  StatOfTheOpenInode& operator=(const StatOfTheOpenInode&) = delete;

 private:
  using Stat = int (*)(const char*, struct stat*);
  static int faked(const char* path, struct stat* out) {
    const int rc = real_(path, out);
    if (rc == 0 && std::string_view(path).ends_with(path_end_)) out->st_ino = inode_;
    return rc;
  }
  sqlite3_vfs* vfs_;
  static inline Stat real_ = nullptr;
  static inline std::string path_end_;
  static inline ino_t inode_ = 0;
};

// The folder replaced by a restored copy with its log, the path's file
// taken by SQLite for the open one: the close, whether a statement met the
// move first or none came after it, does not checkpoint, since that would
// remove the restored log at the path.
TEST_F(ShopConnectionMoved, AMovedConnectionsCloseNeverCheckpointsWhereSQLiteSeesNoMove) {
  for (const bool stepped : {true, false}) {
    SCOPED_TRACE(stepped ? "a statement met the move" : "closed with no statement after the move");
    const std::string tag = stepped ? "stepped" : "idle";
    const fs::path shop = folder_.path() / ("shop-" + tag);
    const fs::path moved = folder_.path() / ("moved-" + tag);
    const fs::path staged = folder_.path() / ("restored-" + tag);
    const fs::path name = "vontrel-0001.sqlite";
    ASSERT_NO_FATAL_FAILURE(shop_made(shop / name, true));
    FirstOpenRecord record;
    auto db = shop_database_open(record, shop / name, pos_db_open_flags);
    ASSERT_TRUE(db) << db.error().text;
    run_sql(*db, "PRAGMA wal_autocheckpoint=0");
    for (int bill = 1; bill <= 10; ++bill) run_sql(*db, "BEGIN; " + save_sql(bill) + "; COMMIT");
    ASSERT_GT(fs::file_size(companion_path(shop / name, "-wal")), 0u);
    ASSERT_NO_FATAL_FAILURE(restored_copy(*db, folder_.path() / ("seed-" + tag), staged, name, true));
    const auto restored = folder_bytes(staged);
    struct stat open {};
    ASSERT_EQ(::stat((shop / name).c_str(), &open), 0);
    fs::rename(shop, moved);
    fs::rename(staged, shop);
    StatOfTheOpenInode same_inode("/shop-" + tag + "/" + name.native(), open.st_ino);
    if (stepped) expect_moved_words(db->exec("SELECT count(*) FROM sl_cs"), "the read");
    db->close();
    EXPECT_EQ(folder_bytes(shop), restored) << "the restored copy, its log and nothing else, byte for byte";
    EXPECT_EQ(query_text(moved / name, "SELECT count(*) FROM sl_cs"), "210");
  }
}

// The record beside the file, written after each commit in WAL mode and at
// the last close, is the open file's: once the path leads to a restored
// copy, neither writes anything there, nor takes the restored log's salts
// or the restored file's identity.
TEST_F(ShopConnectionMoved, TheRecordIsWrittenOnlyWhereThePathLeadsToTheOpenFile) {
  const fs::path shop = folder_.path() / "shop";
  const fs::path staged = folder_.path() / "restored";
  const fs::path name = "vontrel-0001.sqlite";
  ASSERT_NO_FATAL_FAILURE(shop_made(shop / name, true));
  FirstOpenRecord record;
  auto db = shop_database_open(record, shop / name, pos_db_open_flags);
  ASSERT_TRUE(db) << db.error().text;
  run_sql(*db, "BEGIN; " + save_sql(1) + "; COMMIT");
  ASSERT_NO_FATAL_FAILURE(restored_copy(*db, folder_.path() / "seed", staged, name, true));
  const auto restored = folder_bytes(staged);
  fs::rename(shop, folder_.path() / "moved");
  fs::rename(staged, shop);
  auto* watch = dynamic_cast<shop_open::ShopWatch*>(db->watcher());
  ASSERT_NE(watch, nullptr);
  // As the commit of a statement already past its checks would end.
  EXPECT_EQ(shop_open::ShopWatch::after_commit(watch, db->handle(), "main", checkpoint_pages), SQLITE_OK);
  watch->closed();
  EXPECT_EQ(folder_bytes(shop), restored) << "the restored copy, byte for byte, and no record or lock made there";
  db->close();
  EXPECT_EQ(folder_bytes(shop), restored);
  EXPECT_EQ(query_text(folder_.path() / "moved" / name, "SELECT count(*) FROM sl_cs"), "201");
}

}  // namespace
}  // namespace vontrel::localdb
