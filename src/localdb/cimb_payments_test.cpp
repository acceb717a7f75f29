// Recording CIMB approvals on a real database file made from the blank
// template: the match rules, all-or-nothing, and one winner when two
// threads or two processes record the same approval at once.
#include "localdb/cimb_payments.hpp"
#include "localdb/test_connection.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/test_support.hpp"
#include "localdb/command_bindings.hpp"
#include "localdb/templates.hpp"
#include "localdb/test_support.hpp"

namespace vontrel::localdb {
namespace {

using commands::InvokeReply;
using records::ReceiptPayment;

// These tests seed terminal log rows through a separate connection, record payments through the
// code under test, then read both tables back as one compact string. The helper defaults agree
// with each other: a log row and a payment built from the same id match on bill D-1, 1250 cents
// and terminal CIMB, so each refusal case needs to change just one value. Most tests call the
// recording function directly with a LocalDb, while the last goes through the command dispatcher
// to cover argument parsing and replies. The race tests check the outcome without assuming which
// side wins.
const std::string log_row_sql =
    "INSERT INTO cimb_terminal_log (id, repliedAt, startedAt, terminalName, amountCents, commPort, cashier, docNo, "
    "resultStatus, statusCode, statusMessage, refNo, response, savedDocNo) VALUES ";

// The value order must follow the column list above, where the reply time comes before the start
// time. The saved argument goes in as raw SQL, so an unclaimed row passes NULL and a claimed one
// brings its own quotes, as in 'CS-9'. The doubled braces come out of the formatter as {}, an
// empty JSON object for the response column.
std::string log_row(const std::string& id, const std::string& status = "00", const std::string& ref_no = "",
                    const std::string& doc_no = "D-1", long long amount = 1250, const std::string& terminal = "CIMB",
                    const char* saved = "NULL") {
  return fmt::format("('{}', 't1', 't0', '{}', {}, 4, 'ali', '{}', 'done', '{}', 'msg', '{}', '{{}}', {})", id,
                     terminal, amount, doc_no, status, ref_no, saved);
}

// The fields are filled by position: request id, draft bill, cents, payment id, payment name,
// type, account code, account name. The type is what gets compared with the log row's terminal
// name.
ReceiptPayment payment(const std::string& id, long long amount = 1250, const std::string& type = "CIMB",
                       const std::string& draft = "D-1") {
  return ReceiptPayment{id, draft, amount, "7", "Visa", type, "310-000", "Card Clearing"};
}

class CimbPayments : public dbtest::LocalDbTest {
 protected:
  // Each test gets a freshly written database, so the expected counts and strings are absolute and
  // need no baseline.
  void SetUp() override {
    dbtest::LocalDbTest::SetUp();
    dbtest::write_file(main_path(), blank_database_image());
  }
  // Takes one or more rows joined by commas. The connection is local to the helper and closes on
  // return, before the test starts recording.
  void log(const std::string& rows) {
    auto db = open_test_connection(main_path().native());
    ASSERT_TRUE(db);
    ASSERT_EQ(dbtest::exec_error(*db, log_row_sql + rows + ";"), "");
  }
  std::string query(const std::string& sql) { return dbtest::query_text(main_path(), sql); }
  // An empty table gives a NULL from group_concat, turned here into an empty string, so comparing
  // with "" proves nothing was inserted. The typeof prefix shows the stored type as well: the
  // payment id handed over as the text 7 must read back as integer:7.
  std::string payments_written() {
    return query(
        "SELECT COALESCE(group_concat(docNo || '|' || amount || '|' || tender || '|' || sl_cs_dockey || '|' || "
        "typeof(payment_id) || ':' || payment_id || '|' || payment_name || '|' || account_code || '|' || "
        "account_name || '|' || payment_type || '|' || usc_transid, ';'), '') FROM payment_received");
  }
  // Gives id=bill pairs with a dash for an unclaimed row. The inner ORDER BY keeps the string
  // independent of the order in which rows were logged or claimed.
  std::string claims() {
    return query("SELECT COALESCE(group_concat(id || '=' || COALESCE(savedDocNo, '-'), ','), '') FROM "
                 "(SELECT * FROM cimb_terminal_log ORDER BY id)");
  }
};

TEST_F(CimbPayments, RecordsEachApprovalWithItsReference) {
  log(log_row("R1", "00", "RRN1") + "," + log_row("R2", "00", "", "D-1", 800));
  // The padded lower-case type must still match terminal CIMB, yet it is stored exactly as given.
  // R2 has an empty reference, so its own id is expected in usc_transid, whereas R1 carries RRN1.
  auto done = record_cimb_payments(local_db_, "CS-100", 42, {payment("R1", 1250, " cimb "), payment("R2", 800)});
  ASSERT_TRUE(done) << done.error().message;
  // Cents become currency units: 1250 is stored as 12.5 and 800 as 8.0, with tender 0.0.
  EXPECT_EQ(payments_written(), "CS-100|12.5|0.0|42|integer:7|Visa|310-000|Card Clearing| cimb |RRN1;"
                                "CS-100|8.0|0.0|42|integer:7|Visa|310-000|Card Clearing|CIMB|R2");
  EXPECT_EQ(claims(), "R1=CS-100,R2=CS-100");
  // Again for the same bill: the approval is used.
  auto again = record_cimb_payments(local_db_, "CS-100", 42, {payment("R1")});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "CIMB approval R1 was already used or does not match this payment");
  EXPECT_EQ(query("SELECT count(*) FROM payment_received"), "2");
}

TEST_F(CimbPayments, ApprovalsThatDoNotMatchAreRefused) {
  // OK1 is the approved, unclaimed row that the mismatch cases aim at, each with one value off, so
  // a refusal there can be blamed on that value alone. USED is valid except for its existing claim
  // by CS-9.
  log(log_row("UK1", "UK") + "," + log_row("FAIL1", "FAIL") + "," + log_row("TA1", "TA") + "," + log_row("SE1", "SE") +
      "," + log_row("OK1") + "," + log_row("USED", "00", "", "D-1", 1250, "CIMB", "'CS-9'"));
  struct Case {
    const char* what;
    ReceiptPayment payment;
  };
  const Case cases[] = {
      {"not approved: UK", payment("UK1")},
      {"not approved: FAIL", payment("FAIL1")},
      {"not approved: TA", payment("TA1")},
      {"not approved: SE", payment("SE1")},
      {"another draft bill", payment("OK1", 1250, "CIMB", "D-2")},
      {"another amount", payment("OK1", 1251)},
      {"another terminal", payment("OK1", 1250, "CIMB2")},
      {"id in another case", payment("ok1")},
      {"no such approval", payment("NONE")},
      {"claimed before", payment("USED")},
  };
  for (const auto& c : cases) {
    auto done = record_cimb_payments(local_db_, "CS-1", 1, {c.payment});
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error().message,
              fmt::format("CIMB approval {} was already used or does not match this payment", c.payment.requestId))
        << c.what;
  }
  // Checked once after the whole loop: a refusal that had left a payment or a claim behind would
  // still show here, and the earlier claim by CS-9 must be unchanged.
  EXPECT_EQ(payments_written(), "");
  EXPECT_EQ(claims(), "FAIL1=-,OK1=-,SE1=-,TA1=-,UK1=-,USED=CS-9");
}

