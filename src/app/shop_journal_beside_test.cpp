// A journal laid beside the shop's file while the program runs, as a shop
// meets one: an older copy's hot journal copied in with it, another
// database's or another shop's, and the journal of the center agent killed
// in a big transaction. SQLite would play any of them into the open file at
// its next read; the program judges each under the file's exclusive lock.
// Through the running program and its page: a stranger's journal is set
// aside whole under a name that says so and said in the program's log, the
// page's saves go on against the file as it is and the next backup holds
// every confirmed bill; the shop's own journal is rolled back in place with
// no copy and nothing set aside.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge_page_fixture.hpp"
#include "localdb/backup_reader.hpp"
#include "localdb/backup_test_support.hpp"
#include "localdb/companion_test_support.hpp"
#include "localdb/kept_copies.hpp"
#include "localdb/rollback_journal_reading.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/wal_log_reading.hpp"
#include "shared/json.hpp"

namespace {

namespace fs = std::filesystem;
namespace dbtest = vontrel::localdb::dbtest;
using vontrel::Json;
using namespace std::chrono_literals;

// The page's way on: it asks for its step by number and is answered once
// the test has released that step, with what to do in it. A request the
// page gave up on and asked again is answered all the same.
class StepGate {
 public:
  StepGate() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    server_ = std::thread([this] { serve(); });
  }
  ~StepGate() {
    {
      std::lock_guard held(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    if (server_.joinable()) server_.join();
    ::close(listener_);
  }
  StepGate(const StepGate&) = delete;
  StepGate& operator=(const StepGate&) = delete;

  bool ok() const { return port_ != 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void release(const Json& step) {
    std::lock_guard held(mutex_);
    steps_.push_back(step.dump());
    released_.notify_all();
  }

 private:
  bool stopping() {
    std::lock_guard held(mutex_);
    return stopping_;
  }
  bool readable(int fd) {
    for (pollfd one{fd, POLLIN, 0}; !stopping(); one.revents = 0)
      if (::poll(&one, 1, 100) != 0) return true;
    return false;
  }
  void serve() {
    while (readable(listener_)) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answer(client);
      ::close(client);
    }
  }
  // "GET /step/<n> ...": answered with step n once it is released.
  void answer(int client) {
    std::string request;
    char block[4096];
    while (request.find("\r\n\r\n") == std::string::npos && readable(client)) {
      const ssize_t n = ::recv(client, block, sizeof block, 0);
      if (n <= 0) return;
      request.append(block, static_cast<std::size_t>(n));
    }
    const auto at = request.find("/step/");
    if (at == std::string::npos) return;
    const std::size_t wanted = std::stoul(request.substr(at + 6));
    std::unique_lock held(mutex_);
    released_.wait(held, [&] { return stopping_ || steps_.size() > wanted; });
    if (stopping_) return;
    const std::string body = steps_[wanted];
    held.unlock();
    const std::string text =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(client, text.data(), text.size(), MSG_NOSIGNAL);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread server_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::vector<std::string> steps_;
  bool stopping_ = false;
};

// The page: a shop of 3,000 bills, then each step the test releases: bills
// saved one a save as the till saves them and the bills counted, or a
// backup into a folder, or the end.
constexpr const char* beside_hook = R"JS((function () {
  if (location.protocol !== 'vontrel:') return;
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  function settle(p) {
    return p.then(function (v) { return { ok: true, value: v }; },
                  function (e) { return { ok: false, error: String(e) }; });
  }
  function pause(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
  async function asked(step) {
    for (;;) {
      try { return await (await fetch('@GATE@/step/' + step)).json(); } catch (e) { await pause(200); }
    }
  }
  window.addEventListener('load', async function () {
    var b = window.__VONTREL__;
    // A first start writes the shop's tables after the page has loaded.
    for (var wait = 0; wait < 600; wait++) {
      var tables = await settle(b.invoke('pos_db_query', { req: { sql: "SELECT count(*) AS n FROM sqlite_master WHERE name = 'users'" } }));
      if (tables.ok && tables.value.rows[0].n === 1) break;
      await pause(100);
    }
    var setup = ['PRAGMA journal_mode=DELETE',
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) " +
                 "INSERT INTO sl_cs (docno, docdate, description) SELECT printf('B%05d', i), '2025-12-14', " +
                 "printf('bill %d of a busy day at the counter', i) FROM n"];
    var bills = await settle(b.invoke('pos_db_query', { req: { sql: 'SELECT count(*) AS n FROM sl_cs' } }));
    for (var s = 0; bills.ok && bills.value.rows[0].n === 0 && s < setup.length; s++) {
      var made = await settle(b.invoke('pos_db_execute', { req: { sql: setup[s] } }));
      if (!made.ok) { post({ kind: 'failed', setup: setup[s], made: made }); return; }
    }
    for (var step = @FIRST@; ; step++) {
      var next = await asked(step);
      var done = { kind: next.then === 'end' ? 'end' : 'step', step: step };
      if (next.then === 'save') {
        done.saves = [];
        for (var i = 0; i < next.bills.length; i++) {
          var sql = "BEGIN; INSERT INTO sl_cs (docno, docdate, description) VALUES ('" + next.bills[i] +
                    "', '2025-12-15', 'saved by the page'); COMMIT";
          done.saves.push(await settle(b.invoke('pos_db_execute', { req: { sql: sql } })));
        }
        done.read = await settle(b.invoke('pos_db_query', { req: { sql: 'SELECT count(*) AS n FROM sl_cs' } }));
      } else if (next.then === 'backup') {
        done.backup = await settle(b.invoke('backup_local_folders',
            { req: { folders: [next.folder], companyName: 'Beside Mart', counterId: 'C1', automatic: false } }));
      } else if (next.then === 'mode') {
        done.mode = await settle(b.invoke('pos_db_query', { req: { sql: 'PRAGMA journal_mode=' + next.mode } }));
      } else if (next.then === 'file') {
        done.file = await settle(b.invoke('pos_db_exists'));
      } else if (next.then === 'opened') {
        done.opened = await settle(b.invoke('pos_db_init', { req: {} }));
      }
      post(done);
      if (next.then === 'end') return;
    }
  });
})();
)JS";

