// The rules the blank template's triggers keep, exercised on a copy of the
// stored template through the project's connection wrapper.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "localdb/test_connection.hpp"
#include "localdb/test_support.hpp"
#include "localdb/templates.hpp"

namespace vontrel::localdb {
namespace {

using dbtest::exec_error;
using dbtest::query_text;
using dbtest::TempFolder;

// Runs statements on a fresh copy of the blank database image and checks what its triggers refuse,
// change or add. SetUp writes the image into the test's own folder and opens it; the derived
// fixtures call it before adding rows of their own. Cases that must not affect each other run
// inside a savepoint, through run_cases or a loop written in the test, while loops without a
// savepoint build on the step before. A refusal is compared by its whole message, and an effect by
// the text query_text gives, where NULL reads "null" and an absent row "no row".
class Triggers : public ::testing::Test {
 protected:
  void SetUp() override {
    dbtest::write_file(folder_.path() / "db.sqlite", blank_database_image());
    auto opened = open_test_connection((folder_.path() / "db.sqlite").string());
    ASSERT_TRUE(opened) << opened.error().message;
    db_ = std::move(*opened);
    // The triggers are written for this; the wrapper sets it on every open.
    ASSERT_EQ(query_text(db_, "PRAGMA recursive_triggers"), "0");
  }
  // The assertion returns from this helper only, so a test goes on after a failed statement; the
  // failure is still recorded with its SQL.
  void run(const std::string& sql) {
    auto done = db_.exec(sql);
    ASSERT_TRUE(done) << sql << "\n-> " << done.error().message;
  }
  std::string get(const std::string& sql) { return query_text(db_, sql); }
  // Gives the stored text as it stands, so "[1]" and "1" are different answers here even where the
  // triggers treat them alike.
  std::string setting(const std::string& key) {
    return get("SELECT VALUE FROM setting_preference WHERE CODE = '" + key + "'");
  }

