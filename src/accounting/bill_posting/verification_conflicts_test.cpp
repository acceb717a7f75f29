// Post verification and document number conflicts on the seeded documents
// of the accounting fixture: CS-01040 (two lines, dated 2024-05-01, 5.50,
// customer 300-C0001, time 09:15:02) and CS-01043 (three lines, no time).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "accounting/bill_posting/document_conflicts.hpp"
#include "accounting/bill_posting/post_verification.hpp"
#include "accounting_invariants/accounting_invariants.hpp"
#include "firebird/firebird_test_database.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

using testing::FirebirdTestDatabase;

// A request with just what the checks read: the number, the amount, and the date and customer of
// CS-01040. The lines are empty rows, since verification compares only how many there are.
BillPostingRequest request_for(std::string bill_no, std::size_t lines, double docamt = 5.5) {
  BillPostingRequest request;
  request.billNo = std::move(bill_no);
  request.sl_csdtl.resize(lines);
  request.sl_cs.docamt = docamt;
  request.sl_cs.docdate = "2024-05-01";
  request.sl_cs.code = "300-C0001";
  return request;
}

// Each test gets a database of its own. TearDown checks the accounting invariants on it, so a test
// that commits rows of its own deletes them before it ends.
class SeededDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto created = FirebirdTestDatabase::create({"schema.sql", "generators.sql", "posting.sql"});
    ASSERT_TRUE(created) << created.error().message;
    db.emplace(std::move(*created));
  }
  void TearDown() override {
    // The database is absent when SetUp stopped before creating it, and then there is nothing to
    // check.
    if (db) EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }

  // Runs `check` in a transaction that is rolled back afterwards.
  template <class Check>
  void in_transaction(Check check) {
    auto connection = ardenoacc_connect(db->settings());
    ASSERT_TRUE(connection) << connection.error().message;
    auto transaction = Transaction::begin(*connection);
    ASSERT_TRUE(transaction) << transaction.error().message;
    // A failed ASSERT inside `check` leaves only the lambda, so the rollback below and the
    // clean-up in the test body still run.
    check(*transaction);
    ASSERT_TRUE(transaction->rollback());
  }

  std::optional<FirebirdTestDatabase> db;
};

TEST_F(SeededDocuments, AVerifiedPostingAnswersPosted) {
  in_transaction([&](Transaction& transaction) {
    // The sign of the amount picks the document set: 5.5 gives the cash sale tables, a negative
    // amount the sales return ones.
    auto answer = post_verification(transaction, bill_document_set_for(5.5), request_for("CS-01040", 2),
                                    db->settings());
    ASSERT_TRUE(answer) << answer.error().message;
    // The answer is compared as text, so the order of its keys counts too.
    EXPECT_EQ(shared::to_compact_json(*answer),
              fmt::format(R"({{"status":"Posted","docNo":"CS-01040","table":"SL_CS","dockey":1040,"verified":true,)"
                          R"("slDetailCount":2,"arDetailCount":2,"database":"{}"}})",
                          db->settings().database));
  });
}

TEST_F(SeededDocuments, VerificationFailuresNameEveryCount) {
  // The rows are committed because the checks read them over another connection. They give
  // CS-01043 a fourth receivable line, a cash sale whose key is 0, and a return with both headers
  // but no lines.
  ASSERT_TRUE(
      db->run_isql("INSERT INTO AR_IVDTL (DTLKEY, DOCKEY, SEQ, AMOUNT, ACCOUNT) VALUES (2217, 2213, 4, 0, '500-000');\n"
                   "INSERT INTO SL_CS (DOCKEY, DOCNO, DOCAMT) VALUES (0, 'CS-ZERO', 0);\n"
                   "INSERT INTO AR_CN (DOCKEY, DOCNO, CODE, DOCAMT) VALUES (600, 'CN-00600', '300-C0001', 0);\n"
                   "INSERT INTO SL_CN (DOCKEY, DOCNO, CODE, DOCAMT) VALUES (530, 'CN-00600', '300-C0001', 0);\n"
                   "COMMIT;\n"));
  in_transaction([&](Transaction& transaction) {
    const auto& cash_sale = bill_document_set_for(1);
    struct Case {
      const char* name;
      BillPostingRequest request;
      const BillDocumentSet& documents;
      std::string failure;
    };
    // Details read as stored/expected: the fourth receivable line against three requested gives
    // 4/3. A missing header is reported before any counting, with the number as given, its
    // apostrophe not doubled.
    const Case cases[] = {
        {"an extra receivable line", request_for("CS-01043", 3), cash_sale,
         "Post verification failed for CS-01043: SL_CS header=1, AR_IV header=1, SL_CSDTL details=3/3, "
         "AR_IVDTL details=4/3"},
        {"no such header", request_for("CS-0'1", 0), cash_sale,
         "Post verification failed: SL_CS cannot find DOCNO CS-0'1"},
        {"a header key of 0 is no header", request_for("CS-ZERO", 0), cash_sale,
         "Post verification failed: SL_CS cannot find DOCNO CS-ZERO"},
        {"sales return set counts its own tables", request_for("CN-00600", 1), bill_document_set_for(-1),
         "Post verification failed for CN-00600: SL_CN header=1, AR_CN header=1, SL_CNDTL details=0/1, "
         "AR_CNDTL details=0/1"},
    };
    for (const auto& c : cases) {
      auto answer = post_verification(transaction, c.documents, c.request, db->settings());
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().message, c.failure) << c.name;
    }
    // The same return passes once the request has no lines either: 0 stored against 0 expected is
    // a match, not a failure.
    auto returned = post_verification(transaction, bill_document_set_for(-1), request_for("CN-00600", 0),
                                      db->settings());
    ASSERT_TRUE(returned) << returned.error().message;
    EXPECT_EQ((*returned)["table"], "SL_CN");
  });
  ASSERT_TRUE(db->run_isql("DELETE FROM AR_IVDTL WHERE DTLKEY=2217;\nDELETE FROM SL_CS WHERE DOCKEY=0;\n"
                           "DELETE FROM SL_CN WHERE DOCKEY=530;\nDELETE FROM AR_CN WHERE DOCKEY=600;\nCOMMIT;\n"));
}

