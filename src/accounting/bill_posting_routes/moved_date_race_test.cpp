// The accountant moves a date of one of the bill's documents or ledger
// lines while a re-post or void of the bill runs, and the save commits at a
// point of the take-back between its judgement and its removal: either the
// save waits on the take-back's locks and loses whole, or it is seen and
// the operation refuses naming the moved date, nothing written. Never is a
// row whose date moved after the take-back read it taken back as the
// bill's (the database lets a delete through once the newer version of the
// row is committed). Once the accountant moves the date back, the
// operation sent again posts. The same holds for a line of the bill's
// groups the accountant renumbers between the closure's read of the lines
// and its lock of them: the take-back judges it again, under the lock.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting/bill_posting_routes/waiting_save.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using bill_posting::TakeBackPoint;

// What the accountant changes, as SQL of the bill's number and its
// receivable's ledger group (`{0}`, `{1}`), the change and its undoing, the
// rows that then carry the change, and what the refusal names.
struct AccountantEdit {
  const char* what;
  const char* changed;
  const char* back;
  const char* changed_rows;
  const char* named;
};

const AccountantEdit moved_dates[] = {
    {"the receivable's ledger lines", "UPDATE GL_TRANS SET DOCDATE=DATEADD(1 MONTH TO DOCDATE) WHERE GLTRANSID={1}",
     "UPDATE GL_TRANS SET DOCDATE=DATEADD(-1 MONTH TO DOCDATE) WHERE GLTRANSID={1}",
     "SELECT COUNT(*) FROM GL_TRANS WHERE GLTRANSID={1} AND DOCDATE='2024-07-01'", "date 2024-07-01"},
    {"the receipt's ledger lines", "UPDATE GL_TRANS SET DOCDATE=DATEADD(1 MONTH TO DOCDATE) WHERE GLTRANSID={1}+1",
     "UPDATE GL_TRANS SET DOCDATE=DATEADD(-1 MONTH TO DOCDATE) WHERE GLTRANSID={1}+1",
     "SELECT COUNT(*) FROM GL_TRANS WHERE GLTRANSID={1}+1 AND DOCDATE='2024-07-01'", "date 2024-07-01"},
    {"the sale's header", "UPDATE SL_CS SET DOCDATE=DATEADD(1 MONTH TO DOCDATE) WHERE DOCNO='{0}'",
     "UPDATE SL_CS SET DOCDATE=DATEADD(-1 MONTH TO DOCDATE) WHERE DOCNO='{0}'",
     "SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{0}' AND DOCDATE='2024-07-01'", "date 2024-07-01"},
    {"the receivable", "UPDATE AR_IV SET DOCDATE=DATEADD(1 MONTH TO DOCDATE) WHERE DOCNO='{0}'",
     "UPDATE AR_IV SET DOCDATE=DATEADD(-1 MONTH TO DOCDATE) WHERE DOCNO='{0}'",
     "SELECT COUNT(*) FROM AR_IV WHERE DOCNO='{0}' AND DOCDATE='2024-07-01'", "date 2024-07-01"},
};

// Where in the take-back the save lands: before anything of the record is
// judged but the bill's headers and payments (its ledger lines are not read
// yet), between the closure's read of the lines and its locks, and once
// everything is judged, before anything is removed.
const std::pair<const char*, TakeBackPoint> save_points[] = {
    {"before the record's cash books are locked", TakeBackPoint::before_cash_books_lock},
    {"between the closure's reads and its locks", TakeBackPoint::closure_read},
    {"once everything is judged, before the removal", TakeBackPoint::before_removal},
};

class MovedDateRace : public test::LayoutPostingApi {
 protected:
  std::string sql_of(const char* form, const std::string& number, const std::string& group) {
    return fmt::format(fmt::runtime(form), number, group);
  }