  // Declared before the connection so that it is destroyed after it: the database is closed before
  // its folder goes.
  TempFolder folder_;
  Connection db_;
};

// The fields only borrow their text. Many callers pass c_str() of a temporary string, which lives
// until the whole run_cases call has ended; moving such a list into a variable of its own first
// would leave the pointers dangling.
struct StatementCase {
  const char* name;
  const char* setup;
  const char* statement;
  const char* error;  // empty: the statement must succeed
};

// Runs each case inside a savepoint that is rolled back afterwards.
void run_cases(Connection& db, const std::vector<StatementCase>& cases) {
  for (const auto& c : cases) {
    ASSERT_TRUE(db.exec("SAVEPOINT test_case")) << c.name;
    // Not fatal on purpose: returning here would leave the savepoint open and the setup's rows in
    // place for whatever the test does next.
    if (auto set = db.exec(c.setup); !set) ADD_FAILURE() << c.name << " setup: " << set.error().message;
    // exec_error is empty on success, so one comparison covers both the cases that must pass and
    // those that must be refused with an exact message.
    EXPECT_EQ(exec_error(db, c.statement), c.error) << c.name;
    // ROLLBACK TO undoes the changes but keeps the savepoint, so RELEASE has to follow. This also
    // checks that a refusal leaves the surrounding transaction alive: had it ended the
    // transaction, the savepoint would be unknown here.
    ASSERT_TRUE(db.exec("ROLLBACK TO test_case; RELEASE test_case")) << c.name;
  }
}

// ---- open counter -----------------------------------------------------------

TEST_F(Triggers, OnlyOneCounterIsOpenAtATime) {
  // A NULL in closed counts as open, both on insert and on update. The last case updates the
  // counter that is already open, so the rule has to compare against other counters only;
  // otherwise no edit of an open counter that writes closed would get through.
  run_cases(db_, {
                     {"first open counter", "", "INSERT INTO cb_hd (id, closed) VALUES (1, 0)", ""},
                     {"second open by insert", "INSERT INTO cb_hd (id, closed) VALUES (1, 0)",
                      "INSERT INTO cb_hd (id, closed) VALUES (2, 0)", "There is already an open counter"},
                     {"second open with closed null", "INSERT INTO cb_hd (id, closed) VALUES (1, 0)",
                      "INSERT INTO cb_hd (id, closed) VALUES (2, NULL)", "There is already an open counter"},
                     {"closed counter beside an open one", "INSERT INTO cb_hd (id, closed) VALUES (1, 0)",
                      "INSERT INTO cb_hd (id, closed) VALUES (2, 1)", ""},
                     {"reopening by update", "INSERT INTO cb_hd (id, closed) VALUES (1, 1), (2, 0)",
                      "UPDATE cb_hd SET closed = 0 WHERE id = 1", "There is already an open counter"},
                     {"reopening to null by update", "INSERT INTO cb_hd (id, closed) VALUES (1, 1), (2, 0)",
                      "UPDATE cb_hd SET closed = NULL WHERE id = 1", "There is already an open counter"},
                     {"reopening when none is open", "INSERT INTO cb_hd (id, closed) VALUES (1, 1), (2, 1)",
                      "UPDATE cb_hd SET closed = 0 WHERE id = 1", ""},
                     {"touching the open counter itself", "INSERT INTO cb_hd (id, closed) VALUES (1, 1), (2, 0)",
                      "UPDATE cb_hd SET closed = 0, cashAmount = 5 WHERE id = 2", ""},
                 });
}

// A bill gets the open counter only when it is itself unclosed and names no counter: 0, NULL and a
// column left out all count as none. Counter 3 is then filled in, or 0 when every counter is
// closed. A closed bill keeps the 1 it was given, and so does an unclosed bill that names counter
// 1, though that counter is closed.
TEST_F(Triggers, ANewBillJoinsTheNewestOpenCounter) {
  struct Case {
    const char* counters;
    // The column list and values that follow "INSERT INTO sl_cs ".
    const char* bill;
    const char* counter;
  };
  const Case cases[] = {
      {"INSERT INTO cb_hd (id, closed) VALUES (1, 1), (3, 0)", "(usc_closed, usc_closeCb_hd_Id) VALUES (0, 0)", "3"},
      {"INSERT INTO cb_hd (id, closed) VALUES (1, 1), (3, 0)", "(docno) VALUES ('X')", "3"},
      {"INSERT INTO cb_hd (id, closed) VALUES (1, 1)", "(usc_closed, usc_closeCb_hd_Id) VALUES (0, NULL)", "0"},
      {"INSERT INTO cb_hd (id, closed) VALUES (1, 1), (3, 0)", "(usc_closed, usc_closeCb_hd_Id) VALUES (1, 1)", "1"},
      {"INSERT INTO cb_hd (id, closed) VALUES (1, 1), (3, 0)", "(usc_closed, usc_closeCb_hd_Id) VALUES (0, 1)", "1"},
  };
  for (const auto& c : cases) {
    // Each case needs empty tables: counter 1 is inserted again every time, and the SELECT below
    // names no bill because there is only one.
    run("SAVEPOINT c");
    run(c.counters);
    run(std::string("INSERT INTO sl_cs ") + c.bill);
    EXPECT_EQ(get("SELECT usc_closeCb_hd_Id FROM sl_cs"), c.counter) << c.bill;
    run("ROLLBACK TO c; RELEASE c");
  }
}

// ---- un-closing and re-closing ---------------------------------------------

class CounterUnclose : public Triggers {
 protected:
  void SetUp() override {
    Triggers::SetUp();
    // Counter 5 has been posted: it has a document number and both posted flags. Counter 6 has
    // neither, which decides whether un-closing asks for a new posting. Both are stored closed, as
    // two open ones would be refused.
    run("INSERT INTO cb_hd (id, docdate, closed, closedatetime, closingbalance, userIdClose, opendatetime, "
        "postDocNo, posted, usc_posted, postedOn, post_identity) VALUES "
        "(5, '2025-03-01', 1, '2025-03-01 22:00:00', 250, 'ANN', '2025-03-01 09:00:00', 'CC-0005', 1, 1, "
        "'2025-03-01 22:05:00', 'old-identity'), (6, '2025-02-28', 1, '2025-02-28 22:00:00', 0, 'ANN', '', '', 0, "
        "0, '', '')");
    // Bills 10 and 11 belong to counter 5. Bill 12 belongs to counter 6 and is the control that
    // must stay untouched when 5 is reopened or closed again.
    run("INSERT INTO sl_cs (dockey, docdate, docno, usc_closed, usc_closeCb_hd_Id, usc_userIdClose) VALUES "
        "(10, '2025-03-01', 'CS-10', 1, 5, 'ANN'), (11, '2025-03-01', 'CS-11', 1, 5, 'ANN'), "
        "(12, '2025-02-28', 'CS-12', 1, 6, 'ANN')");
  }
  // Inserting the log row is itself the request; triggers on that table check it and reopen the
  // counter. The text arguments are SQL literals with their own quotes. The default previous close
  // time matches counter 5, so a call for counter 6 has to pass that counter's own time.
  static std::string unclose(const char* authorized = "'BOSS'", const char* previous = "'2025-03-01 22:00:00'",
                             int counter = 5) {
    return "INSERT INTO counter_unclose_log (counterId, action, datetime, userId, userName, authorizedBy, "
           "authorizedName, previousCloseDateTime, postIdentity) VALUES (" +
           std::to_string(counter) + ", 'UNCLOSE_COUNTER', '2025-03-02 10:00:00', 'ANN', 'Ann', " + authorized +
           ", 'The Boss', " + previous + ", 'new-identity')";
  }
  // The same kind of request for closing counter 5 again, with BOSS as authorizer and a closing
  // balance of 300. With use_previous 1 the close time must equal the previous one, 2025-03-01
  // 22:00:00; with 0 a new time is accepted.
  static std::string reclose(const char* close_time, int use_previous) {
    return std::string("INSERT INTO counter_unclose_log (counterId, action, datetime, userId, userName, "
                       "authorizedBy, previousCloseDateTime, closeDateTime, closingBalance, usePrevious) VALUES "
                       "(5, 'RECLOSE_COUNTER', '2025-03-02 11:00:00', 'ANN', 'Ann', 'BOSS', '2025-03-01 22:00:00', ") +
           close_time + ", 300, " + std::to_string(use_previous) + ")";
  }
};

// A live lease blocks counter 5 when it names the counter, in the plain or the JSON form with a
// number or a text key, or when it names one of its bills, such as 11. Leases that expired a
// second ago, leases for counter 6 or its bill 12, and a JSON lease for a bill with key 5 do not
// block. Text that is not JSON must be passed over without raising an error.
TEST_F(CounterUnclose, IsRefusedWhileAPostingLeaseIsLive) {
  // SQLite works these out as Unix seconds when the row is inserted. The 600 seconds ahead leave
  // ample room for a slow run.
  const std::string live = "CAST(strftime('%s', 'now') AS INTEGER) + 600";
  const std::string expired = "CAST(strftime('%s', 'now') AS INTEGER) - 1";
  const std::string lease = "INSERT INTO roraru_posting_lease (selection, request_id, expires_at) VALUES ";
  const std::string busy = "Counter is being posted; wait for posting to finish";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {lease + "('close:5', 'r', " + live + ")", busy},
      {lease + "('bill:11', 'r', " + live + ")", busy},
      {lease + "('{\"kind\":\"close\",\"key\":5}', 'r', " + live + ")", busy},
      {lease + "('{\"kind\":\"close\",\"key\":\"5\"}', 'r', " + live + ")", busy},
      {lease + "('close:5', 'r', " + expired + ")", ""},
      {lease + "('bill:11', 'r', " + expired + ")", ""},
      {lease + "('close:6', 'r', " + live + ")", ""},
      {lease + "('bill:12', 'r', " + live + ")", ""},
      {lease + "('{\"kind\":\"bill\",\"key\":5}', 'r', " + live + ")", ""},
      {lease + "('{not json', 'r', " + live + ")", ""},
  };
  for (const auto& [setup, error] : cases) {
    // Without the savepoint the first live lease would stay and refuse the later cases that must
    // succeed.
    run("SAVEPOINT c");
    run(setup);
    EXPECT_EQ(exec_error(db_, unclose()), error) << setup;
    run("ROLLBACK TO c; RELEASE c");
  }
}

// The messages also show the order of the checks. Counter 99 comes with a wrong close time as
// well, yet the answer is that it was not found. Three spaces count as no authorization. With
// counter 5 set to NULL the answer is "Counter is not closed", not that another is open, so the
// open-counter check leaves out the counter being reopened. A close time one second off is enough
// for a refusal.
TEST_F(CounterUnclose, ChecksTheCounterAndItsCloseTime) {
  run_cases(db_, {
                     {"unknown counter", "", unclose("'BOSS'", "'x'", 99).c_str(), "Counter not found"},
                     {"blank authorization", "", unclose("'   '").c_str(), "Counter authorization is required"},
                     {"another counter is open", "INSERT INTO cb_hd (id, closed) VALUES (7, 0)", unclose().c_str(),
                      "There is already an open counter"},
                     {"counter not closed", "UPDATE cb_hd SET closed = NULL WHERE id = 5", unclose().c_str(),
                      "Counter is not closed"},
                     {"close time changed", "", unclose("'BOSS'", "'2025-03-01 21:59:59'").c_str(),
                      "Counter close time has changed"},
                     {"matching close time", "", unclose().c_str(), ""},
                 });
}

TEST_F(CounterUnclose, ReopensTheCounterAndItsBillsWithAnAuditRow) {
  run(unclose());
  // Joining with || gives NULL as soon as one part is NULL, so this also proves that the cleared
  // close time, closer and posting time are empty texts. The old close time moves to
  // previousclosedatetime, repost_required becomes 1 because the counter had been posted, and the
  // identity from the log row replaces the old one.
  EXPECT_EQ(get("SELECT previousclosedatetime || '|' || closedatetime || '|' || closed || '|' || userIdClose || '|' "
                "|| reclose_pending || '|' || unclosedatetime || '|' || repost_required || '|' || posted || '|' || "
                "usc_posted || '|' || postedOn || '|' || post_identity FROM cb_hd WHERE id = 5"),
            "2025-03-01 22:00:00||0||1|2025-03-02 10:00:00|1|0|0||new-identity");
  // Bills 10 and 11 lose their closed flag and closer; bill 12 of counter 6 keeps both.
  EXPECT_EQ(get("SELECT group_concat(dockey || ':' || usc_closed || ':' || usc_userIdClose) FROM sl_cs"),
            "10:0:,11:0:,12:1:ANN");
  // The request set neither a close time nor the use-previous flag, so the detail must show them
  // as an empty text and 0. The refNo is the counter's id.
  EXPECT_EQ(get("SELECT activityType || '|' || detail || '|' || refNo || '|' || userId || '|' || userName "
                "FROM log_audit"),
            "UNCLOSE_COUNTER|Counter unclosed by BOSS; previous close: 2025-03-01 22:00:00; close: ; use previous: "
            "0|5|ANN|Ann");
  // Compared as exact text: the order of the keys and the ids and flags being numbers, not
  // strings, are part of what is checked.
  EXPECT_EQ(get("SELECT extra FROM log_audit"),
            R"({"counterId":5,"authorizedBy":"BOSS","authorizedName":"The Boss",)"
            R"("previousCloseDateTime":"2025-03-01 22:00:00","closeDateTime":"","usePrevious":0})");
  // A counter without a posted document keeps its repost flag.
  run("UPDATE cb_hd SET closed = 1 WHERE id = 5");
  // Counter 5 had to be closed again first, or this request would be refused because another
  // counter is open. Counter 6 had no posted document, so its repost_required stays 0 where
  // counter 5 got 1, while the new identity is written either way.
  run(unclose("'BOSS'", "'2025-02-28 22:00:00'", 6));
  EXPECT_EQ(get("SELECT repost_required || '|' || post_identity FROM cb_hd WHERE id = 6"), "0|new-identity");
}

// The first group runs while counter 5 is still closed as set up, so there is nothing to close
// again. The second runs after it was reopened.
TEST_F(CounterUnclose, RecloseChecksTheReopenedCounter) {
  run_cases(db_, {
                     {"counter never reopened", "", reclose("'2025-03-02 12:00:00'", 0).c_str(),
                      "Reopened counter is not open"},
                 });
  // Outside any savepoint, so every case of the second group starts from the reopened counter and
  // is rolled back to it.
  run(unclose());
  const std::string live = "CAST(strftime('%s', 'now') AS INTEGER) + 600";
  // An empty close time and a previous time that differs (23:00 against 22:00, with use_previous
  // 1) get the same message. A new time passes with use_previous 0. The lease on bill 10 blocks
  // because that bill is in counter 5; its INSERT names no columns and so depends on their order
  // in the table.
  run_cases(
      db_,
      {
          {"empty close time", "", reclose("''", 0).c_str(), "Previous counter close time has changed"},
          {"previous close time differs", "", reclose("'2025-03-01 23:00:00'", 1).c_str(),
           "Previous counter close time has changed"},
          {"live lease on a bill", ("INSERT INTO roraru_posting_lease VALUES ('bill:10', 'r', " + live + ")").c_str(),
           reclose("'2025-03-02 12:00:00'", 0).c_str(), "Counter is being posted; wait for posting to finish"},
          {"new close time", "", reclose("'2025-03-02 12:00:00'", 0).c_str(), ""},
          {"previous close time", "", reclose("'2025-03-01 22:00:00'", 1).c_str(), ""},
      });
}

// Closing again collects two groups of bills: those that already carry counter 5, whatever their
// date, and loose ones whose date falls within the counter's range.
TEST_F(CounterUnclose, RecloseTakesTheBillsSoldWhileReopened) {
  run(unclose());
  // Sold while reopened: the bill joins the open counter by itself.
  run("INSERT INTO sl_cs (dockey, docdate, docno) VALUES (20, '2025-03-02', 'CS-20')");
  EXPECT_EQ(get("SELECT usc_closeCb_hd_Id FROM sl_cs WHERE dockey = 20"), "5");
  // Loose bills: in the counter's date range or outside it.
  run("INSERT INTO sl_cs (dockey, docdate, docno, usc_closed, usc_closeCb_hd_Id) VALUES "
      "(21, '2025-03-01', 'CS-21', 0, 5), (22, '2025-03-05', 'CS-22', 0, 5), (23, '2025-02-27', 'CS-23', 0, 5)");
  // Inserted with counter 0 they would be given the open counter at once, so they are stored under
  // 5 and cut loose afterwards.
  run("UPDATE sl_cs SET usc_closeCb_hd_Id = 0 WHERE dockey IN (21, 22, 23)");
  run(reclose("'2025-03-01 22:00:00'", 1));
  // Bill 21 is dated on the counter's day and is taken; 22 is four days later and 23 two days
  // earlier, so both stay at 0. Bill 20 is dated a day after the close time used, but is closed
  // because it already carried counter 5. The closer written is the authorizer BOSS, not the user
  // ANN, and bill 12 is unchanged.
  EXPECT_EQ(get("SELECT group_concat(dockey || ':' || usc_closeCb_hd_Id || ':' || usc_closed || ':' || "
                "usc_userIdClose) FROM sl_cs ORDER BY dockey"),
            "10:5:1:BOSS,11:5:1:BOSS,12:6:1:ANN,20:5:1:BOSS,21:5:1:BOSS,22:0:0:,23:0:0:");
  // The balance is the 300 from the request, no longer the 250 of the first close. The pending
  // flag is cleared, while posted stays 0 since un-closing reset it.
  EXPECT_EQ(get("SELECT closed || '|' || closedatetime || '|' || closingbalance || '|' || userIdClose || '|' || "
                "reclose_pending || '|' || posted FROM cb_hd WHERE id = 5"),
            "1|2025-03-01 22:00:00|300.0|BOSS|0|0");
  EXPECT_EQ(get("SELECT group_concat(activityType) FROM log_audit"), "UNCLOSE_COUNTER,RECLOSE_COUNTER");
  EXPECT_EQ(get("SELECT detail FROM log_audit WHERE activityType = 'RECLOSE_COUNTER'"),
            "Counter reclosed by BOSS; previous close: 2025-03-01 22:00:00; close: 2025-03-01 22:00:00; "
            "use previous: 1");
}

// A lease on a counter's close is accepted only while that counter exists and is closed. An expiry
// of 1 is long past and the refusals still come, so this check does not depend on the lease being
// live. A lease on a bill is accepted even though its counter is open.
TEST_F(CounterUnclose, ACloseLeaseNeedsAClosedCounter) {
  const char* insert = "INSERT INTO roraru_posting_lease (selection, request_id, expires_at) VALUES ";
  run_cases(db_, {
                     {"closed counter", "", (std::string(insert) + "('close:5', 'r', 1)").c_str(), ""},
                     {"reopened counter", unclose().c_str(), (std::string(insert) + "('close:5', 'r', 1)").c_str(),
                      "Counter is no longer closed"},
                     {"unknown counter", "", (std::string(insert) + "('close:77', 'r', 1)").c_str(),
                      "Counter is no longer closed"},
                     {"bill lease on a reopened counter", unclose().c_str(),
                      (std::string(insert) + "('bill:10', 'r', 1)").c_str(), ""},
                 });
}

// ---- queue numbers ----------------------------------------------------------

TEST_F(Triggers, QueueNumbersCountToNineThousandNineHundredNinetyNineAndWrap) {
  struct Case {
    const char* stored;
    const char* assigned;
    const char* next;
  };
  // Writing "@next" takes the stored number and moves the setting on by one, in four digits. So
  // "0041" is assigned and "0042" stored, and "9999" is assigned and "0001" stored. Brackets are
  // dropped: "[0042]" gives 0042. Values outside 1 to 9999 or not numeric, such as "0", "10000"
  // and "abc", start again at 0001.
  const Case cases[] = {
      {"0001", "0001", "0002"}, {"0041", "0041", "0042"},  {"9998", "9998", "9999"},   {"9999", "9999", "0001"},
      {"0", "0001", "0002"},    {"10000", "0001", "0002"}, {"[0042]", "0042", "0043"}, {"abc", "0001", "0002"},
  };
  run("INSERT INTO sl_cs (dockey, docno) VALUES (1, 'CS-1')");
  for (const auto& c : cases) {
    run(std::string("UPDATE setting_preference SET VALUE = '") + c.stored + "' WHERE CODE = 'g_queueNextNumber'");
    run("UPDATE sl_cs SET usc_queueNo = '@next' WHERE dockey = 1");
    EXPECT_EQ(get("SELECT usc_queueNo FROM sl_cs WHERE dockey = 1"), c.assigned) << c.stored;
    EXPECT_EQ(setting("g_queueNextNumber"), c.next) << c.stored;
  }
  // Other queue values are left as written.
  run("UPDATE sl_cs SET usc_queueNo = 'A12' WHERE dockey = 1");
  EXPECT_EQ(get("SELECT usc_queueNo FROM sl_cs WHERE dockey = 1"), "A12");
  // Still the 0002 left by the "abc" case: an ordinary queue value must not use up a number.
  EXPECT_EQ(setting("g_queueNextNumber"), "0002");
}

// ---- settings kept consistent ----------------------------------------------

TEST_F(Triggers, BlockingSalesOverStockShowsStockOnScan) {
  // A bracketed value counts as on. While blocking is on, showing the stock is forced to 1 and an
  // attempt to set it to 0 is put back; only after blocking is switched off does the 0 stay.
  run("UPDATE setting_preference SET VALUE = '[1]' WHERE CODE = 'g_blockSalesOverQoh'");
  EXPECT_EQ(setting("g_showQohOnScan"), "1");
  run("UPDATE setting_preference SET VALUE = '0' WHERE CODE = 'g_showQohOnScan'");
  EXPECT_EQ(setting("g_showQohOnScan"), "1");
  run("UPDATE setting_preference SET VALUE = '0' WHERE CODE = 'g_blockSalesOverQoh'");
  run("UPDATE setting_preference SET VALUE = '0' WHERE CODE = 'g_showQohOnScan'");
  EXPECT_EQ(setting("g_showQohOnScan"), "0");
}

TEST_F(Triggers, StandAloneModeTurnsSyncAndDirectReadOff) {
  struct Case {
    const char* statement;
    const char* sync;
    const char* direct_read;
  };
  // These steps run in order without a rollback. At first direct read is the opposite of sync. The
  // value 7, bracketed here, sets sync to 2 and direct read to 0, and sync cannot be set to 1
  // while it lasts. Leaving the mode keeps sync at 2 but brings direct read back to 1. Last, a
  // bracketed 1 counts as sync on and is stored as written.
  const Case cases[] = {
      {"UPDATE setting_preference SET VALUE = '1' WHERE CODE = 'g_useSync'", "1", "0"},
      {"UPDATE setting_preference SET VALUE = '0' WHERE CODE = 'g_useSync'", "0", "1"},
      {"UPDATE setting_preference SET VALUE = '[7]' WHERE CODE = 'g_ardenoaccDatabaseIn'", "2", "0"},
      {"UPDATE setting_preference SET VALUE = '1' WHERE CODE = 'g_useSync'", "2", "0"},
      {"UPDATE setting_preference SET VALUE = '1' WHERE CODE = 'g_ardenoaccDatabaseIn'", "2", "1"},
      {"UPDATE setting_preference SET VALUE = '[1]' WHERE CODE = 'g_useSync'", "[1]", "0"},
  };
  for (const auto& c : cases) {
    run(c.statement);
    EXPECT_EQ(setting("g_useSync"), c.sync) << c.statement;
    EXPECT_EQ(setting("g_useDirectRead"), c.direct_read) << c.statement;
  }
}

// ---- stand-alone inventory --------------------------------------------------

class StandAloneInventory : public Triggers {
 protected:
  void SetUp() override {
    Triggers::SetUp();
    // The four items differ in one respect each: COFFEE is stock controlled, MILK has NULL there,
    // which counts as controlled, BAG has control off, and TEA is controlled with no stock.
    run("INSERT INTO st_item (code, description, qoh, stockcontrol) VALUES ('COFFEE', 'Coffee', 10, 1), "
        "('MILK', 'Milk', 100, NULL), ('BAG', 'Bag', 5, 0), ('TEA', 'Tea', 0, 1)");
    run("INSERT INTO st_item_uom (code, uom, rate) VALUES ('MILK', 'BTL', 1), ('MILK', 'CTN', 12)");
    // Two bills from before the mode: one sold, one cancelled.
    run("INSERT INTO sl_cs (dockey, docdate, docno, cancelled) VALUES (1, '2025-01-01', 'CS-1', 0), "
        "(2, '2025-01-01', 'CS-2', 1)");
    // The second line writes the code in small letters; its stock row is expected under COFFEE,
    // the item's own spelling.
    run("INSERT INTO sl_csdtl (dtlkey, dockey, itemcode, qty, uom) VALUES (1, 1, 'COFFEE', 2, ''), "
        "(2, 2, 'coffee', 3, '')");
  }
  void turn_on() { run("UPDATE setting_preference SET VALUE = '7' WHERE CODE = 'g_ardenoaccDatabaseIn'"); }
  // Stock is a real number, so it reads "10.0" and not "10".
  std::string qoh(const char* code) { return get(std::string("SELECT qoh FROM st_item WHERE code = '") + code + "'"); }
  // The inner query sorts the rows first, so the joined text does not depend on the order they
  // were written in. Each row reads type, bill, line, item, quantity and cancelled flag.
  std::string rows() {
    return get("SELECT group_concat(doctype || ':' || dockey || ':' || dtlkey || ':' || itemcode || ':' || qty || ':' "
               "|| cancelled, ' ') FROM (SELECT * FROM st_tr ORDER BY doctype, dockey, dtlkey)");
  }
};

// Selling 4 COFFEE with the mode off must leave the stock at 10 and write neither stock rows nor
// the state row.
TEST_F(StandAloneInventory, StaysIdleWhileTheModeIsOff) {
  run("INSERT INTO sl_cs (dockey, docdate, docno) VALUES (3, '2025-01-02', 'CS-3')");
  run("INSERT INTO sl_csdtl (dtlkey, dockey, itemcode, qty) VALUES (3, 3, 'COFFEE', 4)");
  EXPECT_EQ(qoh("COFFEE"), "10.0");
  EXPECT_EQ(get("SELECT count(*) FROM st_tr"), "0");
  EXPECT_EQ(get("SELECT count(*) FROM stand_alone_inventory_state"), "0");
}

TEST_F(StandAloneInventory, TakesOpeningStockOnceWithoutCountingOldBillsTwice) {
  turn_on();
  // The 10 in stock already reflects the 2 sold on bill 1. Its CS row takes 2 off again, so a BASE
  // row adds 2 back: 10 + 2 - 2 = 10. The cancelled bill's -3 does not count and needs no BASE
  // row. TEA gets no opening row because its stock is 0, while BAG gets one in spite of its
  // control being off.
  EXPECT_EQ(rows(), "BASE:1:1:COFFEE:2.0:0 CS:1:1:COFFEE:-2.0:0 CS:2:2:COFFEE:-3.0:1 OPEN:0:1:COFFEE:10.0:0 "
                    "OPEN:0:2:MILK:100.0:0 OPEN:0:3:BAG:5.0:0");
  EXPECT_EQ(get("SELECT location || '|' || docdate || '|' || docno || '|' || description FROM st_tr "
                "WHERE doctype = 'OPEN' AND dtlkey = 1"),
            "----|0001-01-01|OPENING|Opening local inventory");
  EXPECT_EQ(get("SELECT description FROM st_tr WHERE doctype = 'BASE'"), "Existing bill opening offset");
  EXPECT_EQ(qoh("COFFEE"), "10.0");
  EXPECT_EQ(qoh("MILK"), "100.0");
  EXPECT_EQ(get("SELECT count(*) FROM stand_alone_inventory_state"), "1");

  // Off and on again: the opening stock is not taken a second time.
  run("UPDATE setting_preference SET VALUE = '1' WHERE CODE = 'g_ardenoaccDatabaseIn'");
  // TEA had no opening row, so with 50 in stock a second opening would show up as a fourth OPEN
  // row.
  run("UPDATE st_item SET qoh = 50 WHERE code = 'TEA'");
  turn_on();
  EXPECT_EQ(get("SELECT count(*) FROM st_tr WHERE doctype = 'OPEN'"), "3");
  EXPECT_EQ(get("SELECT count(*) FROM st_tr WHERE itemcode = 'TEA'"), "0");
}

TEST_F(StandAloneInventory, SalesMoveStockAtOnce) {
  turn_on();
  struct Case {
    const char* statement;
    const char* coffee;
    const char* milk;
  };
  // Each step starts from the stock the last one left. Selling 4 at rate 1 takes COFFEE from 10 to
  // 6, and one CTN of MILK takes 12, from 100 to 88. An sqty of 5 then replaces the 4, so COFFEE
  // is 10 - 5 = 5. Cancelling the bill or making it a sales order gives back both items, and
  // undoing that takes them again.
  const Case cases[] = {
      {"INSERT INTO sl_cs (dockey, docdate, docno) VALUES (3, '2025-01-02', 'CS-3')", "10.0", "100.0"},
      // qty times the line's rate
      {"INSERT INTO sl_csdtl (dtlkey, dockey, itemcode, qty, rate) VALUES (3, 3, 'COFFEE', 4, 1)", "6.0", "100.0"},
      // the item's unit rate, matched ignoring case
      {"INSERT INTO sl_csdtl (dtlkey, dockey, itemcode, qty, uom) VALUES (4, 3, 'milk', 1, 'ctn')", "6.0", "88.0"},
      // sqty wins
      {"UPDATE sl_csdtl SET sqty = 5 WHERE dtlkey = 3", "5.0", "88.0"},
      // the bill is cancelled, then restored
      {"UPDATE sl_cs SET cancelled = 1 WHERE dockey = 3", "10.0", "100.0"},
      {"UPDATE sl_cs SET cancelled = 0 WHERE dockey = 3", "5.0", "88.0"},
      // a sales order does not take stock
      {"UPDATE sl_cs SET usc_isSalesOrder = 1 WHERE dockey = 3", "10.0", "100.0"},
      {"UPDATE sl_cs SET usc_isSalesOrder = 0 WHERE dockey = 3", "5.0", "88.0"},
      // the line moves to an item without stock control: its stock row goes
      {"UPDATE sl_csdtl SET itemcode = 'BAG' WHERE dtlkey = 3", "10.0", "88.0"},
      {"DELETE FROM sl_csdtl WHERE dtlkey = 4", "10.0", "100.0"},
  };
  for (const auto& c : cases) {
    run(c.statement);
    EXPECT_EQ(qoh("COFFEE"), c.coffee) << c.statement;
    EXPECT_EQ(qoh("MILK"), c.milk) << c.statement;
  }
  EXPECT_EQ(get("SELECT count(*) FROM st_tr WHERE dockey = 3"), "0");
  EXPECT_EQ(qoh("BAG"), "5.0");
}

TEST_F(StandAloneInventory, StockRowsFollowTheBill) {
  turn_on();
  run("UPDATE setting_preference SET VALUE = '[MAIN]' WHERE CODE = 'g_location'");
  run("INSERT INTO sl_csdtl (dtlkey, dockey, itemcode, qty, location, batch, uom, usc_refcost, description, project) "
      "VALUES (7, 9, 'COFFEE', 1, '', 'B1', 'PKT', 2.5, 'Coffee', 'P1'), (8, 9, 'COFFEE', 1, 'SHOP', NULL, NULL, NULL, "
      "NULL, NULL)");
  // The line came before its bill: the bill fills in its date and number.
  run("INSERT INTO sl_cs (dockey, docdate, docno) VALUES (9, '2025-01-03', 'CS-9')");
  EXPECT_EQ(get("SELECT group_concat(location || '|' || batch || '|' || docdate || '|' || docno || '|' || uom || '|' "
                "|| unitcost || '|' || description || '|' || project, ' ') FROM st_tr WHERE dockey = 9"),
            "MAIN|B1|2025-01-03|CS-9|PKT|2.5|Coffee|P1 SHOP||2025-01-03|CS-9||0.0||");
  run("UPDATE sl_cs SET docno = 'CS-9A', docdate = '2025-01-04' WHERE dockey = 9");
  // DISTINCT gives a single value only when both stock rows follow the bill's new number and date.
  EXPECT_EQ(get("SELECT group_concat(DISTINCT docno || '@' || docdate) FROM st_tr WHERE dockey = 9"),
            "CS-9A@2025-01-04");
  EXPECT_EQ(qoh("COFFEE"), "8.0");
  // Deleting the bill keeps its stock rows but marks them cancelled, which returns the two COFFEE:
  // 8 back to 10.
  run("DELETE FROM sl_cs WHERE dockey = 9");
  EXPECT_EQ(get("SELECT group_concat(DISTINCT cancelled) FROM st_tr WHERE dockey = 9"), "1");
  EXPECT_EQ(qoh("COFFEE"), "10.0");
}

TEST_F(StandAloneInventory, ItemStockIsAlwaysTheSumOfItsRows) {
  turn_on();
  // A quantity written straight to the item is replaced by the sum of its rows. In the same way
  // the new SUGAR item starts at 0, not 20, as it has no rows yet.
  run("UPDATE st_item SET qoh = 99 WHERE code = 'COFFEE'");
  EXPECT_EQ(qoh("COFFEE"), "10.0");
  run("INSERT INTO st_item (code, qoh, stockcontrol) VALUES ('SUGAR', 20, 1)");
  EXPECT_EQ(qoh("SUGAR"), "0.0");
  run("INSERT INTO st_tr (doctype, dockey, dtlkey, itemcode, qty) VALUES ('AJ', 1, 1, 'sugar', 7)");
  EXPECT_EQ(qoh("SUGAR"), "7.0");
  // Moving a row has to recompute both items, the one it left and the one it joined: SUGAR falls
  // from 7 to 0 and COFFEE rises from 10 to 17.
  run("UPDATE st_tr SET itemcode = 'COFFEE' WHERE doctype = 'AJ'");
  EXPECT_EQ(qoh("SUGAR"), "0.0");
  EXPECT_EQ(qoh("COFFEE"), "17.0");
  run("DELETE FROM st_tr WHERE doctype = 'AJ'");
  EXPECT_EQ(qoh("COFFEE"), "10.0");
}

// ---- members ----------------------------------------------------------------

TEST_F(Triggers, ABirthdayDiscountIsGivenOncePerYear) {
  // Bill 2 writes the customer with spaces and in small letters and must still match M001. Bill 3
  // is the same customer a year later. Bill 5 is cancelled, so the discount it carries must not
  // count against bill 6.
  run("INSERT INTO sl_cs (dockey, code, docdate, cancelled) VALUES (1, 'M001', '2025-03-01', 0), "
      "(2, ' m001 ', '2025-11-20', 0), (3, 'M001', '2026-01-05', 0), (4, 'M002', '2025-11-20', 0), "
      "(5, 'M003', '2025-02-01', 1), (6, 'M003', '2025-06-01', 0)");
  run("INSERT INTO sl_csdtl (dockey, itemcode, amount, description) VALUES "
      "(1, '-D', -10, 'Birthday Discount 10%'), (5, '-D', -10, 'Birthday Month Discount 10%')");
  const char* used = "Birthday discount already used this year";
  // The year is the bill's docdate year, and both birthday wordings count as one discount. A
  // further line on bill 1 passes, so the rule looks only at other bills. A positive amount or
  // another description is not treated as a birthday discount at all.
  run_cases(
      db_,
      {
          {"same customer, same year, another day", "",
           "INSERT INTO sl_csdtl (dockey, itemcode, amount, description) VALUES (2, '-D', -5, 'Birthday Discount x')",
           used},
          {"month discount counts alike", "",
           "INSERT INTO sl_csdtl (dockey, itemcode, amount, description) VALUES (2, '-D', -5, 'Birthday Month Discount x')",
           used},
          {"next year", "",
           "INSERT INTO sl_csdtl (dockey, itemcode, amount, description) VALUES (3, '-D', -5, 'Birthday Discount x')",
           ""},
          {"another customer", "",
           "INSERT INTO sl_csdtl (dockey, itemcode, amount, description) VALUES (4, '-D', -5, 'Birthday Discount x')",
           ""},
          {"the earlier bill was cancelled", "",
           "INSERT INTO sl_csdtl (dockey, itemcode, amount, description) VALUES (6, '-D', -5, 'Birthday Discount x')",
           ""},
          {"an ordinary discount", "",
           "INSERT INTO sl_csdtl (dockey, itemcode, amount, description) VALUES (2, '-D', -5, 'Member Discount')", ""},
          {"not a discount amount", "",
           "INSERT INTO sl_csdtl (dockey, itemcode, amount, description) VALUES (2, '-D', 5, 'Birthday Discount x')",
           ""},
          {"a second line on the same bill", "",
           "INSERT INTO sl_csdtl (dockey, itemcode, amount, description) VALUES (1, '-D', -5, 'Birthday Discount y')",
           ""},
      });
}

TEST_F(Triggers, DeletingABillLineDeletesItsPromoters) {
  run("INSERT INTO sl_csdtl (dtlkey, dockey, itemcode) VALUES (1, 1, 'A'), (2, 1, 'B')");
  run("INSERT INTO sl_csdtl_promoter (dtlkey, seq, salesby) VALUES (1, 1, 'ANN'), (1, 2, 'BEN'), (2, 1, 'ANN')");
  run("DELETE FROM sl_csdtl WHERE dtlkey = 1");
  EXPECT_EQ(get("SELECT group_concat(dtlkey || salesby) FROM sl_csdtl_promoter"), "2ANN");
}

// ---- quotations -------------------------------------------------------------

TEST_F(Triggers, ANewQuotationStartsAsDraft) {
  // The first payload carries its creation time and cashier, the second lacks both and the third
  // is not JSON. All three inserts must succeed.
  run("INSERT INTO sl_qt (dockey, docno, docdate, payload, details) VALUES (1, 'QT-1', '2025-01-01', "
      "'{\"quotationCreatedAt\":\"2025-01-01T08:00:00.000Z\",\"quotationCreatedCashier\":\"ANN\"}', '[]'), "
      "(2, 'QT-2', '2025-01-01', '{}', '[]'), (3, 'QT-3', '2025-01-01', 'not json', '[]')");
  EXPECT_EQ(get("SELECT status || '|' || event_time || '|' || cashier FROM sl_qt_status_log WHERE quotation_key = 1"),
            "Draft|2025-01-01T08:00:00.000Z|ANN");
  for (const char* key : {"2", "3"}) {
    // The time is filled in at insert and cannot be known beforehand, so only its shape is
    // matched, down to milliseconds and the Z. An empty cashier in front gives "|1".
    EXPECT_EQ(get(std::string("SELECT cashier || '|' || (event_time GLOB "
                              "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9]"
                              "[0-9]Z') FROM sl_qt_status_log WHERE quotation_key = ") +
                  key),
              "|1")
        << key;
  }
}

TEST_F(Triggers, AQuotationSavesItsNextNumber) {
  const char* invalid = "Quotation next number is invalid";
  auto insert = [](const std::string& numbering) {
    return "INSERT INTO sl_qt (docno, docdate, payload, details) VALUES ('QT-9', '2025-01-01', "
           "'{\"quotationNumbering\":" +
           numbering + "}', '[]')";
  };
  // The number in the payload is stored as it is, without adding one. It must be a JSON whole
  // number from 1 to 9007199254740991; 0, one above the limit, a number in quotes, a fraction and
  // an absent number are refused.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {R"({"key":"QT","number":15})", "", "15"},
      {R"({"key":"QT","number":9007199254740991})", "", "9007199254740991"},
      {R"({"key":"QT","number":0})", invalid, "no row"},
      {R"({"key":"QT","number":9007199254740992})", invalid, "no row"},
      {R"({"key":"QT","number":"15"})", invalid, "no row"},
      {R"({"key":"QT","number":1.5})", invalid, "no row"},
      {R"({"key":"QT"})", invalid, "no row"},
  };
  for (const auto& [numbering, error, stored] : cases) {
    run("SAVEPOINT c");
    EXPECT_EQ(exec_error(db_, insert(numbering)), error) << numbering;
    EXPECT_EQ(get("SELECT nextno FROM numbering WHERE typeno = 'QT'"), stored) << numbering;
    // A refused number must also undo the insert of the quotation itself.
    if (!error.empty()) {
      EXPECT_EQ(get("SELECT count(*) FROM sl_qt"), "0") << numbering;
    }
    run("ROLLBACK TO c; RELEASE c");
  }
  // Not an object: nothing to save.
  run(insert("\"QT\""));
  EXPECT_EQ(get("SELECT count(*) FROM numbering"), "0");
}