TEST_F(CimbPayments, AllOrNothing) {
  // C was approved for 999 cents, so a default payment of 1250 does not match it.
  log(log_row("A") + "," + log_row("B") + "," + log_row("C", "00", "", "D-1", 999));
  struct Case {
    const char* what;
    std::vector<ReceiptPayment> payments;
    std::string failed_id;
  };
  // In the first case A and B succeed before C fails, so their claims and inserts have to be
  // rolled back. In the second, the first A claims the row and the repeat finds it taken inside
  // the same transaction, which must undo the first claim too.
  const Case cases[] = {
      {"the third of three fails", {payment("A"), payment("B"), payment("C")}, "C"},
      {"the same approval twice", {payment("A"), payment("A")}, "A"},
  };
  for (const auto& c : cases) {
    auto done = record_cimb_payments(local_db_, "CS-2", 2, c.payments);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error().message,
              fmt::format("CIMB approval {} was already used or does not match this payment", c.failed_id));
    EXPECT_EQ(payments_written(), "") << c.what;
    EXPECT_EQ(claims(), "A=-,B=-,C=-") << c.what;
  }
  // The connection is left without a transaction: the next one works.
  ASSERT_TRUE(record_cimb_payments(local_db_, "CS-2", 2, {}));
  // A and B can be claimed now only because both failed batches released them.
  ASSERT_TRUE(record_cimb_payments(local_db_, "CS-2", 2, {payment("A"), payment("B")}));
  EXPECT_EQ(claims(), "A=CS-2,B=CS-2,C=-");
}

