// A payment or cash book the accountant gave another number is the
// accountant's, as a renumbered sale or receivable is: the bill's next void
// or re-post refuses with nothing written, naming it by the number it now
// carries, instead of taking it back by its key as the bill's. Once the
// accountant numbers it back, or deletes it, the operation goes through
// and the books are right. A number that still is one of the bill's own
// ("{bill}-2") leaves it the bill's, taken back as before.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::as_repost;
using test::as_void;
using test::bill_body;
using test::bill_line;
using test::bill_payment;
using test::cash_sale;

// One A100 at 122.30 paid by card: its payment and cash book go to the
// card's account.
Json card_sale(const std::string& number) {
  return bill_body(number, Json::array({bill_line("A100", 1, 122.3)}),
                   Json::array({bill_payment("VISA", "310-001", 122.3)}));
}

// What the accountant renumbered of the bill's money side.
enum class Renumbered { cash_book, with_lines, with_payment };

class RenumberedMoney : public test::LayoutPostingApi {
 protected:
  std::string key_of(const char* table, const std::string& number) {
    return value(fmt::format("SELECT DOCKEY FROM {} WHERE DOCNO='{}'", table, number));
  }
  std::string everything() { return bill_posting::test::whole_dump(*connection); }
  std::string outstanding() { return value("SELECT OUTSTANDING FROM AR_CUSTOMER WHERE CODE='300-C0001'"); }

  // The statements that give the bill's cash book (and, as `what` says,
  // its ledger lines and its payment) the number `to`, from `from`.
  std::string renumbered_sql(Renumbered what, const std::string& from, const std::string& to,
                             const std::string& group) {
    std::string sql = fmt::format("UPDATE GL_CB SET DOCNO='{1}' WHERE DOCNO='{0}';\n", from, to);
    if (what != Renumbered::cash_book) {
      sql += fmt::format("UPDATE GL_TRANS SET REF1='{1}' WHERE GLTRANSID={2} AND REF1='{0}';\n", from, to, group);
    }
    if (what == Renumbered::with_payment) {
      sql += fmt::format("UPDATE AR_PM SET DOCNO='{1}' WHERE DOCNO='{0}';\n", from, to);
    }
    return sql;
  }

  // The accountant deletes what it renumbered, as Ardeno-Account deletes
  // a cash book: with its line and its ledger lines, and the payment those
  // lines are also of, its knock-off taken off the receivable again.
  std::string deleted_sql(const std::string& renumbered, const std::string& number, const std::string& group,
                          double amount) {
    const std::string cash_book = key_of("GL_CB", renumbered);
    const std::string payment = value(fmt::format(
        "SELECT DOCKEY FROM AR_PM WHERE DOCNO IN ('{}', '{}') AND GLTRANSID={}", number, renumbered, group));
    return fmt::format(
        "UPDATE AR_IV SET PAYMENTAMT=COALESCE(PAYMENTAMT,0)-{3} WHERE DOCKEY IN (SELECT TODOCKEY FROM AR_KNOCKOFF "
        "WHERE FROMDOCTYPE='PM' AND FROMDOCKEY={1});\n"
        "UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0)+{3} WHERE CODE='300-C0001';\n"
        "DELETE FROM AR_KNOCKOFF WHERE FROMDOCTYPE='PM' AND FROMDOCKEY={1};\n"
        "DELETE FROM GL_TRANS WHERE GLTRANSID={2};\nDELETE FROM GL_CBDTL WHERE DOCKEY={0};\n"
        "DELETE FROM GL_CB WHERE DOCKEY={0};\nDELETE FROM AR_PM WHERE DOCKEY={1};\n",
        cash_book, payment, group, amount);
  }

  // The text of `body`'s refusal, which writes nothing.
  std::string refusal_of(const Json& body) {
    const std::string before = everything();
    const auto answer = post("/post_bill", body);
    EXPECT_EQ(answer.first, 500) << answer.second.dump();
    EXPECT_EQ(everything(), before);
    return answer.second.value("error_message", "");
  }