TEST_F(Triggers, APostingOrPostedQuotationIsFrozen) {
  run("INSERT INTO sl_qt (dockey, docno, docdate, payload, details) VALUES (1, 'QT-1', '2025-01-01', '{}', '[]')");
  const char* frozen = "Quotation is posting or already Posted. Editing is disabled.";
  const char* update = "UPDATE sl_qt SET description = 'changed' WHERE dockey = 1";
  // The log rows go first because a quotation that has any cannot be deleted. That way the refusal
  // seen is the one for posting.
  const char* remove = "DELETE FROM sl_qt_status_log; DELETE FROM sl_qt WHERE dockey = 1";
  const std::string post = "INSERT INTO sl_qt_post (dockey, source_token, posting, started_at, posted_at) VALUES ";
  const std::string now = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";
  // A posting begun 11 minutes ago no longer freezes the quotation, while one begun now does, so a
  // posting that never finished does not lock it for good.
  const std::string long_ago = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-11 minutes')";
  const std::string allow = "UPDATE setting_preference SET VALUE = '1' WHERE CODE = 'g_quotationAllowEditPosted'";
  // Either a recent posting or a posted date freezes both edits and deletion. The setting that
  // allows editing lifts only the posted date: in the last case a posting is still running, so the
  // update stays refused.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"", update, ""},
      {post + "(1, 't', 1, " + now + ", '')", update, frozen},
      {post + "(1, 't', 1, " + now + ", '')", remove, frozen},
      {post + "(1, 't', 1, " + long_ago + ", '')", update, ""},
      {post + "(1, 't', 0, '', '2025-01-02')", update, frozen},
      {post + "(1, 't', 0, '', '2025-01-02')", remove, frozen},
      {post + "(1, 't', 0, '', '2025-01-02'); " + allow, update, ""},
      {post + "(1, 't', 1, " + now + ", '2025-01-02'); " + allow, update, frozen},
  };
  for (const auto& [setup, statement, error] : cases) {
    run("SAVEPOINT c");
    if (!setup.empty()) run(setup);
    EXPECT_EQ(exec_error(db_, statement), error) << setup << " / " << statement;
    run("ROLLBACK TO c; RELEASE c");
  }
}