// The bills as a digest of every number and text, those named `but` left out.
std::string bills_digest(const fs::path& file, const std::string& but = "''") {
  return dbtest::query_text(file, "SELECT count(*) || ' ' || sum(length(description)) || ' ' || "
                                  "group_concat(docno || description, '') FROM (SELECT docno, description FROM "
                                  "sl_cs WHERE docno NOT IN (" +
                                      but + ") ORDER BY docno)");
}

// The journal of a clean-up on `file` held open: its last bills removed,
// every other one rewritten past the page cache, their pages already in
// the file; a hot journal once its connection is gone. Played into a later
// copy of the file, it takes back that copy's last pages, and every bill
// saved since with them, leaving a file SQLite calls whole.
std::vector<std::uint8_t> held_clean_up_journal(const fs::path& file) {
  auto db = vontrel::localdb::open_test_connection(file.native());
  EXPECT_TRUE(db) << db.error().message;
  if (!db) return {};
  dbtest::run_sql(*db, "PRAGMA cache_size=8; BEGIN; DELETE FROM sl_cs WHERE dockey > (SELECT max(dockey) - 20 FROM "
                       "sl_cs); UPDATE sl_cs SET description = hex(randomblob(200))");
  return dbtest::read_bytes(vontrel::localdb::companion_path(file, "-journal"));
}

