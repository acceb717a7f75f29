// A take-back and an accountant's save that wait on each other: the
// accountant saves the bill's cash book while a re-post or void holds the
// bill's sale and payment, the save's update of the payment then waits on
// the posting, and the posting then locks that cash book. The database ends
// the circle by failing one of the two: when it is the posting, the posting
// rolls back whole at once, so the save goes on and commits, and the
// posting runs again and refuses naming the change; when it is the save,
// the save is refused in the database's words and the posting goes through
// whole. Never do both wait: judged by which ended first, a generous
// watchdog only ending a hang. Beside it, a payment the take-back finds by
// its ledger group alone stays locked from its judgement to its removal.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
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

class WaitingAccountant : public test::LayoutPostingApi {
 protected:
  std::string key_of(const char* table, const std::string& number) {
    return value(fmt::format("SELECT DOCKEY FROM {} WHERE DOCNO='{}'", table, number));
  }
  bool has_unapplied_amounts() {
    return value("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='AR_PM' AND "
                 "RDB$FIELD_NAME='UNAPPLIEDAMT'") == "1";
  }
  // The cash sale's receipt set to `amount` as the accounting product saves
  // it: its cash book and the cash book's line, the group's ledger lines,
  // and last the payment (with what it leaves unapplied).
  std::vector<std::string> receipt_saved(const std::string& number, const char* amount, const char* unapplied) {
    const std::string payment = key_of("AR_PM", number);
    const std::string cash_book = key_of("GL_CB", number);
    const std::string group = value(fmt::format("SELECT GLTRANSID FROM AR_PM WHERE DOCNO='{}'", number));
    return {
        fmt::format("UPDATE GL_CB SET DOCAMT={} WHERE DOCKEY={}", amount, cash_book),
        fmt::format("UPDATE GL_CBDTL SET AMOUNT={0}, LOCALAMOUNT={0} WHERE DOCKEY={1}", amount, cash_book),
        fmt::format("UPDATE GL_TRANS SET DR={0}, LOCALDR={0} WHERE GLTRANSID={1} AND DR<>0", amount, group),
        fmt::format("UPDATE GL_TRANS SET CR={0}, LOCALCR={0} WHERE GLTRANSID={1} AND CR<>0", amount, group),
        fmt::format("UPDATE AR_PM SET DOCAMT={}{} WHERE DOCKEY={}", amount,
                    has_unapplied_amounts() ? fmt::format(", UNAPPLIEDAMT={}", unapplied) : std::string(), payment),
    };
  }
};

// Two circles of each kind: the database picks which of the two gives
// way, and each way is judged as it ends.
TEST_P(WaitingAccountant, ASaveAndATakeBackThatWaitOnEachOtherEndWithOneGivingWayWhole) {
  int serial = 8700;
  int posting_gave_way = 0;
  int save_gave_way = 0;
  for (int circle = 0; circle < 4; ++circle) {
    const bool voiding = circle % 2 == 1;
    const std::string number = fmt::format("KW-{}", ++serial);
    SCOPED_TRACE(fmt::format("{} of {}", voiding ? "void" : "re-post", number));
    const Json sale = test::bill_body(number, Json::array({test::bill_line("A100", 3, 10.45)}),
                                      Json::array({test::bill_payment("CASH", "", 31.35)}));
    expect_posted(post("/post_bill", sale));
    const Json take_back = voiding ? test::as_void(sale) : test::as_repost(sale);
    // Read before the hold: the test's reads would wait on the held locks.
    const std::vector<std::string> raised = receipt_saved(number, "40", "8.65");
    Connection accountant = connect();
    Connection monitor = connect();
    std::atomic<int> events{0};
    int answered_at = 0;
    bool watchdog_ended = false;
    std::pair<int, Json> answer;
    test::WaitingSave::End saved;
    {
      test::TakeBackHold hold(TakeBackPoint::before_cash_books_lock, number);
      auto posting = std::async(std::launch::async, [&] {
        auto answered = post("/post_bill", take_back);
        answered_at = ++events;
        return answered;
      });
      ASSERT_TRUE(hold.reached());
      test::WaitingSave save(accountant, raised, true, true, &events);
      // The save's cash book is written; its payment waits on the posting.
      bool waits = false;
      for (int look = 0; look < 30000 && !waits && !save.ended(); ++look) {
        waits = test::statement_has_waited(monitor, save.attachment());
        if (!waits) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(waits) << "the accountant's save did not wait on the posting's lock";
      // The database looks for a circle once a wait has lasted its deadlock
      // time (a second on the tests' peer), and the save's look, before
      // the posting waits, finds none: the posting's own look then finds
      // the circle, and the posting is the one the database fails, as a
      // shop sees it. Which of the two gives way is the database's choice
      // all the same, and each way is judged as it ends; this only makes
      // the posting's way the likely one.
      std::this_thread::sleep_for(std::chrono::seconds(3));
      hold.release();
      const auto until = std::chrono::steady_clock::now() + test::race_watchdog;
      while (!save.ended() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!save.ended() || posting.wait_until(until) != std::future_status::ready) {
        watchdog_ended = true;
        ASSERT_TRUE(
            monitor.execute(fmt::format("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID={}", save.attachment())));
      }
      answer = posting.get();
      saved = save.end();
    }
    ASSERT_FALSE(watchdog_ended) << "the posting and the accountant's save waited on each other until the watchdog "
                                    "ended the save";
    EXPECT_LT(saved.at, answered_at) << "the posting answered while the accountant's save still waited";
    ++(saved.committed ? posting_gave_way : save_gave_way);
    if (saved.committed) {
      ASSERT_EQ(answer.first, 500) << answer.second.dump();
      const std::string text = answer.second.value("error_message", "");
      EXPECT_NE(text.find(fmt::format("PM {}", number)), std::string::npos) << text;
      EXPECT_NE(text.find("40.00"), std::string::npos) << text;
      EXPECT_EQ(value(fmt::format("SELECT DOCAMT FROM GL_CB WHERE DOCNO='{}'", number)), "40");
      EXPECT_ACCOUNTING_INVARIANTS(db->settings());
      test::WaitingSave undo(accountant, receipt_saved(number, "31.35", "0"), true, true);
      const test::WaitingSave::End undone = undo.end();
      ASSERT_TRUE(undone.committed) << undone.failure;
      expect_posted(post("/post_bill", take_back));
    } else {
      EXPECT_NE(saved.failure.find("deadlock"), std::string::npos) << saved.failure;
      expect_posted(answer);
    }
    EXPECT_EQ(value(fmt::format("SELECT COUNT(*) FROM GL_CB WHERE DOCNO='{}'", number)), voiding ? "0" : "1");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
  std::printf("circles of waits: the posting gave way %d times, the accountant's save %d times\n", posting_gave_way,
              save_gave_way);
}

// A bill posted before the record, whose payment the accountant
// renumbered: the take-back finds the payment by its ledger group alone,
// and locks it before it judges it. The accountant's save of that payment
// after the judgement waits on the lock and loses whole when the re-post
// takes the payment back; it is never committed and then taken back
// unjudged.
TEST_P(WaitingAccountant, APaymentFoundByItsGroupAloneIsLockedUntilTheTakeBackEnds) {
  const std::string number = "KW-8721";
  const Json sale = test::bill_body(number, Json::array({test::bill_line("A100", 3, 10.45)}),
                                    Json::array({test::bill_payment("CASH", "", 31.35)}));
  expect_posted(post("/post_bill", sale));
  ASSERT_TRUE(db->run_isql(fmt::format("DELETE FROM VONTREL_POSTING_RECORD WHERE BILLNO='{0}';\n"
                                       "UPDATE AR_PM SET DOCNO='OR-8721' WHERE DOCNO='{0}';\nCOMMIT;",
                                       number)));
  const std::string payment = key_of("AR_PM", "OR-8721");
  Connection accountant = connect();
  Connection monitor = connect();
  bool waits = false;
  std::pair<int, Json> answer;
  test::WaitingSave::End saved;
  {
    test::TakeBackHold hold(TakeBackPoint::before_removal, number);
    auto posting = std::async(std::launch::async, [&] { return post("/post_bill", test::as_repost(sale)); });
    ASSERT_TRUE(hold.reached());
    test::WaitingSave save(accountant, {fmt::format("UPDATE AR_PM SET DOCAMT=40 WHERE DOCKEY={}", payment)}, true,
                           true);
    for (int look = 0; look < 30000 && !waits && !save.ended(); ++look) {
      waits = test::statement_has_waited(monitor, save.attachment());
      if (!waits) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    hold.release();
    answer = posting.get();
    saved = save.end();
  }
  EXPECT_TRUE(waits) << "the accountant's save of the payment did not wait on the take-back's lock";
  EXPECT_FALSE(saved.committed) << "the accountant's save was committed and the re-post took it back";
  expect_posted(answer);
  EXPECT_EQ(value(fmt::format("SELECT COUNT(*) FROM AR_PM WHERE DOCKEY={} OR DOCNO='OR-8721'", payment)), "0");
  EXPECT_EQ(value(fmt::format("SELECT COUNT(*) FROM AR_PM WHERE DOCNO='{}'", number)), "1");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

INSTANTIATE_TEST_SUITE_P(Layouts, WaitingAccountant, ::testing::Values(test::as_shipped, test::with_unapplied_amounts),
                         test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