// The insert itself writes the Draft log row, so even a new quotation is held until its log is
// cleared. Deleting it then removes its posting row too.
TEST_F(Triggers, AQuotationWithStatusLogsCannotBeDeleted) {
  run("INSERT INTO sl_qt (dockey, docno, docdate, payload, details) VALUES (1, 'QT-1', '2025-01-01', '{}', '[]')");
  run("INSERT INTO sl_qt_post (dockey, source_token) VALUES (1, 'token-1')");
  EXPECT_EQ(exec_error(db_, "DELETE FROM sl_qt WHERE dockey = 1"), "Cannot delete a quotation with status logs");
  run("DELETE FROM sl_qt_status_log WHERE quotation_key = 1");
  run("DELETE FROM sl_qt WHERE dockey = 1");
  EXPECT_EQ(get("SELECT count(*) FROM sl_qt_post"), "0");
}

// ---- welcome pages and rights ----------------------------------------------

TEST_F(Triggers, TheDefaultWelcomePageStays) {
  run("INSERT INTO pos_me_welcome (id, name, is_default) VALUES (2, 'Promotion', 0)");
  // Page 1 comes with the template as the default. Its contents may change, but neither the page
  // nor its default flag may go. Page 2 shows that other pages can be deleted.
  run_cases(db_,
            {
                {"delete default", "", "DELETE FROM pos_me_welcome WHERE id = 1", "Default Page cannot be removed"},
                {"clear default flag", "", "UPDATE pos_me_welcome SET is_default = 0 WHERE id = 1",
                 "Default Page must remain the default"},
                {"edit default page", "",
                 "UPDATE pos_me_welcome SET rotate_seconds = 9, media_path = '/a.png' WHERE id = 1", ""},
                {"delete another page", "", "DELETE FROM pos_me_welcome WHERE id = 2", ""},
            });
}