  // The void and the re-post each refused naming `named` and advising
  // `advice`, nothing written.
  void expect_refused(const Json& bill, const std::vector<std::string>& named) {
    const std::string before = everything();
    for (const auto& [name, body] : {std::pair{"void", as_void(bill)}, {"re-post", as_repost(bill)}}) {
      SCOPED_TRACE(name);
      const auto answer = post("/post_bill", body);
      EXPECT_EQ(answer.first, 500) << answer.second.dump();
      const std::string text = answer.second.value("error_message", "");
      for (const std::string& part : named) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
      EXPECT_EQ(everything(), before);
    }
  }
};

// A cash sale and a card-paid bill; the cash book renumbered alone, with
// its ledger lines, and with its payment; each followed by numbering it
// back or by deleting it, then voided or re-posted.
TEST_P(RenumberedMoney, ARenumberedCashBookOrPaymentRefusesUntilNumberedBackOrDeleted) {
  struct Renumbering {
    const char* name;
    Renumbered what;
  };
  const Renumbering renumberings[] = {{"cash book alone", Renumbered::cash_book},
                                      {"cash book with its ledger lines", Renumbered::with_lines},
                                      {"cash book with its payment and lines", Renumbered::with_payment}};
  int bill = 8800;
  for (const bool card : {false, true}) {
    for (const Renumbering& renumbering : renumberings) {
      for (const bool deleted : {false, true}) {
        for (const bool voided : {false, true}) {
          const std::string number = fmt::format("KR-{}", ++bill);
          const std::string renumbered = fmt::format("OR-{}", bill);
          SCOPED_TRACE(fmt::format("{}, {}, {}, then {}", card ? "card sale" : "cash sale", renumbering.name,
                                   deleted ? "deleted" : "numbered back", voided ? "voided" : "re-posted"));
          const double amount = card ? 122.3 : 31.35;
          const Json sale = card ? card_sale(number) : cash_sale(number);
          expect_posted(post("/post_bill", sale));
          const std::string posted = outstanding();
          const std::string group = value(fmt::format("SELECT GLTRANSID FROM AR_PM WHERE DOCNO='{}'", number));
          ASSERT_TRUE(db->run_isql(renumbered_sql(renumbering.what, number, renumbered, group) + "COMMIT;"));
          std::vector<std::string> named = {
              fmt::format("This Doc: {} was changed in Ardeno-Account after it was posted: ", number),
              fmt::format("the cash book {0} (number {0}, posted {1}): change its number back to {1} or delete the "
                          "cash book in Ardeno-Account",
                          renumbered, number),
              ". Nothing was written; do each of these, then void/repost again."};
          if (renumbering.what == Renumbered::with_payment) {
            named.push_back(fmt::format("the payment PM {0} (number {0}, posted {1}): change its number back to {1} "
                                        "or delete the payment in Ardeno-Account",
                                        renumbered, number));
          }
          expect_refused(sale, named);

          if (deleted) {
            ASSERT_TRUE(db->run_isql(deleted_sql(renumbered, number, group, amount) + "COMMIT;"));
          } else {
            ASSERT_TRUE(db->run_isql(renumbered_sql(renumbering.what, renumbered, number, group) + "COMMIT;"));
          }
          expect_posted(post("/post_bill", voided ? as_void(sale) : as_repost(sale)));
          const std::string live = rows(
              fmt::format("SELECT (SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{0}' AND CANCELLED=FALSE), (SELECT "
                          "COUNT(*) FROM AR_PM WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM GL_CB WHERE DOCNO='{0}'), "
                          "(SELECT COUNT(*) FROM GL_CB WHERE DOCNO='{1}') + (SELECT COUNT(*) FROM AR_PM WHERE "
                          "DOCNO='{1}') + (SELECT COUNT(*) FROM GL_TRANS WHERE REF1='{1}') FROM RDB$DATABASE",
                          number, renumbered));
          EXPECT_EQ(live, voided ? "0|0|0|0\n" : "1|1|1|0\n");
          if (!voided) EXPECT_EQ(outstanding(), posted);
          EXPECT_ACCOUNTING_INVARIANTS(db->settings());
        }
      }
    }
  }
}

