// The shop's folder removed while the program runs and a restored copy put
// in its place, as a shop restores a backup by hand with the till still
// open: the copy holds a hot journal (a crash mid-save) or a log of commits
// no checkpoint folded in. The next save through the running program is
// refused in words; the restored file and its companion stay as they were,
// byte for byte, and nothing is made beside them, up to the program's end;
// the removed file the program had open is whole, with every save.
#include <dirent.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "app/bridge_page_fixture.hpp"
#include "shared/json.hpp"

namespace {

namespace fs = std::filesystem;
using vontrel::Json;
using namespace std::chrono_literals;

// The page: thirty saves, then the file's size and path reported; it waits
// until the file at the path is another (the test put the restored copy
// there), then saves once more and reads, and reports both answers.
constexpr const char* replaced_hook = R"JS((function () {
  if (location.protocol !== 'vontrel:') return;
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  function settle(p) {
    return p.then(function (v) { return { ok: true, value: v }; },
                  function (e) { return { ok: false, error: String(e) }; });
  }
  function pause(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
  window.addEventListener('load', async function () {
    var b = window.__VONTREL__;
    // A first start writes the shop's tables after the page has loaded.
    for (var wait = 0; wait < 600; wait++) {
      var tables = await settle(b.invoke('pos_db_query', { req: { sql: "SELECT count(*) AS n FROM sqlite_master WHERE name = 'users'" } }));
      if (tables.ok && tables.value.rows[0].n === 1) break;
      await pause(100);
    }
    var setup = ['PRAGMA journal_mode=@MODE@', 'CREATE TABLE replaced_sale (n INTEGER)'];
    for (var n = 1; n <= 30; n++) setup.push('INSERT INTO replaced_sale (n) VALUES (' + n + ')');
    for (var s = 0; s < setup.length; s++) {
      var made = await settle(b.invoke('pos_db_execute', { req: { sql: setup[s] } }));
      if (!made.ok) { post({ kind: 'end', setup: setup[s], made: made }); return; }
    }
    var before = await settle(b.invoke('pos_db_exists'));
    post({ kind: 'saved', file: before });
    if (!before.ok) return;
    for (var tries = 0; tries < 3000; tries++) {
      var now = await settle(b.invoke('pos_db_exists'));
      if (now.ok && now.value.exists && now.value.sizeBytes !== before.value.sizeBytes) break;
      await pause(100);
    }
    var save = await settle(b.invoke('pos_db_execute', { req: { sql: 'INSERT INTO replaced_sale (n) VALUES (31)' } }));
    var read = await settle(b.invoke('pos_db_query', { req: { sql: 'SELECT count(*) AS n FROM replaced_sale' } }));
    post({ kind: 'end', save: save, read: read });
  });
})();
)JS";

// Every file of a folder: its size and a hash of its bytes.
std::map<std::string, std::pair<std::size_t, std::size_t>> folder_bytes(const fs::path& folder) {
  std::map<std::string, std::pair<std::size_t, std::size_t>> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    files[entry.path().filename()] = {bytes.size(), std::hash<std::string>{}(bytes)};
  }
  return files;
}

bool run_sql(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) ADD_FAILURE() << sql << ": " << (error ? error : sqlite3_errstr(rc));
  sqlite3_free(error);
  return rc == SQLITE_OK;
}

std::string query_text(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string text;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
      text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    else
      text = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return text;
}