TEST_F(CimbPayments, TwoRecordersOfOneApprovalHaveOneWinner) {
  log(log_row("RACE", "00", "RRN-R"));
  // Two connections of their own (as two programs would have) and the shared
  // one of a run, used from two threads.
  LocalDb other{folder_.path()};
  dbtest::start_with_database_at(other, main_path());
  struct Case {
    const char* what;
    LocalDb* second;
  };
  // With one LocalDb the threads take turns on the lock of its shared connection. With two, each
  // has its own connection, and the contest is settled at the database file.
  const Case cases[] = {{"one run, two threads", &local_db_}, {"two connections", &other}};
  for (const auto& c : cases) {
    auto db = open_test_connection(main_path().native());
    // Undoes the previous round, so the second case races for a free approval again.
    ASSERT_EQ(dbtest::exec_error(*db, "DELETE FROM payment_received; UPDATE cimb_terminal_log SET savedDocNo = NULL"),
              "");
    // Neither thread begins recording until both have arrived, which makes an overlap likely. Each
    // writes its own array element, and the results are read only after both joins.
    std::barrier start(2);
    Result<void> outcomes[2];
    std::thread first([&] {
      start.arrive_and_wait();
      outcomes[0] = record_cimb_payments(local_db_, "CS-A", 1, {payment("RACE")});
    });
    std::thread second([&] {
      start.arrive_and_wait();
      outcomes[1] = record_cimb_payments(*c.second, "CS-B", 2, {payment("RACE")});
    });
    first.join();
    second.join();
    // Exactly one may succeed; two successes or two failures both make these values equal.
    ASSERT_NE(outcomes[0].has_value(), outcomes[1].has_value()) << c.what;
    const auto& loser = outcomes[0] ? outcomes[1] : outcomes[0];
    EXPECT_EQ(loser.error().message, "CIMB approval RACE was already used or does not match this payment");
    EXPECT_EQ(query("SELECT count(*) FROM payment_received"), "1") << c.what;
    // The reference RRN-R ties the payment to its log row, and the result is 1 only if the claim
    // and the payment carry the same bill number, meaning both came from the winner.
    EXPECT_EQ(
        query(
            "SELECT l.savedDocNo = p.docNo FROM payment_received p JOIN cimb_terminal_log l ON p.usc_transid = l.refNo"),
        "1");
  }
}