// The shop's file copied while the program has no write in flight: a read
// transaction of the test's own holds writers off.
void copied_whole(const fs::path& file, const fs::path& copy) {
  auto db = vontrel::localdb::open_test_connection(file.native(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(db) << db.error().message;
  dbtest::run_sql(*db, "BEGIN");
  ASSERT_NE(dbtest::query_text(*db, "SELECT count(*) FROM sl_cs"), "0");
  fs::create_directories(copy.parent_path());
  fs::copy_file(file, copy);
  dbtest::run_sql(*db, "COMMIT");
}

// The till of the shop at `folder` in a process of its own, opening the
// file through the guarded open as the center agent does: five bills "<prefix>-00000n"
// confirmed, then killed in a transaction that rewrote every bill past the
// page cache and the file's first page.
void killed_in_a_big_transaction(const fs::path& folder, const std::string& prefix) {
  auto driver = vontrel::localdb::backuptest::paused_driver({"big", folder.native(), prefix, "grow"});
  ASSERT_TRUE(driver);
  driver->kill_and_wait();
}

class ShopJournalBeside : public vontrel::testing::BridgePage {
 protected:
  void SetUp() override {
    BridgePage::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(gate_.ok());
    start_at_next_step();
  }
  // The program started on the shop, its page asking for the next step.
  void start_at_next_step() {
    std::string hook = beside_hook;
    hook.replace(hook.find("@GATE@"), 6, gate_.url());
    hook.replace(hook.find("@FIRST@"), 7, std::to_string(steps_));
    start(hook);
  }
  // Releases the page's next step and answers its report.
  Json step(const Json& what) {
    gate_.release(what);
    const int number = steps_++;
    auto seen = reports_until(300s, [number](const Json& report) {
      return report.value("step", -1) == number || report.value("kind", "") == "failed";
    });
    if (seen && seen->back().value("step", -1) == number) return seen->back();
    ADD_FAILURE() << "no report of step " << number << ": " << (seen ? seen->back().dump() : "") << "\n" << log();
    return Json::object();
  }
  // The shop's file as the page's program has it open, five bills saved
  // by the page on the 3,000 it made.
  void opened_with_bills() {
    const Json opened = step({{"then", "file"}});
    ASSERT_EQ(opened["file"]["ok"], true) << opened.dump() << log();
    file_ = opened["file"]["value"]["path"].get<std::string>();
    ASSERT_EQ(file_.parent_path(), shop());
    save({"C00001", "C00002", "C00003", "C00004", "C00005"});
  }
  // The page's end, then the program's: the file whole with every
  // confirmed bill, nothing beside it SQLite would read, closed clean.
  void stopped_whole() {
    step({{"then", "end"}});
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    pid = -1;
    EXPECT_EQ(dbtest::query_text(file_, "SELECT count(*) FROM sl_cs"), std::to_string(confirmed_));
    EXPECT_EQ(dbtest::query_text(file_, "PRAGMA integrity_check"), "ok");
    EXPECT_FALSE(journal_left());
    EXPECT_EQ(vontrel::localdb::shop_file_record_read(file_).open, false);
  }
  // Bills saved by the page, one a save; every save answered ok and the
  // count it read afterwards.
  void save(const std::vector<std::string>& bills) {
    const Json done = step({{"then", "save"}, {"bills", bills}});
    ASSERT_EQ(done["saves"].size(), bills.size()) << done.dump();
    for (const Json& saved : done["saves"]) EXPECT_EQ(saved["ok"], true) << saved.dump();
    confirmed_ += static_cast<int>(bills.size());
    ASSERT_EQ(done["read"]["ok"], true) << done.dump();
    EXPECT_EQ(done["read"]["value"]["rows"][0]["n"], confirmed_) << done.dump();
  }
  // `journal` laid beside the open file at once, as a copy or an unpacking
  // puts it there: no read ever meets half of it.
  void lay(const std::vector<std::uint8_t>& journal, const char* suffix = "-journal") {
    ASSERT_GT(journal.size(), 4096u);
    dbtest::write_file(root / "laid", journal);
    fs::rename(root / "laid", vontrel::localdb::companion_path(file_, suffix));
  }
  // The file's journal mode made WAL by the page.
  void in_wal_mode() {
    const Json moded = step({{"then", "mode"}, {"mode", "WAL"}});
    ASSERT_EQ(moded["mode"]["ok"], true) << moded.dump();
    ASSERT_EQ(moded["mode"]["value"]["rows"][0]["journal_mode"], "wal") << moded.dump();
  }
  // The page's end, then the program and its web views killed as a power
  // cut ends them.
  void killed() {
    step({{"then", "end"}});
    vontrel::testing::end_page_program(pid);
    pid = -1;
  }
  std::vector<std::string> named(const std::string& prefix) const { return dbtest::names_starting(shop(), prefix); }
  std::vector<std::string> set_aside() const { return named(file_.filename().native() + "-foreign-journal-"); }
  // The dated copies "<stem>-<yymmdd>-<nnnn>.<ext>" of the file.
  std::vector<std::string> kept_copies() const {
    std::vector<std::string> copies;
    for (auto& name : named(file_.stem().native() + "-"))
      if (vontrel::localdb::is_dated_copy_name(file_, name)) copies.push_back(name);
    return copies;
  }
  bool journal_left() const {
    const fs::path journal = vontrel::localdb::companion_path(file_, "-journal");
    return fs::exists(journal) && fs::file_size(journal) > 0;
  }

  StepGate gate_;
  fs::path file_;
  int steps_ = 0;
  int confirmed_ = 3000;
};

// An older copy's hot journal, another database's and another shop's (its
// till killed mid-update, its journal marked by that shop's record), each
// laid beside the open file: set aside whole under the name that says so,
// said in the log, nothing of it applied; the page's saves go on, the next
// backup holds every confirmed bill, and the next start tells the page.
TEST_F(ShopJournalBeside, AStrangersJournalIsSetAsideWholeAndTheSavesGoOn) {
  ASSERT_NO_FATAL_FAILURE(opened_with_bills());
  const fs::path older = root / "older" / file_.filename();
  ASSERT_NO_FATAL_FAILURE(copied_whole(file_, older));
  save({"C00006", "C00007", "C00008", "C00009", "C00010"});
  const fs::path other = root / "other-shop" / file_.filename();
  ASSERT_NO_FATAL_FAILURE(copied_whole(file_, other));
  ASSERT_NO_FATAL_FAILURE(killed_in_a_big_transaction(other.parent_path(), "Q"));
  const auto other_shops = dbtest::read_bytes(vontrel::localdb::companion_path(other, "-journal"));
  auto other_reading = vontrel::localdb::rollback_journal_read(vontrel::localdb::companion_path(other, "-journal"));
  ASSERT_TRUE(other_reading && other_reading->mark);
  const auto record = vontrel::localdb::shop_file_record_read(file_);
  ASSERT_TRUE(record.open == true && record.journal_mark);
  ASSERT_NE(other_reading->mark->token, *record.journal_mark);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> journal;
    const char* bill;
    const char* why;
  };
  const std::vector<Case> cases{
      {"an older copy's journal", held_clean_up_journal(older), "D00001", "carries no mark"},
      {"another database's journal", dbtest::other_database_companion(root / "other.sqlite", false), "D00002",
       "carries no mark"},
      {"another shop's journal", other_shops, "D00003", "the mark of another shop's file"}};
  std::string aside_last;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = bills_digest(file_);
    const std::size_t logged = log().size();
    ASSERT_NO_FATAL_FAILURE(lay(c.journal));
    save({c.bill});
    EXPECT_EQ(bills_digest(file_, "'" + std::string(c.bill) + "'"), before);
    EXPECT_EQ(dbtest::query_text(file_, "PRAGMA integrity_check"), "ok");
    EXPECT_FALSE(journal_left());
    EXPECT_EQ(kept_copies(), std::vector<std::string>{});
    const auto aside = set_aside();
    EXPECT_EQ(aside.size(), 1u) << log();
    if (aside.size() != 1) continue;
    const fs::path kept = shop() / aside.front();
    EXPECT_EQ(dbtest::read_bytes(kept), c.journal);
    const std::string said = log().substr(logged);
    EXPECT_NE(said.find("is not the file's own"), std::string::npos) << said;
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
    EXPECT_NE(said.find("set aside as " + kept.native()), std::string::npos) << said;
    const auto noted = vontrel::localdb::shop_file_record_read(file_);
    EXPECT_EQ(noted.settled, "setAside");
    EXPECT_EQ(noted.settled_kept, kept.native());
    aside_last = aside.front();
    if (&c != &cases.back()) fs::remove(kept);
  }

  // The next backup, through the program's own command: every confirmed bill.
  fs::create_directory(root / "backups");
  const Json backed = step({{"then", "backup"}, {"folder", (root / "backups").native()}});
  ASSERT_EQ(backed["backup"]["ok"], true) << backed.dump();
  const auto archives = dbtest::names_starting(root / "backups", "Vontrel_Backup_");
  ASSERT_EQ(archives.size(), 1u);
  auto held = vontrel::localdb::backup_unzip_sqlite(dbtest::read_bytes(root / "backups" / archives.front()),
                                                    std::uint64_t{1} << 30);
  ASSERT_TRUE(held) << held.error().message;
  dbtest::write_file(root / "backed-up.sqlite", *held);
  EXPECT_EQ(dbtest::query_text(root / "backed-up.sqlite", "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(dbtest::query_text(root / "backed-up.sqlite", "SELECT count(*) FROM sl_cs"), std::to_string(confirmed_));
  EXPECT_EQ(bills_digest(root / "backed-up.sqlite"), bills_digest(file_));

  // Stopped, the file whole; started again, the page's opening of the shop
  // is told what was set aside, where, and why.
  ASSERT_NO_FATAL_FAILURE(stopped_whole());
  start_at_next_step();
  const Json told = step({{"then", "opened"}});
  ASSERT_EQ(told["opened"]["ok"], true) << told.dump();
  EXPECT_EQ(told["opened"]["value"]["companions"], "setAside") << told.dump();
  EXPECT_EQ(told["opened"]["value"]["companionsKept"], (shop() / aside_last).native()) << told.dump();
  EXPECT_NE(told["opened"]["value"]["companionsReason"], "") << told.dump();
  save({"F00001"});
  ASSERT_NO_FATAL_FAILURE(stopped_whole());
}

// The center agent's connection killed in a transaction past the page
// cache beside the running till (the driver opens the file through the
// guarded open as the agent does): its journal carries the mark of the
// opening the record holds, and the page's next save rolls it back in
// place, with no copy, nothing set aside and nothing said against it.
TEST_F(ShopJournalBeside, TheCenterAgentsJournalIsRolledBackAsTheShopsOwn) {
  ASSERT_NO_FATAL_FAILURE(opened_with_bills());
  const std::string before = bills_digest(file_);
  ASSERT_NO_FATAL_FAILURE(killed_in_a_big_transaction(shop(), "K"));
  confirmed_ += 5;
  const fs::path journal = vontrel::localdb::companion_path(file_, "-journal");
  ASSERT_GT(fs::file_size(journal), 64u * 1024);
  const auto record = vontrel::localdb::shop_file_record_read(file_);
  ASSERT_EQ(record.open, true);
  auto reading = vontrel::localdb::rollback_journal_read(journal);
  ASSERT_TRUE(reading && reading->mark && record.journal_mark);
  EXPECT_EQ(reading->mark->token, *record.journal_mark);
  const std::size_t logged = log().size();
  save({"E00001"});
  EXPECT_FALSE(journal_left());
  EXPECT_EQ(set_aside(), std::vector<std::string>{});
  EXPECT_EQ(kept_copies(), std::vector<std::string>{});
  EXPECT_EQ(log().substr(logged).find("is not the file's own"), std::string::npos) << log().substr(logged);
  const std::string agents = "'K-000001', 'K-000002', 'K-000003', 'K-000004', 'K-000005'";
  EXPECT_EQ(dbtest::query_text(
                file_, "SELECT count(*) FROM sl_cs WHERE docno IN (" + agents + ") AND description = 'confirmed'"),
            "5");
  EXPECT_EQ(bills_digest(file_, agents + ", 'E00001'"), before);
  EXPECT_EQ(dbtest::query_text(file_, "PRAGMA integrity_check"), "ok");
  save({"E00002"});
  ASSERT_NO_FATAL_FAILURE(stopped_whole());
}

// In WAL mode the till's connection writes its own log through its
// descriptor: another database's log renamed over "-wal" beside the running
// till is never read by it, and must never become the shop's own either:
// the record never takes its salts, and after a crash the next start
// applies nothing of it and keeps it whole.
TEST_F(ShopJournalBeside, InWalModeAStrangersLogLaidBesideTheRunningTillIsNeverTakenForItsOwn) {
  ASSERT_NO_FATAL_FAILURE(opened_with_bills());
  ASSERT_NO_FATAL_FAILURE(in_wal_mode());
  save({"C00006", "C00007", "C00008", "C00009", "C00010"});
  const auto foreign = dbtest::other_database_companion(root / "other.sqlite", true);
  dbtest::write_file(root / "foreign-wal", foreign);
  const auto foreign_salts = vontrel::localdb::wal_log_salts(root / "foreign-wal");
  ASSERT_TRUE(foreign_salts);
  ASSERT_NO_FATAL_FAILURE(lay(foreign, "-wal"));
  // Made after the rename, into the log the till has open, whose name now
  // leads to the stranger's: answered as committed, it outlives the kill.
  save({"D00001", "D00002"});
  EXPECT_NE(vontrel::localdb::shop_file_record_read(file_).log_salts, foreign_salts);

  ASSERT_NO_FATAL_FAILURE(killed());
  start_at_next_step();
  const Json told = step({{"then", "opened"}});
  ASSERT_EQ(told["opened"]["ok"], true) << told.dump();
  EXPECT_NE(told["opened"]["value"]["companions"], "applied") << told.dump() << log();
  EXPECT_EQ(dbtest::query_text(file_, "SELECT count(*) FROM sqlite_master WHERE name = 'other_stock'"), "0");
  EXPECT_EQ(dbtest::query_text(file_, "SELECT count(*) FROM sl_cs"), std::to_string(confirmed_));
  EXPECT_EQ(dbtest::query_text(file_, "PRAGMA integrity_check"), "ok");
  const auto aside = named(file_.filename().native() + "-foreign-wal-");
  ASSERT_EQ(aside.size(), 1u) << log();
  EXPECT_EQ(dbtest::read_bytes(shop() / aside.front()), foreign);
}

// In WAL mode SQLite never reads a "-journal" beside the file while a
// connection has it open: an older copy's journal laid beside the running
// till waits for the next start, which must judge it as the running till
// would have: set aside whole, nothing applied, no copy.
TEST_F(ShopJournalBeside, InWalModeAnOlderCopysJournalLaidBesideTheRunningTillIsNeverPlayed) {
  ASSERT_NO_FATAL_FAILURE(opened_with_bills());
  ASSERT_NO_FATAL_FAILURE(in_wal_mode());
  const fs::path older = root / "older" / file_.filename();
  ASSERT_NO_FATAL_FAILURE(copied_whole(file_, older));
  {
    auto db = vontrel::localdb::open_test_connection(older.native());
    ASSERT_TRUE(db);
    dbtest::run_sql(*db, "PRAGMA journal_mode=DELETE");
  }
  save({"C00006", "C00007", "C00008", "C00009", "C00010"});
  const auto journal = held_clean_up_journal(older);
  ASSERT_NO_FATAL_FAILURE(lay(journal));
  save({"D00001"});
  step({{"then", "end"}});
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  pid = -1;

  start_at_next_step();
  const Json told = step({{"then", "opened"}});
  ASSERT_EQ(told["opened"]["ok"], true) << told.dump();
  EXPECT_NE(told["opened"]["value"]["companions"], "applied") << told.dump() << log();
  save({"D00002"});
  EXPECT_EQ(kept_copies(), std::vector<std::string>{});
  const auto aside = set_aside();
  ASSERT_EQ(aside.size(), 1u) << log();
  EXPECT_EQ(dbtest::read_bytes(shop() / aside.front()), journal);
  ASSERT_NO_FATAL_FAILURE(stopped_whole());
}

}  // namespace