TEST_F(SeededDocuments, TwoReceivablesFailTheCheck) {
  // The second receivable has no lines, so the details still match at 2/2 and only the header
  // count of 2 can fail the check.
  ASSERT_TRUE(db->run_isql("INSERT INTO AR_IV (DOCKEY, DOCNO, CODE, DOCAMT) VALUES (2300, 'CS-01040', '300-C0001', "
                           "0);\nCOMMIT;\n"));
  in_transaction([&](Transaction& transaction) {
    auto answer = post_verification(transaction, bill_document_set_for(5.5), request_for("CS-01040", 2),
                                    db->settings());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message,
              "Post verification failed for CS-01040: SL_CS header=1, AR_IV header=2, SL_CSDTL details=2/2, "
              "AR_IVDTL details=2/2");
  });
  ASSERT_TRUE(db->run_isql("DELETE FROM AR_IV WHERE DOCKEY=2300;\nCOMMIT;\n"));
}

TEST_F(SeededDocuments, DocumentCountsByNumber) {
  ASSERT_TRUE(db->run_isql("INSERT INTO AR_CN (DOCKEY, DOCNO, CODE, DOCAMT) VALUES (601, 'CS-09999', '300-C0001', 0);\n"
                           "COMMIT;\n"));
  in_transaction([&](Transaction& transaction) {
    // One document table holding the number is enough for true. The apostrophe in the last number
    // must be quoted in the SQL, or the query would fail instead of answering false.
    EXPECT_EQ(document_counts_query(transaction, "CS-01040"), true);
    EXPECT_EQ(document_counts_query(transaction, "CS-09999"), true);  // only a receivable of a return
    EXPECT_EQ(document_counts_query(transaction, "CS-0'9"), false);
    EXPECT_EQ(document_count_by_docno(transaction, "AR_IV", "CS-01043"), 1);
    auto failed = document_count_by_docno(transaction, "NO_SUCH_TABLE", "CS-01043");
    ASSERT_FALSE(failed);
    // Only the end is compared, since the text before it is the server's own.
    EXPECT_TRUE(failed.error().message.ends_with(" | SQL: SELECT COUNT(*) FROM NO_SUCH_TABLE WHERE DOCNO='CS-01043'"))
        << failed.error().message;
  });
  ASSERT_TRUE(db->run_isql("DELETE FROM AR_CN WHERE DOCKEY=601;\nCOMMIT;\n"));
}