TEST_F(CimbPayments, TwoProcessesRecordingOneApprovalHaveOneWinner) {
  log(log_row("RACE"));
  // The pipe serves as a starting signal and carries no data. The child's read returns at end of
  // file once every write end is closed, which is why the child closes its own copy before
  // reading.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    char byte;
    (void)::read(go[0], &byte, 1);
    // The child builds its own LocalDb instead of using the inherited one, because an SQLite
    // connection must not be carried across a fork.
    LocalDb own{folder_.path()};
    if (!init_pos_db_paths(own) || !pos_db_path_slot(own)->replace(main_path())) ::_exit(3);
    auto done = record_cimb_payments(own, "CS-CHILD", 2, {payment("RACE")});
    // The exit code carries the outcome: 0 recorded, 1 refused with the expected message, 2
    // another error, 3 setup failed. Using _exit keeps the child from running the test runner's
    // cleanup and reporting a second time.
    if (done) ::_exit(0);
    ::_exit(done.error().message == "CIMB approval RACE was already used or does not match this payment" ? 1 : 2);
  }
  ::close(go[0]);
  ::close(go[1]);  // both start now
  auto mine = record_cimb_payments(local_db_, "CS-PARENT", 1, {payment("RACE")});
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int child_code = WEXITSTATUS(status);
  // Either process may win, so the child's expected code depends on the parent's result: 1 if the
  // parent recorded, 0 if it was refused.
  if (mine) {
    EXPECT_EQ(child_code, 1);
  } else {
    EXPECT_EQ(mine.error().message, "CIMB approval RACE was already used or does not match this payment");
    EXPECT_EQ(child_code, 0);
  }
  EXPECT_EQ(query("SELECT count(*) FROM payment_received"), "1");
  EXPECT_EQ(query("SELECT count(*) FROM cimb_terminal_log WHERE savedDocNo IS NOT NULL"), "1");
}

class CimbPaymentsCommand : public commands::testing::DispatcherFixture {
 protected:
  // The base is built with the real binding table. Members are constructed before this body runs,
  // so local_db_ already exists when it is added to the state.
  CimbPaymentsCommand() : DispatcherFixture({command_bindings()}) { state.add(local_db_); }
  void SetUp() override {
    dbtest::start_with_database_at(local_db_, folder_ / "vontrel-0001.sqlite");
    dbtest::write_file(folder_ / "vontrel-0001.sqlite", blank_database_image());
    auto db = open_test_connection((folder_ / "vontrel-0001.sqlite").native());
    ASSERT_EQ(dbtest::exec_error(*db, log_row_sql + log_row("R1", "00", "RRN1") + ";"), "");
  }
  // Must stay declared before local_db_, whose initialiser reads this folder's path.
  dbtest::TempFolder folder_;
  LocalDb local_db_{folder_.path()};
};

TEST_F(CimbPaymentsCommand, ArgumentsInTheirOrderAndTheAnswers) {
  const Json one = {{"requestId", "R1"},     {"draftDocNo", "D-1"},   {"amountCents", 1250},  {"paymentId", "7"},
                    {"paymentName", "Visa"}, {"paymentType", "CIMB"}, {"accountCode", "310"}, {"accountName", "Cards"}};
  Json lacking = one;
  lacking.erase("accountName");
  struct Case {
    const char* what;
    Json args;
    InvokeReply reply;
  };
  // The cases run in order against the single row R1. The two malformed calls must fail before
  // anything is claimed, or the third could not record; the fourth then repeats it and is refused,
  // and an empty list still succeeds.
  const Case cases[] = {
      {"dockey a fraction",
       {{"docNo", "CS-1"}, {"dockey", 1.5}, {"payments", Json::array({one})}},
       {false, "invalid args `dockey` for command `pos_db_record_cimb_payments`: invalid type: floating point `1.5`, "
               "expected i64"}},
      {"a payment lacks a key",
       {{"docNo", "CS-1"}, {"dockey", 1}, {"payments", Json::array({lacking})}},
       {false, "invalid args `payments` for command `pos_db_record_cimb_payments`: missing field `accountName`"}},
      {"recorded", {{"docNo", "CS-1"}, {"dockey", 1}, {"payments", Json::array({one})}}, {true, "null"}},
      {"recorded before",
       {{"docNo", "CS-1"}, {"dockey", 1}, {"payments", Json::array({one})}},
       {false, "CIMB approval R1 was already used or does not match this payment"}},
      {"nothing to record", {{"docNo", "CS-1"}, {"dockey", 1}, {"payments", Json::array()}}, {true, "null"}},
  };
  for (const auto& c : cases) EXPECT_EQ(call("pos_db_record_cimb_payments", c.args), c.reply) << c.what;
}

}  // namespace
}  // namespace vontrel::localdb