  // A cash sale posted (its record then deleted unless `recorded`), and its
  // re-post or void held at `point` while the accountant's save of `edit`
  // commits or waits on the take-back's locks; judged as the file's head
  // says.
  void race(const AccountantEdit& edit, const std::string& number, bool recorded, TakeBackPoint point, bool voiding) {
    const Json sale = test::cash_sale(number);
    expect_posted(post("/post_bill", sale));
    if (HasFatalFailure()) return;
    if (!recorded) ASSERT_NO_FATAL_FAILURE(forget_record(number));
    const std::string group = value(fmt::format("SELECT GLTRANSID FROM AR_IV WHERE DOCNO='{}'", number));
    const std::string before = bill_posting::test::whole_dump(*connection);
    const Json take_back = voiding ? test::as_void(sale) : test::as_repost(sale);
    Connection accountant = connect();
    Connection monitor = connect();
    std::pair<int, Json> answer;
    test::WaitingSave::End saved;
    bool reached = false;
    bool waited = false;
    {
      test::TakeBackHold hold(point, number);
      auto posting = std::async(std::launch::async, [&] { return post("/post_bill", take_back); });
      reached = hold.reached_before(posting);
      if (reached) {
        test::WaitingSave save(accountant, {sql_of(edit.changed, number, group)}, true, true);
        // The save either commits at once or waits on the take-back's
        // locks; the take-back goes on only then.
        for (int look = 0; look < 30000 && !waited && !save.ended(); ++look) {
          waited = test::statement_has_waited(monitor, save.attachment());
          if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        hold.release();
        answer = posting.get();
        saved = save.end();
      } else {
        answer = posting.get();
      }
    }
    ASSERT_TRUE(reached) << answer.second.dump();
    if (!saved.committed) {
      EXPECT_TRUE(waited) << saved.failure;
      expect_posted(answer);
      EXPECT_ACCOUNTING_INVARIANTS(db->settings());
      return;
    }
    // The save is committed: the changed rows stand, and nothing was
    // written.
    EXPECT_EQ(answer.first, 500) << "the take-back took back " << edit.what
                                 << " the accountant changed: " << answer.second.dump();
    if (value(sql_of(edit.changed_rows, number, group)) == "0") {
      ADD_FAILURE() << edit.what << " the accountant changed were taken back";
      return;
    }
    const std::string text = answer.second.value("error_message", "");
    EXPECT_NE(text.find(sql_of(edit.named, number, group)), std::string::npos) << text;
    // The refusal's advice: the change undone, which leaves the books as
    // they were before the operation, and the operation sent again posts.
    test::WaitingSave undo(accountant, {sql_of(edit.back, number, group)}, true, true);
    const test::WaitingSave::End undone = undo.end();
    ASSERT_TRUE(undone.committed) << undone.failure;
    EXPECT_EQ(bill_posting::test::whole_dump(*connection), before);
    expect_posted(post("/post_bill", take_back));
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
};

// Every date of the table moved at every point, by a re-post and by a void,
// of a bill with its record and of one posted before the record existed.
TEST_P(MovedDateRace, ADateMovedWhileTheTakeBackRunsIsSeenOrWaitsNeverTakenBack) {
  int serial = 9100;
  for (const bool recorded : {true, false}) {
    for (const AccountantEdit& date : moved_dates) {
      for (const auto& [where, point] : save_points) {
        for (const bool voiding : {false, true}) {
          // A void keeps the header and receivable, cancelled.
          const bool ledger = std::string(date.what).find("ledger") != std::string::npos;
          if (voiding && !ledger) continue;
          // The fallback has no record's cash books to lock.
          if (!recorded && point == TakeBackPoint::before_cash_books_lock) continue;
          const std::string number = fmt::format("MD-{}", ++serial);
          SCOPED_TRACE(fmt::format("{} moved {} of {}, {}, {}", date.what, where, number, voiding ? "void" : "re-post",
                                   recorded ? "recorded" : "posted before the record"));
          race(date, number, recorded, point, voiding);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// The receivable's ledger lines renumbered between the closure's read of
// them and its lock: judged again under the lock, where the lines no longer
// carry the bill's number, they refuse instead of being taken back.
TEST_P(MovedDateRace, ALineRenumberedBetweenTheClosuresReadAndItsLockIsJudgedAgain) {
  const AccountantEdit renumbered = {"the receivable's ledger lines",
                                     "UPDATE GL_TRANS SET REF1='X-'||REF1 WHERE GLTRANSID={1}",
                                     "UPDATE GL_TRANS SET REF1='{0}' WHERE GLTRANSID={1}",
                                     "SELECT COUNT(*) FROM GL_TRANS WHERE GLTRANSID={1} AND REF1='X-{0}'", "X-{0}"};
  int serial = 9200;
  for (const bool recorded : {true, false}) {
    for (const bool voiding : {false, true}) {
      const std::string number = fmt::format("MD-{}", ++serial);
      SCOPED_TRACE(fmt::format("{} of {}, {}", voiding ? "void" : "re-post", number,
                               recorded ? "recorded" : "posted before the record"));
      race(renumbered, number, recorded, TakeBackPoint::closure_read, voiding);
      if (HasFatalFailure()) return;
    }
  }
}

// A line of the receivable's ledger group re-saved by the accountant
// under a new key between the closure's read of the lines and its lock, on
// a bill posted before the record existed (whose lines nothing locks
// before): the judged line is gone under the lock, so the take-back judges
// again what the books hold and takes the re-saved line back with its
// group, instead of removing what it read and leaving the new line alone
// in the group.
TEST_P(MovedDateRace, ALineReSavedBetweenTheClosuresReadAndItsLockIsJudgedAgain) {
  std::string columns = rows(
      "SELECT LIST(TRIM(RDB$FIELD_NAME), ', ') FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='GL_TRANS' AND "
      "RDB$FIELD_NAME<>'DOCKEY'");
  columns.pop_back();
  int serial = 9300;
  for (const bool voiding : {false, true}) {
    const std::string number = fmt::format("MD-{}", ++serial);
    SCOPED_TRACE(fmt::format("{} of {}", voiding ? "void" : "re-post", number));
    const Json sale = test::cash_sale(number);
    expect_posted(post("/post_bill", sale));
    forget_record(number);
    const std::string group = value(fmt::format("SELECT GLTRANSID FROM AR_IV WHERE DOCNO='{}'", number));
    const std::string line = value(fmt::format("SELECT MAX(DOCKEY) FROM GL_TRANS WHERE GLTRANSID={}", group));
    std::pair<int, Json> answer;
    {
      test::TakeBackHold hold(TakeBackPoint::closure_read, number);
      auto posting = std::async(std::launch::async, [&] {
        return post("/post_bill", voiding ? test::as_void(sale) : test::as_repost(sale));
      });
      ASSERT_TRUE(hold.reached_before(posting)) << posting.get().second.dump();
      auto saved = db->run_isql(fmt::format("SET TRANSACTION WAIT LOCK TIMEOUT 5;\nINSERT INTO GL_TRANS (DOCKEY, {0}) "
                                            "SELECT {1} + 1000, {0} FROM GL_TRANS WHERE DOCKEY={1};\nDELETE FROM "
                                            "GL_TRANS WHERE DOCKEY={1};\nCOMMIT;",
                                            columns, line));
      EXPECT_TRUE(saved) << saved.error().message;
      hold.release();
      answer = posting.get();
    }
    expect_posted(answer);
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM GL_TRANS WHERE GLTRANSID={}", group)), "0\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, MovedDateRace,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes), test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
