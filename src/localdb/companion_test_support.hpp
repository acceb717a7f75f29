#pragma once
// Companion files as a shop meets them, for the tests of the guarded open:
// the log or hot journal of another database copied in beside the shop's
// file, the shop's own log or journal left by a power cut, and a file whose
// pages SQLite's quick check calls malformed. Every file here is written by
// SQLite itself; only the damaged page is written by hand.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_create.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/sqlite.hpp"
#include "localdb/test_connection.hpp"
#include "localdb/test_support.hpp"

namespace vontrel::localdb::dbtest {

inline void run_sql(Connection& db, const std::string& sql) {
  auto done = db.exec(sql);
  ASSERT_TRUE(done) << sql << "\n-> " << done.error().message;
}

// `bills` bills in sl_cs, numbered B00001 on, added to the database at path.
inline void add_bills(const std::filesystem::path& path, int bills, int first = 1) {
  auto db = open_test_connection(path.native());
  ASSERT_TRUE(db) << db.error().message;
  run_sql(*db, "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(first + bills - 1) +
                   ") INSERT INTO sl_cs (docno, docdate, description) SELECT printf('B%05d', i), '2025-12-14', "
                   "printf('bill %d of a busy day at the counter', i) FROM n");
}

inline std::string bill_summary(const std::filesystem::path& path) {
  return query_text(path, "SELECT count(*) || ' ' || min(docno) || ' ' || max(docno) FROM sl_cs");
}

// The bytes of another database's companion while its connection still
// holds it: "-wal" of uncheckpointed commits, or the "-journal" of a write
// transaction whose pages already went to the file (a hot journal once its
// connection is gone).
inline std::vector<std::uint8_t> other_database_companion(const std::filesystem::path& scratch, bool wal) {
  auto db = open_test_connection(scratch.native());
  EXPECT_TRUE(db) << db.error().message;
  if (!db) return {};
  run_sql(*db, wal ? "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0" : "PRAGMA cache_size=8");
  run_sql(*db, "CREATE TABLE other_stock (id INTEGER PRIMARY KEY, note TEXT);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
               "INSERT INTO other_stock (note) SELECT hex(randomblob(60)) FROM n");
  if (!wal)
    run_sql(*db, "BEGIN; UPDATE other_stock SET note = hex(randomblob(70)); DELETE FROM other_stock WHERE id > 10");
  auto bytes = read_bytes(companion_path(scratch, wal ? "-wal" : "-journal"));
  EXPECT_GT(bytes.size(), 4096u);
  return bytes;
}

// The hot journal of another database of pages of 1024 bytes (a shop's
// file has 4096), its connection gone.
inline std::vector<std::uint8_t> small_pages_journal(const std::filesystem::path& scratch) {
  std::vector<std::uint8_t> journal;
  {
    auto db = open_test_connection(scratch.native());
    EXPECT_TRUE(db) << db.error().message;
    if (!db) return {};
    run_sql(*db, "PRAGMA page_size=1024; PRAGMA cache_size=8; CREATE TABLE other_stock (note TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                 "INSERT INTO other_stock SELECT hex(randomblob(60)) FROM n;"
                 "BEGIN; UPDATE other_stock SET note = hex(randomblob(90))");
    journal = read_bytes(companion_path(scratch, "-journal"));
  }
  EXPECT_GT(journal.size(), 4096u);
  return journal;
}

// Starts of the program on a shop's folder, each a run of its own, closed
// at the end of the test; `last` is what the last start's opening answered.
struct ShopStarts {
  std::vector<std::unique_ptr<LocalDb>> runs;
  DatabaseFile last;
  ~ShopStarts() { close(); }
  void close() {
    for (auto& run : runs) (void)pos_db_close(*run);
    runs.clear();
  }
  LocalDb& start(const std::filesystem::path& folder, const std::filesystem::path& database) {
    runs.push_back(std::make_unique<LocalDb>(folder));
    start_with_database_at(*runs.back(), database);
    auto opened = pos_db_init(*runs.back(), "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
    EXPECT_TRUE(opened) << opened.error().message;
    if (opened) last = *opened;
    return *runs.back();
  }
};

// Bills saved by the till, `count` from number `first` on, one a save.
inline void save_bills(LocalDb& run, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    auto saved = pos_db_execute(run,
                                "BEGIN; INSERT INTO sl_cs (docno, docdate, description) VALUES (printf('B%05d', " +
                                    std::to_string(i) + "), '2025-12-15', hex(randomblob(40))); COMMIT",
                                {});
    ASSERT_TRUE(saved) << saved.error().message;
  }
}

// The file and its companion as a power cut leaves them: copied while the
// connection is in the middle of its work.
inline void crash_image(const std::filesystem::path& live, const std::filesystem::path& image, const char* suffix) {
  std::filesystem::copy_file(live, image);
  std::filesystem::copy_file(companion_path(live, suffix), companion_path(image, suffix));
}

// The end of a run without its last checkpoint, as a power cut or a killed
// till leaves it: the log stays beside the file.
inline void run_ends_without_checkpoint(LocalDb& run) {
  {
    auto guard = hold_shared_connection(run);
    ASSERT_TRUE(guard) << guard.error().message;
    ASSERT_EQ(sqlite3_db_config(guard->connection().handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  }
  ASSERT_TRUE(pos_db_close(run));
}

// Page `page` (1-based) of the file overwritten with bytes no b-tree page
// starts with.
inline void damage_page(const std::filesystem::path& path, std::int64_t page) {
  auto bytes = read_bytes(path);
  const std::size_t page_size = (std::size_t{bytes[16]} << 8) | bytes[17];
  ASSERT_LE(static_cast<std::size_t>(page) * page_size, bytes.size());
  for (std::size_t i = 0; i < 64; ++i) bytes[static_cast<std::size_t>(page - 1) * page_size + i] = 0xEE;
  write_file(path, bytes);
}

// Names of the folder's files that start with `prefix`, sorted.
inline std::vector<std::string> names_starting(const std::filesystem::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().native();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vontrel::localdb::dbtest