// A backup of the shop restored into `folder` as a crash mid-save leaves
// it: the file with its hot journal (the pages of an update that never
// committed already in the file) or with its log.
void restored_copy(const fs::path& shop_file, const fs::path& scratch, const fs::path& folder, bool wal) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(shop_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 15000);
  const bool copied = run_sql(db, "VACUUM INTO '" + scratch.string() + "'");
  sqlite3_close(db);
  ASSERT_TRUE(copied);
  ASSERT_EQ(sqlite3_open_v2(scratch.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const std::string suffix = wal ? "-wal" : "-journal";
  const bool made = run_sql(db, wal ? "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0" : "PRAGMA cache_size=8") &&
                    run_sql(db, "CREATE TABLE restored_work (id INTEGER PRIMARY KEY, note TEXT);"
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                                "INSERT INTO restored_work (note) SELECT hex(randomblob(60)) FROM n") &&
                    (wal || run_sql(db, "BEGIN; UPDATE restored_work SET note = hex(randomblob(70))"));
  if (made) {
    fs::create_directory(folder);
    fs::copy_file(scratch, folder / shop_file.filename());
    fs::copy_file(scratch.native() + suffix, folder / (shop_file.filename().native() + suffix));
  }
  sqlite3_close(db);
  ASSERT_TRUE(made);
  ASSERT_GT(fs::file_size(folder / (shop_file.filename().native() + suffix)), 4096u);
}

// The files the process holds open whose names were removed, copied into
// `into` under the names they had: the file it had open and its companions.
void removed_files_copied(pid_t pid, const fs::path& removed_folder, const fs::path& into) {
  fs::create_directory(into);
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(fds)) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).native();
    const std::string removed_mark = " (deleted)";
    if (error || !target.ends_with(removed_mark)) continue;
    const fs::path was = target.substr(0, target.size() - removed_mark.size());
    if (was.parent_path() != removed_folder || was.extension() == ".sqlite-shm") continue;
    if (!fs::exists(into / was.filename())) fs::copy_file(entry.path(), into / was.filename(), error);
  }
}

class ShopFolderReplaced : public vontrel::testing::BridgePage, public ::testing::WithParamInterface<bool> {};

TEST_P(ShopFolderReplaced, TheNextSaveIsRefusedAndTheRestoredCopyIsLeftAsItWas) {
  const bool wal = GetParam();
  std::string hook = replaced_hook;
  hook.replace(hook.find("@MODE@"), 6, wal ? "WAL" : "DELETE");
  start(hook);
  auto saved = reports(600s, "saved");
  ASSERT_TRUE(saved) << log();
  const Json& file = saved->back()["file"];
  ASSERT_EQ(file["ok"], true) << file.dump();
  const fs::path shop_file = file["value"]["path"].get<std::string>();
  ASSERT_EQ(shop_file.parent_path(), shop());

  const fs::path restored = root / "restored";
  ASSERT_NO_FATAL_FAILURE(restored_copy(shop_file, root / "seed.sqlite", restored, wal));
  const auto restored_bytes = folder_bytes(restored);
  fs::remove_all(shop());
  fs::rename(restored, shop());

  auto seen = reports(300s);
  ASSERT_TRUE(seen) << log();
  const Json& end = seen->back();
  ASSERT_TRUE(end.contains("save")) << end.dump();
  const std::string words = "The shop's folder was moved or replaced while the program ran";
  for (const char* answer : {"save", "read"}) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(end[answer]["ok"], false) << end.dump();
    EXPECT_NE(end[answer].dump().find(words), std::string::npos) << end.dump();
  }
  EXPECT_EQ(folder_bytes(shop()), restored_bytes);

  // The removed file, read through the program's own descriptors while it
  // runs: whole, with each of the thirty saves.
  const fs::path removed = root / "removed";
  removed_files_copied(pid, shop(), removed);
  ASSERT_TRUE(fs::exists(removed / shop_file.filename())) << "the program no longer holds the removed file";
  EXPECT_EQ(query_text(removed / shop_file.filename(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(query_text(removed / shop_file.filename(), "SELECT count(*) || ' ' || sum(n) FROM replaced_sale"),
            "30 465");

  // The program's end touches nothing there either: no checkpoint into the
  // restored file, no log removed, no record written beside it.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  pid = -1;
  EXPECT_EQ(folder_bytes(shop()), restored_bytes);
}

INSTANTIATE_TEST_SUITE_P(JournalModes, ShopFolderReplaced, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Wal" : "Delete");
                         });

}  // namespace