TEST_F(SeededDocuments, NumberConflictsOnTheStoredHeader) {
  in_transaction([&](Transaction& transaction) {
    struct Case {
      const char* name;
      DocumentIdentity identity;
      std::optional<std::string> refusal;
    };
    // The stored side is fixed text; the four gaps take the local date, amount, customer and time.
    const std::string conflict_40 =
        "Document number conflict: CS-01040 already belongs to Ardeno-Account bill dated 2024-05-01, amount 5.50, "
        "customer 300-C0001, time 09:15:02. Local bill is dated {}, amount {}, customer {}, time {}. Use a new "
        "document number; Re-Post is blocked to protect the existing Ardeno-Account bill.";
    // A case without a refusal must pass. Dates compare without their time of day, customers
    // without outer blanks or case, and amounts by magnitude: 5.504 against 5.50 passes, 5.505
    // does not. Times count only when both sides have one. The message rounds to two decimals, so
    // 5.505 is refused while showing 5.50 on both sides, and 12.345 shows as 12.35.
    const Case cases[] = {
        {"same bill with its time of day", {"CS-01040", "2024-05-01 14:32:10", 5.5, " 300-c0001 ", "09:15:02"}, {}},
        {"refund magnitude, within 0.004", {"CS-01040", "2024-05-01", -5.504, "300-C0001", ""}, {}},
        {"stored time empty", {"CS-01043", "2024-05-02", 8.5, "300-C0001", "23:59:59"}, {}},
        {"0.005 apart",
         {"CS-01040", "2024-05-01", 5.505, "300-C0001", "09:15:02"},
         fmt::format(fmt::runtime(conflict_40), "2024-05-01", "5.50", "300-C0001", "09:15:02")},
        {"other time",
         {"CS-01040", "2024-05-01", -5.5, "300-C0001", "09:15:03"},
         fmt::format(fmt::runtime(conflict_40), "2024-05-01", "5.50", "300-C0001", "09:15:03")},
        {"other customer",
         {"CS-01040", "2024-05-01", 5.5, "300-C0002", ""},
         fmt::format(fmt::runtime(conflict_40), "2024-05-01", "5.50", "300-C0002", "")},
        {"other date",
         {"CS-01040", "2024-05-02", 12.345, "300-C0001", ""},
         fmt::format(fmt::runtime(conflict_40), "2024-05-02", "12.35", "300-C0001", "")},
        {"no readable header",
         {"CS-0'40", "2024-05-01", 5.5, "300-C0001", ""},
         "Document number conflict: CS-0'40 exists without a readable SL_CS header"},
    };
    for (const auto& c : cases) {
      auto checked = document_number_conflict_check(transaction, "SL_CS", c.identity);
      if (!c.refusal) {
        EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
        continue;
      }
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().message, *c.refusal) << c.name;
    }
  });
}

TEST_F(SeededDocuments, AReconciledAmountIsCheckedOnceMoreAsSent) {
  in_transaction([&](Transaction& transaction) {
    // Stored 5.50; the bill now posts 3.50 after a redemption of 2.00.
    BillPostingRequest request = request_for("CS-01040", 2, 3.5);
    // The time equals the stored one, so the amount is the only difference left.
    request.sl_cs.docref4 = "09:15:02";
    request.docamtBeforeRedemption = 5.5;
    // Neither a re-post nor a cancelled bill: the amount before redemption does not help, and 3.50
    // against 5.50 is refused.
    auto plain = document_number_conflict_resolve(transaction, "SL_CS", request);
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().message.find("Local bill is dated 2024-05-01, amount 3.50"), std::string::npos);
    request.repost = true;
    EXPECT_TRUE(document_number_conflict_resolve(transaction, "SL_CS", request));
    // The flag is cleared so that the cancelled bill is tried on its own; either one lets the 5.50
    // before redemption match.
    request.repost = false;
    request.sl_cs.cancelled = true;
    EXPECT_TRUE(document_number_conflict_resolve(transaction, "SL_CS", request));
    // Now neither 3.50 nor 6.00 matches the stored 5.50, and the refusal names the amount before
    // redemption.
    request.docamtBeforeRedemption = 6.0;
    auto second = document_number_conflict_resolve(transaction, "SL_CS", request);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().message.find("amount 6.00"), std::string::npos) << second.error().message;
  });
}

TEST(DocumentIdentity, ComparesOnlyAsciiLettersIgnoringCase) {
  EXPECT_TRUE(document_identity_matches("2024-05-01", 1, "abc", "", "2024-05-01", 1, "ABC", ""));
  // Letters outside ASCII must agree byte for byte, so the two cases of one do not match.
  EXPECT_FALSE(document_identity_matches("2024-05-01", 1, "\xC3\xA9", "", "2024-05-01", 1, "\xC3\x89", ""));
  // NaN compares false with everything, so an unreadable amount does not match even itself.
  EXPECT_FALSE(document_identity_matches("2024-05-01", std::nan(""), "A", "", "2024-05-01", std::nan(""), "A", ""));
  EXPECT_TRUE(document_identity_matches("2024-05-01", 12.5, "A", "", "2024-05-01", -12.5, "A", ""));
  // The limit lies between these two: a difference of 0.004 still matches, 0.005 does not.
  EXPECT_TRUE(document_identity_matches("2024-05-01", 12.504, "A", "", "2024-05-01", 12.5, "A", ""));
  EXPECT_FALSE(document_identity_matches("2024-05-01", 12.505, "A", "", "2024-05-01", 12.5, "A", ""));
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting
