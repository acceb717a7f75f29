// Between two postings of a bill the accountant works on the documents it
// made, in the accounting product: a payment unapplied, a receipt applied
// to a credit bill, the bill's payment applied to another invoice, the
// receivable deleted, or a receipt or the payment applied at the very
// moment the bill is re-posted. A later re-post, void or kind change then either
// takes back exactly what the posting wrote, each payment whole, or refuses
// with nothing written, and the books stay right either way.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::bill_body;
using test::bill_line;
using test::bill_payment;

class AccountantChanges : public test::LayoutPostingApi {
 protected:
  std::string receivable_key(const std::string& number) {
    return value(fmt::format("SELECT DOCKEY FROM AR_IV WHERE DOCNO='{}'", number));
  }
  bool has_unapplied_amounts() {
    return value("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='AR_PM' AND "
                 "RDB$FIELD_NAME='UNAPPLIEDAMT'") == "1";
  }
  // A receipt of the accountant's own, `amount` of customer 300-C0001,
  // with its cash book and its balanced ledger group (all under `key`),
  // knocked off against the receivable `receivable`: its rows, each
  // statement whole.
  std::vector<std::string> receipt_rows(int key, const std::string& number, double amount,
                                        const std::string& receivable) {
    const std::string ledger_line =
        "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, DR, "
        "CR, LOCALDR, LOCALCR) VALUES ";
    return {
        fmt::format("INSERT INTO AR_PM (DOCKEY, DOCNO, DOCDATE, CODE, JOURNAL, GLTRANSID, DOCAMT, CANCELLED, STATUS) "
                    "VALUES ({0}, '{1}', '2024-06-02', '300-C0001', 'CASH', {0}, {2}, FALSE, 0)",
                    key, number, amount),
        fmt::format("INSERT INTO GL_CB (DOCKEY, DOCNO, DOCTYPE, GLTRANSID, DOCAMT, FROMDOCTYPE) VALUES ({0}, '{1}', "
                    "'OR', {0}, {2}, 'PM')",
                    key, number, amount),
        ledger_line + fmt::format("({0}, FALSE, FALSE, {0}, '{1}', 'OR', {0}, 'M', '320-000', {2}, 0, {2}, 0)", key,
                                  number, amount),
        ledger_line + fmt::format("({3}, FALSE, FALSE, {0}, '{1}', 'OR', {0}, 'S', '300-000', 0, {2}, 0, {2})", key,
                                  number, amount, key + 1),
        fmt::format("INSERT INTO AR_KNOCKOFF (DOCKEY, FROMDOCTYPE, TODOCTYPE, FROMDOCKEY, TODOCKEY, KOAMT, LOCALKOAMT, "
                    "GAINLOSS, KOTAXDATE) VALUES ({0}, 'PM', 'IV', {0}, {1}, {2}, {2}, 0, '2024-06-02')",
                    key, receivable, amount),
    };
  }
  // The invoice's paid amount and the customer's outstanding amount after a
  // settlement of `amount`.
  static std::string invoice_paid_sql(const std::string& receivable, double amount) {
    return fmt::format("UPDATE AR_IV SET PAYMENTAMT=COALESCE(PAYMENTAMT,0)+{} WHERE DOCKEY={}", amount, receivable);
  }
  static std::string outstanding_settled_sql(double amount) {
    return fmt::format("UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-{} WHERE CODE='300-C0001'", amount);
  }
  // The receipt, the invoice's paid amount and the outstanding amount, as
  // one isql script.
  std::string receipt_sql(int key, const std::string& number, double amount, const std::string& receivable) {
    std::string script;
    for (const std::string& sql : receipt_rows(key, number, amount, receivable)) script += sql + ";\n";
    return script + invoice_paid_sql(receivable, amount) + ";\n" + outstanding_settled_sql(amount) + ";\n";
  }
  // Everything a posting may touch, to tell that a refusal wrote nothing.
  std::string everything() { return bill_posting::test::whole_dump(*connection); }
  std::string refusal(const std::pair<int, Json>& answer) {
    EXPECT_EQ(answer.first, 500) << answer.second.dump();
    return answer.second.value("error_message", "");
  }
};

Json reposted(Json body) {
  body["repost"] = true;
  return body;
}

Json cancelled(Json body) {
  body["sl_cs"]["cancelled"] = true;
  return body;
}

// The close-counter bill that came back as a refund of the sale `sale`.
Json turned_into_refund(const std::string& number, double amount) {
  Json body = bill_body(number, Json::array({bill_line("A100", -1, amount)}),
                        Json::array({bill_payment("CASH", "", -amount)}));
  body["sl_cs"]["description"] = "Close Counter 3";
  body["repost"] = true;
  body["previousPosting"] = {
      {"docno", number}, {"docdate", "2024-06-01"}, {"code", "300-C0001"}, {"docref4", "10:11:12"}, {"docamt", amount}};
  return body;
}

// Paid 475 in cash and 475 by card; the accountant took the card payment's
// knock-off off. The re-post (with one payment) and the void take back
// both payments whole: nothing of the card payment stays, not its cash
// book without its ledger lines.
TEST_P(AccountantChanges, AnUnappliedPaymentGoesWholeOnRepostAndVoid) {
  struct Case {
    const char* name;
    std::function<Json(const std::string&)> second;
    const char* payments_after;  // DOCNO|DOCAMT of the payments under the numbers
  };
  const Case cases[] = {
      {"re-post",
       [](const std::string& number) {
         return reposted(
             bill_body(number, Json::array({bill_line("A100", 2, 475)}), Json::array({bill_payment("CASH", "", 950)})));
       },
       "|950\n"},
      {"void",
       [](const std::string& number) {
         return cancelled(bill_body(number, Json::array({bill_line("A100", 2, 475)}),
                                    {bill_payment("CASH", "", 475), bill_payment("VISA", "310-001", 475)}));
       },
       ""},
  };
  int bill = 8100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string number = fmt::format("CS-{}", ++bill);
    expect_posted(post("/post_bill", bill_body(number, Json::array({bill_line("A100", 2, 475)}),
                                               {bill_payment("CASH", "", 475), bill_payment("VISA", "310-001", 475)})));
    const std::string card = fmt::format("{}-2", number);
    const std::string card_key = value(fmt::format("SELECT DOCKEY FROM AR_PM WHERE DOCNO='{}'", card));
    ASSERT_NE(card_key, "");
    std::string unapply = fmt::format("DELETE FROM AR_KNOCKOFF WHERE FROMDOCTYPE='PM' AND FROMDOCKEY={0};\n"
                                      "UPDATE AR_IV SET PAYMENTAMT=PAYMENTAMT-475 WHERE DOCNO='{1}';\n"
                                      "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+475 WHERE CODE='300-C0001';\n",
                                      card_key, number);
    if (has_unapplied_amounts())
      unapply += fmt::format("UPDATE AR_PM SET UNAPPLIEDAMT=475 WHERE DOCKEY={};\n", card_key);
    ASSERT_TRUE(db->run_isql(unapply + "COMMIT;"));
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());

    expect_posted(post("/post_bill", c.second(number)));
    const std::string numbers = fmt::format("DOCNO='{0}' OR DOCNO STARTING WITH '{0}-'", number);
    EXPECT_EQ(rows(fmt::format("SELECT SUBSTRING(DOCNO FROM {} FOR 5), DOCAMT FROM AR_PM WHERE {}", number.size() + 1,
                               numbers)),
              c.payments_after);
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM GL_CB WHERE {}", numbers)), c.payments_after[0] ? "1\n" : "0\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// A credit bill of 122.30, of which the customer paid 50 later at the
// office with a receipt knocked off against the bill's receivable. A
// re-post, a void and a kind change would each leave the receipt applied
// to nothing: each is refused, naming the receipt, with nothing written.
TEST_P(AccountantChanges, AReceiptAppliedToTheBillRefusesRepostVoidAndKindChangeWithNothingWritten) {
  const std::string number = "CS-8110";
  const Json credit_bill = bill_body(number, Json::array({bill_line("A100", 1, 122.3)}),
                                     Json::array({bill_payment("CREDIT TERM", "", 122.3)}));
  expect_posted(post("/post_bill", credit_bill));
  ASSERT_TRUE(db->run_isql(receipt_sql(880001, "OR-8110", 50, receivable_key(number)) + "COMMIT;"));
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  const std::string before = everything();

  const std::pair<const char*, Json> seconds[] = {
      {"re-post", reposted(credit_bill)},
      {"void", cancelled(credit_bill)},
      {"kind change", turned_into_refund(number, 122.3)},
  };
  for (const auto& [name, body] : seconds) {
    SCOPED_TRACE(name);
    EXPECT_EQ(refusal(post("/post_bill", body)),
              "/post_bill direct handler failed: This Doc: CS-8110 is knocked off with PM OR-8110. Unapply it before "
              "void/repost.");
    EXPECT_EQ(everything(), before);
  }
  // Once the accountant has unapplied the receipt, the bill re-posts.
  std::string unapply =
      "DELETE FROM AR_KNOCKOFF WHERE DOCKEY=880001;\nUPDATE AR_IV SET PAYMENTAMT=PAYMENTAMT-50 WHERE DOCNO='CS-8110';"
      "\nUPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+50 WHERE CODE='300-C0001';\n";
  if (has_unapplied_amounts()) unapply += "UPDATE AR_PM SET UNAPPLIEDAMT=50 WHERE DOCKEY=880001;\n";
  ASSERT_TRUE(db->run_isql(unapply + "COMMIT;"));
  expect_posted(post("/post_bill", reposted(credit_bill)));
  EXPECT_EQ(rows("SELECT DOCNO, DOCAMT FROM AR_PM WHERE DOCKEY=880001"), "OR-8110|50\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// 10.00 of the bill's payment of 30.00 was applied to another invoice,
// INV-Y, instead of the bill: taking the payment back would leave INV-Y
// paid by nothing.
TEST_P(AccountantChanges, TheBillsPaymentAppliedToAnotherInvoiceRefusesRepostAndVoid) {
  const std::string number = "CS-8120";
  const Json sale = bill_body(number, Json::array({bill_line("B200", 2, 15)}),
                              Json::array({bill_payment("CASH", "", 30)}));
  expect_posted(post("/post_bill", sale));
  const std::string payment = value(fmt::format("SELECT DOCKEY FROM AR_PM WHERE DOCNO='{}'", number));
  ASSERT_TRUE(db->run_isql(fmt::format(
      "INSERT INTO AR_IV (DOCKEY, DOCNO, DOCDATE, CODE, JOURNAL, GLTRANSID, DOCAMT, CANCELLED, STATUS, PAYMENTAMT) "
      "VALUES (880101, 'INV-Y', '2024-06-02', '300-C0001', 'SALES', 880101, 100, FALSE, 0, 10);\n"
      "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, DR, "
      "CR, LOCALDR, LOCALCR) VALUES (880101, FALSE, FALSE, 880101, 'INV-Y', 'IV', 880101, 'M', '300-C0001', 100, 0, "
      "100, 0);\n"
      "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, DR, "
      "CR, LOCALDR, LOCALCR) VALUES (880102, FALSE, FALSE, 880101, 'INV-Y', 'IV', 880101, 'S', '500-000', 0, 100, 0, "
      "100);\n"
      "UPDATE AR_KNOCKOFF SET KOAMT=20, LOCALKOAMT=20 WHERE FROMDOCTYPE='PM' AND FROMDOCKEY={0};\n"
      "UPDATE AR_IV SET PAYMENTAMT=20 WHERE DOCNO='{1}';\n"
      "INSERT INTO AR_KNOCKOFF (DOCKEY, FROMDOCTYPE, TODOCTYPE, FROMDOCKEY, TODOCKEY, KOAMT, LOCALKOAMT, GAINLOSS, "
      "KOTAXDATE) VALUES (880101, 'PM', 'IV', {0}, 880101, 10, 10, 0, '2024-06-02');\n"
      "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+100 WHERE CODE='300-C0001';\nCOMMIT;",
      payment, number)));
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  const std::string before = everything();
  for (const auto& [name, body] : {std::pair{"re-post", reposted(sale)}, {"void", cancelled(sale)}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(refusal(post("/post_bill", body)),
              "/post_bill direct handler failed: This Doc: CS-8120 is knocked off with IV INV-Y. Unapply it before "
              "void/repost.");
    EXPECT_EQ(everything(), before);
  }
}

// The accountant deleted the bill's receivable (and its knock-off); its
// payment stayed, or went too. The re-post removes what the earlier
// posting left (payment, cash book, both ledger groups) and posts again:
// one receivable, one payment, one cash book and one pair of groups.
TEST_P(AccountantChanges, ADeletedReceivableIsRepostedWithNothingLeftTwice) {
  struct Case {
    const char* name;
    const char* also_deleted;  // beside the receivable and its knock-off
  };
  const Case cases[] = {
      {"payment left", ""},
      {"payment gone", "DELETE FROM AR_PM WHERE DOCKEY={};\n"},
  };
  int bill = 8130;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string number = fmt::format("CS-{}", ++bill);
    const Json sale = bill_body(number, Json::array({bill_line("A100", 3, 10.45)}),
                                Json::array({bill_payment("CASH", "", 31.35)}));
    expect_posted(post("/post_bill", sale));
    const std::string payment = value(fmt::format("SELECT DOCKEY FROM AR_PM WHERE DOCNO='{}'", number));
    std::string deletion = fmt::format(
        "DELETE FROM AR_KNOCKOFF WHERE TODOCTYPE='IV' AND TODOCKEY={0};\nDELETE FROM AR_IV WHERE DOCKEY={0};\n",
        receivable_key(number));
    if (has_unapplied_amounts())
      deletion += fmt::format("UPDATE AR_PM SET UNAPPLIEDAMT=DOCAMT WHERE DOCKEY={};\n", payment);
    deletion += fmt::format(fmt::runtime(c.also_deleted), payment);
    ASSERT_TRUE(db->run_isql(deletion + "COMMIT;"));

    expect_posted(post("/post_bill", reposted(sale)));
    const auto under_numbers = [&](const char* column) {
      return fmt::format("{0}='{1}' OR {0} STARTING WITH '{1}-'", column, number);
    };
    EXPECT_EQ(rows(fmt::format("SELECT (SELECT COUNT(*) FROM AR_IV WHERE DOCNO='{}'), (SELECT COUNT(*) FROM AR_PM "
                               "WHERE {}), (SELECT COUNT(*) FROM GL_CB WHERE {}), (SELECT COUNT(DISTINCT GLTRANSID) "
                               "FROM GL_TRANS WHERE {}) FROM RDB$DATABASE",
                               number, under_numbers("DOCNO"), under_numbers("DOCNO"), under_numbers("REF1"))),
              "1|1|1|2\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// Two counters at one moment: a re-post on one while the accountant, on a
// connection of its own, settles with the bill's documents in one
// transaction. Whoever takes the contended row first wins, whole.
class AccountantRace : public AccountantChanges {
 protected:
  // The connections and transactions of one race, ended in the order that
  // lets whatever waits go on: each transaction before what waits on it, so
  // a step that failed fails the test instead of hanging it.
  struct Round {
    Connection accountant;
    Connection monitor;
    std::optional<Transaction> settling;
    std::future<std::pair<int, Json>> answer;
    std::future<Result<std::uint64_t>> first_write;
    std::unique_ptr<test::TakeBackHold> hold;
    ~Round() {
      if (hold) hold->release();
      if (first_write.valid()) first_write.wait();
      if (settling && settling->open()) (void)settling->rollback(false);
      if (answer.valid()) answer.wait();
    }
  };

  std::unique_ptr<Round> round_begin() {
    auto round = std::unique_ptr<Round>(new Round{connect(), connect(), {}, {}, {}, {}});
    auto settling = Transaction::begin(round->accountant, test::fresh_read_committed(true));
    EXPECT_TRUE(settling) << settling.error().message;
    if (settling) round->settling.emplace(std::move(*settling));
    return round;
  }

  // The re-post held once it has taken the bill's documents, where its
  // closure has read them.
  void repost_held_after_its_locks(Round& round, const Json& body) {
    round.hold = std::make_unique<test::TakeBackHold>(bill_posting::TakeBackPoint::closure_read,
                                                      body.value("billNo", ""));
    round.answer = std::async(std::launch::async, [this, body] { return post("/post_bill", body); });
    ASSERT_TRUE(round.hold->reached());
  }

  // The accountant's first statement, on a thread of its own: it takes the
  // row the settlement starts from, and may wait for it.
  void accountant_starts(Round& round, const std::string& sql) {
    round.first_write = std::async(std::launch::async, [&round, sql] { return round.accountant.execute(sql); });
  }

  // The accountant's first statement done, then the rest of its settlement.
  void accountant_goes_on(Round& round, const std::vector<std::string>& statements) {
    auto first = round.first_write.get();
    ASSERT_TRUE(first) << first.error().message;
    for (const std::string& sql : statements) {
      auto done = round.accountant.execute(sql);
      ASSERT_TRUE(done) << done.error().message << "\n" << sql;
    }
  }

  // The re-post sent while the accountant's settlement is open: it waits at
  // the first row the accountant has taken, the customer's.
  void repost_waits_on_the_accountant(Round& round, const Json& body) {
    round.answer = std::async(std::launch::async, [this, body] { return post("/post_bill", body); });
    ASSERT_TRUE(test::statement_waited(round.monitor, "WITH LOCK", test::attachment_id(round.accountant)));
  }

  // The hold lets the re-post go on; it posts, and the accountant's first
  // statement, which waited, finds nothing left to change.
  void repost_wins(Round& round) {
    round.hold->release();
    expect_posted(round.answer.get());
    const auto settled = round.first_write.get();
    EXPECT_TRUE(!settled || *settled == 0) << "the accountant settled with a document the re-post removed";
    ASSERT_TRUE(round.settling->rollback(false));
  }

  std::string payment_key(const std::string& number) {
    return value(fmt::format("SELECT DOCKEY FROM AR_PM WHERE DOCNO='{}'", number));
  }
};

const Json credit_bill_of(const std::string& number) {
  return bill_body(number, Json::array({bill_line("A100", 1, 40)}), Json::array({bill_payment("CREDIT TERM", "", 40)}));
}

// The accountant applies a receipt to the bill's receivable: the invoice's
// paid amount first (the accounting product takes the invoice it settles),
// then the receipt and its knock-off. Committed before the re-post reads the
// knock-offs, it refuses the re-post and stays on the old receivable.
TEST_P(AccountantRace, AReceiptTheAccountantAppliesFirstRefusesTheRepost) {
  const std::string number = "CS-8141";
  expect_posted(post("/post_bill", credit_bill_of(number)));
  const std::string receivable = receivable_key(number);
  const int key = 880201;
  {
    auto round = round_begin();
    accountant_starts(*round, invoice_paid_sql(receivable, 15));
    std::vector<std::string> rest = receipt_rows(key, fmt::format("OR-{}", number), 15, receivable);
    rest.push_back(outstanding_settled_sql(15));
    accountant_goes_on(*round, rest);
    repost_waits_on_the_accountant(*round, reposted(credit_bill_of(number)));
    ASSERT_TRUE(round->settling->commit(false));
    EXPECT_EQ(refusal(round->answer.get()),
              "/post_bill direct handler failed: This Doc: CS-8141 is knocked off with PM OR-CS-8141. Unapply it "
              "before void/repost.");
  }
  EXPECT_EQ(receivable_key(number), receivable);
  EXPECT_EQ(rows(fmt::format("SELECT TODOCKEY FROM AR_KNOCKOFF WHERE DOCKEY={}", key)), receivable + "\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// The re-post has taken the receivable before the accountant reaches it:
// the accountant waits until the old receivable is gone, then finds nothing.
TEST_P(AccountantRace, ARepostThatTookTheReceivableFirstWinsWhole) {
  const std::string number = "CS-8142";
  expect_posted(post("/post_bill", credit_bill_of(number)));
  const std::string receivable = receivable_key(number);
  {
    auto round = round_begin();
    repost_held_after_its_locks(*round, reposted(credit_bill_of(number)));
    accountant_starts(*round, invoice_paid_sql(receivable, 15));
    ASSERT_TRUE(
        test::statement_waited(round->monitor, "UPDATE AR_IV SET PAYMENTAMT", test::attachment_id(round->monitor)));
    repost_wins(*round);
  }
  EXPECT_NE(receivable_key(number), receivable);
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// A cash sale paid twice, voided while the accountant bank-reconciles its
// two receipt lines in the opposite order to the void's guard: the second
// line first, then, once the guard holds the first and waits at the
// second, the first. The lock manager finds the deadlock and fails one of
// the two waits, whichever times out first. When it is the void's, the
// void rolls back whole and tries again, and that try waits for the
// accountant: once the reconciliation is committed the void refuses with
// the reconciliation text, nothing of the bill written, both lines
// reconciled. When it is the accountant's, the accountant's work is rolled
// back as the product does on an error, and the void goes through whole.
TEST_P(AccountantRace, AReconciliationThatDeadlocksWithTheVoidEndsWholeWhicheverSideLoses) {
  const std::string number = "CS-8160";
  Json sale = bill_body(number, Json::array({bill_line("A100", 3, 10.45)}),
                        {bill_payment("CASH", "", 10), bill_payment("VISA", "310-001", 21.35)});
  expect_posted(post("/post_bill", sale));
  const std::string receipt_lines = fmt::format(
      "FROM GL_TRANS WHERE GLTRANSID=(SELECT GLTRANSID FROM AR_PM WHERE DOCNO='{}') AND FROMDOCTYPE='OR' AND "
      "TABLETYPE='M'",
      number);
  const std::string first_line = value("SELECT MIN(DOCKEY) " + receipt_lines);
  const std::string last_line = value("SELECT MAX(DOCKEY) " + receipt_lines);
  ASSERT_NE(first_line, last_line);
  const auto reconcile = [](const std::string& line) {
    return fmt::format("UPDATE GL_TRANS SET RECONDATE='2024-06-30' WHERE DOCKEY={}", line);
  };
  // The guard's locked read of the bill's recorded ledger lines, which
  // locks them one after the other, by their keys.
  static constexpr const char* guard_lines = "FROM GL_TRANS WHERE DOCKEY IN";
  // The transaction of the guard's waiting read, from a fresh look.
  const auto guard_transaction = [](Connection& monitor) {
    auto look = Transaction::begin(monitor, test::fresh_read_committed(true));
    EXPECT_TRUE(look) << look.error().message;
    const std::string id = bill_posting::test::dump_rows(
        monitor, "SELECT MON$TRANSACTION_ID FROM MON$STATEMENTS WHERE MON$STATE=1 AND MON$ATTACHMENT_ID<>"
                 "CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING '" +
                     std::string(guard_lines) + "'");
    if (look) (void)look->rollback(false);
    return id;
  };
  const std::string before = bill_posting::test::whole_dump(*connection);
  sale["sl_cs"]["cancelled"] = true;
  bool void_lost = false;
  {
    auto round = round_begin();
    accountant_starts(*round, reconcile(last_line));
    accountant_goes_on(*round, {});
    round->answer = std::async(std::launch::async, [this, sale] { return post("/post_bill", sale); });
    const std::int64_t accountant = test::attachment_id(round->accountant);
    ASSERT_TRUE(test::statement_waited(round->monitor, guard_lines, accountant));
    const std::string first_try = guard_transaction(round->monitor);
    ASSERT_NE(first_try, "");
    // Waits on the line the guard holds until the deadlock is found.
    auto crossing = round->accountant.execute(reconcile(first_line));
    void_lost = crossing.has_value();
    std::printf("the deadlock was lost by the %s\n", void_lost ? "void" : "accountant");
    if (void_lost) {
      ASSERT_TRUE(test::statement_waited(round->monitor, guard_lines, accountant));
      // Another transaction: the first try ended with the deadlock.
      EXPECT_NE(guard_transaction(round->monitor), first_try);
      ASSERT_TRUE(round->settling->commit(false));
      EXPECT_EQ(refusal(round->answer.get()),
                "/post_bill direct handler failed: This Doc: CS-8160 is done Bank Reconciliation. Cannot void/repost.");
    } else {
      EXPECT_NE(crossing.error().message.find("deadlock"), std::string::npos) << crossing.error().message;
      ASSERT_TRUE(round->settling->rollback(false));
      expect_posted(round->answer.get());
    }
  }
  if (void_lost) {
    EXPECT_EQ(rows("SELECT COUNT(*) " + receipt_lines + " AND RECONDATE IS NOT NULL"), "2\n");
    ASSERT_TRUE(db->run_isql("UPDATE GL_TRANS SET RECONDATE=NULL " + receipt_lines.substr(receipt_lines.find("WHERE")) +
                             ";\nCOMMIT;"));
    EXPECT_EQ(bill_posting::test::whole_dump(*connection), before);
  } else {
    EXPECT_EQ(rows(fmt::format("SELECT CANCELLED FROM SL_CS WHERE DOCNO='{}'", number)), "true\n");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM GL_TRANS WHERE RECONDATE IS NOT NULL"), "0\n");
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM AR_PM WHERE DOCNO STARTING WITH '{}'", number)), "0\n");
  }
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// A cash sale of 30.00 whose payment the accountant has unapplied, and
// another invoice of the customer's, INV-Z, of 100.00 with its ledger lines.
class PaymentRace : public AccountantRace {
 protected:
  Json sale;
  std::string payment;
  void SetUp() override {
    AccountantRace::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sale = bill_body("CS-8150", Json::array({bill_line("B200", 2, 15)}), Json::array({bill_payment("CASH", "", 30)}));
    expect_posted(post("/post_bill", sale));
    payment = payment_key("CS-8150");
    std::string script = fmt::format(
        "DELETE FROM AR_KNOCKOFF WHERE FROMDOCTYPE='PM' AND FROMDOCKEY={0};\n"
        "UPDATE AR_IV SET PAYMENTAMT=0 WHERE DOCNO='CS-8150';\n"
        "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+130 WHERE CODE='300-C0001';\n"
        "INSERT INTO AR_IV (DOCKEY, DOCNO, DOCDATE, CODE, JOURNAL, GLTRANSID, DOCAMT, CANCELLED, STATUS, PAYMENTAMT) "
        "VALUES (880401, 'INV-Z', '2024-06-02', '300-C0001', 'SALES', 880401, 100, FALSE, 0, 0);\n"
        "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, DR, "
        "CR, LOCALDR, LOCALCR) VALUES (880401, FALSE, FALSE, 880401, 'INV-Z', 'IV', 880401, 'M', '300-C0001', 100, 0, "
        "100, 0);\n"
        "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, DR, "
        "CR, LOCALDR, LOCALCR) VALUES (880402, FALSE, FALSE, 880401, 'INV-Z', 'IV', 880401, 'S', '500-000', 0, 100, 0, "
        "100);\n",
        payment);
    if (has_unapplied_amounts()) script += fmt::format("UPDATE AR_PM SET UNAPPLIEDAMT=30 WHERE DOCKEY={};\n", payment);
    ASSERT_TRUE(db->run_isql(script + "COMMIT;"));
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
  // The accounting product takes the payment it applies first.
  std::string payment_taken_sql() {
    const char* form = has_unapplied_amounts() ? "UPDATE AR_PM SET UNAPPLIEDAMT=UNAPPLIEDAMT-30 WHERE DOCKEY={}"
                                               : "UPDATE AR_PM SET DOCDATE=DOCDATE WHERE DOCKEY={}";
    return fmt::format(fmt::runtime(form), payment);
  }
  std::vector<std::string> applied_to_inv_z() {
    return {fmt::format("INSERT INTO AR_KNOCKOFF (DOCKEY, FROMDOCTYPE, TODOCTYPE, FROMDOCKEY, TODOCKEY, KOAMT, "
                        "LOCALKOAMT, GAINLOSS, KOTAXDATE) VALUES (880401, 'PM', 'IV', {}, 880401, 30, 30, 0, "
                        "'2024-06-02')",
                        payment),
            "UPDATE AR_IV SET PAYMENTAMT=PAYMENTAMT+30 WHERE DOCKEY=880401", outstanding_settled_sql(30)};
  }
};

// The accountant applies the bill's payment to INV-Z first: the re-post
// then finds the payment settling a document it did not write, and refuses.
TEST_P(PaymentRace, ThePaymentAppliedElsewhereFirstRefusesTheRepost) {
  {
    auto round = round_begin();
    accountant_starts(*round, payment_taken_sql());
    accountant_goes_on(*round, applied_to_inv_z());
    repost_waits_on_the_accountant(*round, reposted(sale));
    ASSERT_TRUE(round->settling->commit(false));
    EXPECT_EQ(refusal(round->answer.get()),
              "/post_bill direct handler failed: This Doc: CS-8150 is knocked off with IV INV-Z. Unapply it before "
              "void/repost.");
  }
  EXPECT_EQ(payment_key("CS-8150"), payment);
  EXPECT_EQ(rows("SELECT FROMDOCKEY FROM AR_KNOCKOFF WHERE DOCKEY=880401"), payment + "\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// The re-post has taken the payment first: the accountant waits until it is
// gone, then finds nothing to apply, and INV-Z stays unpaid.
TEST_P(PaymentRace, ARepostThatTookThePaymentFirstWinsWhole) {
  {
    auto round = round_begin();
    repost_held_after_its_locks(*round, reposted(sale));
    accountant_starts(*round, payment_taken_sql());
    ASSERT_TRUE(test::statement_waited(round->monitor, "UPDATE AR_PM SET", test::attachment_id(round->monitor)));
    repost_wins(*round);
  }
  EXPECT_NE(payment_key("CS-8150"), payment);
  EXPECT_EQ(rows("SELECT PAYMENTAMT FROM AR_IV WHERE DOCKEY=880401"), "0\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM AR_KNOCKOFF WHERE TODOCKEY=880401 AND TODOCTYPE='IV'"), "0\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

INSTANTIATE_TEST_SUITE_P(Layouts, AccountantChanges,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes,
                                           test::with_unapplied_amounts),
                         test::layout_name);
INSTANTIATE_TEST_SUITE_P(Layouts, AccountantRace,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes,
                                           test::with_unapplied_amounts),
                         test::layout_name);
INSTANTIATE_TEST_SUITE_P(Layouts, PaymentRace,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes,
                                           test::with_unapplied_amounts),
                         test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