// Renumbered under another of the bill's own numbers, with its lines and
// its payment: still the bill's, taken back by the void and the re-post as
// it stands.
TEST_P(RenumberedMoney, ACashBookUnderAnotherOfTheBillsNumbersIsStillTakenBack) {
  int bill = 8900;
  for (const bool voided : {false, true}) {
    SCOPED_TRACE(voided ? "void" : "re-post");
    const std::string number = fmt::format("KR-{}", ++bill);
    const std::string second = number + "-2";
    const Json sale = cash_sale(number);
    expect_posted(post("/post_bill", sale));
    const std::string group = value(fmt::format("SELECT GLTRANSID FROM AR_PM WHERE DOCNO='{}'", number));
    ASSERT_TRUE(db->run_isql(renumbered_sql(Renumbered::with_payment, number, second, group) + "COMMIT;"));
    expect_posted(post("/post_bill", voided ? as_void(sale) : as_repost(sale)));
    EXPECT_EQ(rows(fmt::format("SELECT (SELECT COUNT(*) FROM GL_CB WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM AR_PM "
                               "WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM GL_TRANS WHERE REF1='{0}') FROM RDB$DATABASE",
                               second)),
              "0|0|0\n");
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM GL_CB WHERE DOCNO='{}'", number)), voided ? "0\n" : "1\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The accountant deleted the bill's receivable with its knock-off and
// ledger group, then gave its payment a number of its own: nothing of the
// bill's reaches the payment or its cash book any more. The first refusal
// names both, each with what clears it, so that doing what it says, once
// and no more, lets the re-post through: the test acts on each entry the
// text lists, numbering back what it says to number back (or deleting it,
// as the entry also allows) and deleting what it says to delete, as
// Ardeno-Account deletes a payment (with its knock-offs) or a cash book
// (with its lines, its ledger lines and the payment of them).
TEST_P(RenumberedMoney, APaymentRenumberedAfterItsReceivableWentIsRefusedWithItsCashBookAtOnce) {
  int bill = 8950;
  for (const bool number_back : {false, true}) {
    const std::string number = fmt::format("KR-{}", ++bill);
    const std::string renumbered = fmt::format("OR-{}", bill);
    SCOPED_TRACE(number_back ? "numbered back" : "deleted");
    const Json sale = cash_sale(number);
    const Json again = as_repost(sale);
    expect_posted(post("/post_bill", sale));
    const std::string payment = key_of("AR_PM", number);
    const std::string cash_book = key_of("GL_CB", number);
    const std::string receivable = key_of("AR_IV", number);
    const std::string first = value(fmt::format("SELECT GLTRANSID FROM AR_IV WHERE DOCKEY={}", receivable));
    const std::string second = value(fmt::format("SELECT GLTRANSID FROM AR_PM WHERE DOCKEY={}", payment));
    ASSERT_TRUE(db->run_isql(fmt::format(
        "DELETE FROM AR_KNOCKOFF WHERE TODOCTYPE='IV' AND TODOCKEY={0};\nDELETE FROM GL_TRANS WHERE GLTRANSID={1};\n"
        "DELETE FROM AR_IV WHERE DOCKEY={0};\nCOMMIT;\nUPDATE AR_PM SET DOCNO='{2}' WHERE DOCKEY={3};\nCOMMIT;",
        receivable, first, renumbered, payment)));
    const std::string text = refusal_of(again);
    const std::string head = fmt::format("This Doc: {} was changed in Ardeno-Account after it was posted: ", number);
    const std::string tail = ". Nothing was written; do each of these, then void/repost again.";
    ASSERT_NE(text.find(head), std::string::npos) << text;
    ASSERT_TRUE(text.ends_with(tail)) << text;
    const std::string payment_entry = fmt::format(
        "the payment PM {0} (number {0}, posted {1}): change its number back to {1} or delete the payment in "
        "Ardeno-Account",
        renumbered, number);
    const std::string cash_book_entry = fmt::format(
        "the cash book {} (the bill's documents no longer reach it): delete it in Ardeno-Account", number);
    std::string entries = text.substr(text.find(head) + head.size());
    entries.resize(entries.size() - tail.size());
    EXPECT_EQ(entries, payment_entry + " | " + cash_book_entry);

    // What the words say, entry by entry, and nothing else.
    std::string follow;
    if (entries.find(payment_entry) != std::string::npos) {
      follow += number_back ? fmt::format("UPDATE AR_PM SET DOCNO='{}' WHERE DOCKEY={};\n", number, payment)
                            : fmt::format("DELETE FROM AR_KNOCKOFF WHERE FROMDOCTYPE='PM' AND FROMDOCKEY={0};\n"
                                          "DELETE FROM AR_PM WHERE DOCKEY={0};\n",
                                          payment);
    }
    if (entries.find(cash_book_entry) != std::string::npos) {
      follow += fmt::format(
          "DELETE FROM GL_TRANS WHERE GLTRANSID={0};\nDELETE FROM GL_CBDTL WHERE DOCKEY={1};\nDELETE FROM GL_CB "
          "WHERE DOCKEY={1};\nDELETE FROM AR_KNOCKOFF WHERE FROMDOCTYPE='PM' AND FROMDOCKEY IN (SELECT DOCKEY FROM "
          "AR_PM WHERE GLTRANSID={0});\nDELETE FROM AR_PM WHERE GLTRANSID={0};\n",
          second, cash_book);
    }
    ASSERT_TRUE(db->run_isql(follow + "COMMIT;"));
    expect_posted(post("/post_bill", again));
    const std::string live = rows(
        fmt::format("SELECT (SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{0}' AND CANCELLED=FALSE), (SELECT COUNT(*) "
                    "FROM AR_IV WHERE DOCNO='{0}' AND CANCELLED=FALSE), (SELECT COUNT(*) FROM AR_PM WHERE DOCNO IN "
                    "('{0}', '{1}')), (SELECT COUNT(*) FROM GL_CB WHERE DOCNO='{0}') FROM RDB$DATABASE",
                    number, renumbered));
    EXPECT_EQ(live, "1|1|1|1\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The accountant renumbered the payment or the cash book and changed the
// money's amount (payment, cash book and ledger lines): numbered back
// alone, the document would be refused again for its amount, so its entry
// asks for both. The test does what each entry says and no more: the
// number back where it says so, an amount back where it says to undo.
TEST_P(RenumberedMoney, ARenumberedDocumentWithAnotherAmountIsAskedToUndoBoth) {
  int bill = 8980;
  for (const bool cash_book_renumbered : {false, true}) {
    const std::string number = fmt::format("KR-{}", ++bill);
    const std::string renumbered = fmt::format("OR-{}", bill);
    SCOPED_TRACE(cash_book_renumbered ? "cash book renumbered" : "payment renumbered");
    const Json sale = cash_sale(number);
    expect_posted(post("/post_bill", sale));
    const std::string payment = key_of("AR_PM", number);
    const std::string cash_book = key_of("GL_CB", number);
    const std::string group = value(fmt::format("SELECT GLTRANSID FROM AR_PM WHERE DOCKEY={}", payment));
    const char* table = cash_book_renumbered ? "GL_CB" : "AR_PM";
    const std::string& key = cash_book_renumbered ? cash_book : payment;
    const auto payment_amount = [&](const char* amount) {
      return fmt::format("UPDATE AR_PM SET DOCAMT={} WHERE DOCKEY={};\n", amount, payment);
    };
    const auto cash_book_amount = [&](const char* amount) {
      return fmt::format("UPDATE GL_CB SET DOCAMT={0} WHERE DOCKEY={1};\nUPDATE GL_CBDTL SET AMOUNT={0}, "
                         "LOCALAMOUNT={0} WHERE DOCKEY={1};\n",
                         amount, cash_book);
    };
    const auto lines_amount = [&](const char* amount) {
      return fmt::format("UPDATE GL_TRANS SET DR={0}, LOCALDR={0} WHERE GLTRANSID={1} AND DR<>0;\nUPDATE GL_TRANS SET "
                         "CR={0}, LOCALCR={0} WHERE GLTRANSID={1} AND CR<>0;\n",
                         amount, group);
    };
    ASSERT_TRUE(db->run_isql(fmt::format("UPDATE {} SET DOCNO='{}' WHERE DOCKEY={};\n", table, renumbered, key) +
                             payment_amount("35") + cash_book_amount("35") + lines_amount("35") + "COMMIT;"));
    const std::string text = refusal_of(as_repost(sale));
    const std::string kind = cash_book_renumbered ? "cash book" : "payment";
    const std::string asked = fmt::format(
        "change its number back to {} and undo its other changes, or delete the {} in Ardeno-Account", number, kind);
    EXPECT_NE(text.find(asked), std::string::npos) << text;

    // Each entry, as the text lists them, by the document it names.
    std::string follow;
    const std::string payment_name = fmt::format("the payment PM {} (", cash_book_renumbered ? number : renumbered);
    const std::string cash_book_name = fmt::format("the cash book {} (", cash_book_renumbered ? renumbered : number);
    for (const auto& [name, undo] : {std::pair{payment_name, payment_amount("31.35")},
                                     {cash_book_name, cash_book_amount("31.35")},
                                     {fmt::format("the ledger group {} (", group), lines_amount("31.35")}}) {
      const auto at = text.find(name);
      ASSERT_NE(at, std::string::npos) << name << "\n" << text;
      const std::string entry = text.substr(at, text.find(" | ", at) - at);
      const bool number_back = entry.find("change its number back to") != std::string::npos;
      if (number_back) follow += fmt::format("UPDATE {} SET DOCNO='{}' WHERE DOCKEY={};\n", table, number, key);
      if (!number_back || entry.find("undo its other changes") != std::string::npos) follow += undo;
    }
    ASSERT_TRUE(db->run_isql(follow + "COMMIT;"));
    expect_posted(post("/post_bill", as_repost(sale)));
    EXPECT_EQ(rows(fmt::format("SELECT (SELECT COUNT(*) FROM AR_PM WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM GL_CB "
                               "WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM GL_CB WHERE DOCNO='{1}') + (SELECT COUNT(*) "
                               "FROM AR_PM WHERE DOCNO='{1}') FROM RDB$DATABASE",
                               number, renumbered)),
              "1|1|0\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// As above, with the payment, its cash book and their lines renumbered and
// the receipt's bank line reconciled: the closure no longer reaches that
// line, and once the payment carried the bill's number again it would
// refuse for the reconciliation, which the first answer never said. The
// first answer says it, with the renumberings beside; undone and numbered
// back as it says, the re-post goes through.
TEST_P(RenumberedMoney, AReconciledReceiptTheClosureNoLongerReachesRefusesWithTheRenumbering) {
  const std::string number = "KR-8975";
  const std::string renumbered = "OR-8975";
  const Json sale = cash_sale(number);
  expect_posted(post("/post_bill", sale));
  const std::string payment = key_of("AR_PM", number);
  const std::string receivable = key_of("AR_IV", number);
  const std::string first = value(fmt::format("SELECT GLTRANSID FROM AR_IV WHERE DOCKEY={}", receivable));
  const std::string second = value(fmt::format("SELECT GLTRANSID FROM AR_PM WHERE DOCKEY={}", payment));
  ASSERT_TRUE(db->run_isql(fmt::format(
      "DELETE FROM AR_KNOCKOFF WHERE TODOCTYPE='IV' AND TODOCKEY={0};\nDELETE FROM GL_TRANS WHERE GLTRANSID={1};\n"
      "DELETE FROM AR_IV WHERE DOCKEY={0};\nCOMMIT;\n{2}UPDATE GL_TRANS SET RECONDATE=CURRENT_DATE WHERE "
      "GLTRANSID={3} AND TABLETYPE='M';\nCOMMIT;",
      receivable, first, renumbered_sql(Renumbered::with_payment, number, renumbered, second), second)));
  EXPECT_EQ(refusal_of(as_repost(sale)),
            fmt::format("/post_bill direct handler failed: This Doc: {0} is done Bank Reconciliation. Cannot "
                        "void/repost. Beside it, this bill was changed in Ardeno-Account after it was posted: the "
                        "payment PM {1} (number {1}, posted {0}): change its number back to {0} or delete the payment "
                        "in Ardeno-Account | the cash book {1} (number {1}, posted {0}): change its number back to {0} "
                        "or delete the cash book in Ardeno-Account. Nothing was written; do each of these too, then "
                        "void/repost again.",
                        number, renumbered));
  ASSERT_TRUE(db->run_isql(fmt::format("UPDATE GL_TRANS SET RECONDATE=NULL WHERE GLTRANSID={};\n", second) +
                           renumbered_sql(Renumbered::with_payment, renumbered, number, second) + "COMMIT;"));
  expect_posted(post("/post_bill", as_repost(sale)));
  EXPECT_EQ(
      rows(fmt::format("SELECT (SELECT COUNT(*) FROM AR_IV WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM AR_PM WHERE "
                       "DOCNO='{0}'), (SELECT COUNT(*) FROM GL_CB WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM GL_CB "
                       "WHERE DOCNO='{1}') FROM RDB$DATABASE",
                       number, renumbered)),
      "1|1|1|0\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// The receivable renumbered with its ledger lines, and the receipt's bank
// line reconciled: the renumbering refuses at once, and once numbered
// back the void or re-post would refuse for the reconciliation, which an
// answer naming the renumbering alone never said. The first answer says
// the reconciliation, with the renumbering beside; both undone, the
// operation goes through.
TEST_P(RenumberedMoney, ARenumberedReceivableBesideAReconciledReceiptRefusesWithTheReconciliationFirst) {
  int bill = 8990;
  for (const bool voided : {false, true}) {
    SCOPED_TRACE(voided ? "void" : "re-post");
    const std::string number = fmt::format("KR-{}", ++bill);
    const std::string renumbered = fmt::format("INV-{}", bill);
    const Json sale = cash_sale(number);
    const Json body = voided ? as_void(sale) : as_repost(sale);
    expect_posted(post("/post_bill", sale));
    const std::string receivable = key_of("AR_IV", number);
    const std::string first = value(fmt::format("SELECT GLTRANSID FROM AR_IV WHERE DOCKEY={}", receivable));
    const std::string second = value(fmt::format("SELECT GLTRANSID FROM AR_PM WHERE DOCNO='{}'", number));
    const auto renumbering = [&](const std::string& from, const std::string& to) {
      return fmt::format("UPDATE GL_TRANS SET REF1='{1}' WHERE GLTRANSID={2} AND REF1='{0}';\n"
                         "UPDATE AR_IV SET DOCNO='{1}' WHERE DOCKEY={3};\n",
                         from, to, first, receivable);
    };
    ASSERT_TRUE(db->run_isql(renumbering(number, renumbered) +
                             fmt::format("COMMIT;\nUPDATE GL_TRANS SET RECONDATE='2024-06-30' WHERE FROMDOCTYPE='OR' "
                                         "AND TABLETYPE='M' AND GLTRANSID={};\nCOMMIT;",
                                         second)));
    EXPECT_EQ(refusal_of(body),
              fmt::format("/post_bill direct handler failed: This Doc: {0} is done Bank Reconciliation. Cannot "
                          "void/repost. Beside it, this bill was "
                          "changed in Ardeno-Account after it was posted: the receivable IV {1} (number {1}, posted "
                          "{0}): change its number back to {0} or delete the receivable in Ardeno-Account. Nothing "
                          "was written; do each of these too, then void/repost again.",
                          number, renumbered));
    ASSERT_TRUE(db->run_isql(fmt::format("UPDATE GL_TRANS SET RECONDATE=NULL WHERE GLTRANSID={};\n", second) +
                             renumbering(renumbered, number) + "COMMIT;"));
    expect_posted(post("/post_bill", body));
    EXPECT_EQ(rows(fmt::format("SELECT (SELECT COUNT(*) FROM AR_IV WHERE DOCNO='{0}' AND CANCELLED=FALSE), (SELECT "
                               "COUNT(*) FROM AR_PM WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM AR_IV WHERE DOCNO='{1}') "
                               "FROM RDB$DATABASE",
                               number, renumbered)),
              voided ? "0|0|0\n" : "1|1|0\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RenumberedMoney,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes), test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