// Users 10 and 11 are in the CASHIER group and user 12 is in none. Users 11 and 12 have no uuid,
// so their rights are kept under their id as text.
TEST_F(Triggers, AGroupedUserGetsOnlyTheGroupsRights) {
  run("INSERT INTO users (id, userId, name, useruuid, userRightGroup) VALUES "
      "(10, 'G1', 'Grouped', 'uuid-g1', (SELECT groupuuid FROM user_right_group_list WHERE name = 'CASHIER')), "
      "(11, 'G2', 'Grouped without key', '', (SELECT groupuuid FROM user_right_group_list WHERE name = 'CASHIER')), "
      "(12, 'P1', 'Personal', '', '')");
  struct Case {
    const char* key;
    const char* inserted;
  };
  const Case cases[] = {{"uuid-g1", "0"}, {"11", "0"}, {"12", "1"}, {"nobody", "1"}};
  for (const auto& c : cases) {
    // For a grouped user the insert succeeds but leaves no row, so a caller gets no error; hence
    // the count below. A key that belongs to no user is stored like a personal right.
    run(std::string("INSERT INTO user_right (useruuid, code, value) VALUES ('") + c.key + "', 'voidBill', '1')");
    EXPECT_EQ(get(std::string("SELECT count(*) FROM user_right WHERE useruuid = '") + c.key + "'"), c.inserted)
        << c.key;
  }
  // The expected count is read from the table, so adding a right there needs no change here. The
  // two codes left out must never appear among a grouped user's effective rights, which is checked
  // separately below.
  const std::string group_rows =
      "SELECT count(*) FROM user_Right_Group WHERE lower(code) NOT IN ('iscashier', 'ispromoter')";
  EXPECT_EQ(get("SELECT count(*) FROM effective_user_right WHERE useruuid = 'uuid-g1'"), get(group_rows));
  EXPECT_EQ(get("SELECT count(*) FROM effective_user_right WHERE useruuid = '11'"), get(group_rows));
  EXPECT_EQ(get("SELECT count(*) FROM effective_user_right WHERE useruuid = 'uuid-g1' AND "
                "lower(code) IN ('iscashier', 'ispromoter')"),
            "0");
  // A user without a group gets just the right stored above and nothing from the group table.
  EXPECT_EQ(get("SELECT group_concat(code || '=' || value) FROM effective_user_right WHERE useruuid = '12'"),
            "voidBill=1");
  // Unlike the group counts this is a fixed figure, so it has to change along with the number of
  // effective rights the template gives ADMIN.
  EXPECT_EQ(get("SELECT count(*) FROM effective_user_right WHERE useruuid = (SELECT useruuid FROM users "
                "WHERE userId = 'ADMIN')"),
            "77");
}

}  // namespace
}  // namespace vontrel::localdb
