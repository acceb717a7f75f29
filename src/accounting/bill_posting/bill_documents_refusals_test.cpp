// Bills the writer refuses, each leaving every table as it was; the lookups
// whose failing query is a failure rather than a default; the payment that
// finds no receivable to settle; and a failure injected after every tenth
// statement of a bill, which must leave the database exactly as before.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <tuple>

#include "accounting/bill_posting/bill_lines_writer.hpp"
#include "accounting/bill_posting/cash_book.hpp"
#include "bill_documents/bill_documents_test_support.hpp"
#include "firebird/forwarding_backend.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

using test::BillDocumentsDatabase;

// Builds a bill body with an amount of 10 for customer 300-C0001. Keys in header replace fields
// inside sl_cs and keys in extra replace or add fields beside it, so a case states just what
// differs. A caller that changes docamt must change the lines and payments with it. Lists of one
// row are passed as Json::array, because plain braces around a single Json may copy that object
// instead of making an array of it.
Json refused_bill(Json lines, Json payments, Json header = Json::object(), Json extra = Json::object()) {
  Json sl_cs = {{"docno", "CS-R1"}, {"docdate", "2024-06-02"}, {"code", "300-C0001"}, {"docamt", 10}};
  for (auto it = header.begin(); it != header.end(); ++it) sl_cs[it.key()] = it.value();
  Json body = {
      {"billNo", "CS-R1"}, {"sl_cs", sl_cs}, {"sl_csdtl", std::move(lines)}, {"payment_received", std::move(payments)}};
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  return body;
}

// Quantity 1 at a unit price equal to the amount keeps the row consistent for whatever amount a
// case needs. The description repeats the code unless extra replaces it, as the voucher lines do
// to carry "Voucher V-Open".
Json item(const char* code, double amount, Json extra = Json::object()) {
  Json row = {{"itemcode", code}, {"description", code}, {"qty", 1}, {"unitprice", amount}, {"amount", amount}};
  for (auto it = extra.begin(); it != extra.end(); ++it) row[it.key()] = it.value();
  return row;
}

// The type decides how the amount counts: "CREDIT TERM" leaves it on the customer's account, the
// other types used here count as paid. The account code is empty unless a case is about the code
// itself.
Json paid(double amount, const char* account = "", const char* type = "CASH") {
  return {{"payment_name", "Pay"}, {"payment_type", type}, {"account_code", account}, {"amount", amount}};
}

// Adds nothing to the base fixture, so these tests run on its default scripts; the lookup suite
// further down replaces them.
class BillDocumentsRefusal : public BillDocumentsDatabase {};

// Runs all the bills against one database and compares messages in full, so a reworded refusal has
// to be changed here too.
TEST_F(BillDocumentsRefusal, RefusedBillsLeaveEveryTableAsItWas) {
  struct Case {
    const char* name;
    Json body;
    const char* refusal;
  };
  // Payments equal docamt in each case, so none is refused for its settlement. The voucher line
  // off by two cents, for instance, has lines of 20 - 10.02 = 9.98, a payment of 9.98 and a docamt
  // of 9.98; what remains wrong is the voucher's own 10 against 10.02.
  const Case cases[] = {
      {"lines 0.10 short of the bill amount", refused_bill(Json::array({item("A100", 9.9)}), Json::array({paid(10)})),
       "Bill lines add up to 9.9 but the bill amount is 10"},
      {"two lines 0.07 short, past 0.05 and half a cent a line",
       refused_bill({item("A100", 4.97), item("B200", 4.96)}, Json::array({paid(10)})),
       "Bill lines add up to 9.93 but the bill amount is 10"},
      {"tax without a tax code",
       refused_bill(Json::array({item("B200", 10, {{"taxamt", 0.8}})}), Json::array({paid(10)})),
       "Tax Code is required for the taxed line 1 (B200)"},
      {"tax of spaces for a code",
       refused_bill(Json::array({item("B200", 10, {{"taxamt", 0.8}, {"tax", "  "}})}), Json::array({paid(10)})),
       "Tax Code is required for the taxed line 1 (B200)"},
      {"payment code the database does not know",
       refused_bill(Json::array({item("A100", 10)}), Json::array({paid(10, " 999-999 ")})),
       "Payment Code does not Exist Code : 999-999"},
      {"payment code of another journal's group",
       refused_bill(Json::array({item("A100", 10)}), Json::array({paid(10, "310-000", "CASH")})),
       "Payment Code does not Exist Code : 310-000"},
      {"credit left on a customer that does not exist",
       refused_bill(Json::array({item("A100", 10)}), Json::array({paid(10, "", "CREDIT TERM")}), {{"code", "NOBODY"}}),
       "fail to update ar_customer Outstanding: NOBODY"},
      {"voucher line off by two cents",
       refused_bill({item("A100", 20), item("VOUCHER", -10.02, {{"description", "Voucher V-Open"}})},
                    Json::array({paid(9.98)}), {{"code", "M001"}, {"docamt", 9.98}},
                    {{"vouchers", {{{"number", "V-Open"}, {"itemCode", "VOUCHER"}, {"amount", 10}}}}}),
       "Voucher amount does not match the bill detail"},
      {"voucher another bill has used",
       refused_bill({item("A100", 20), item("VOUCHER", -10, {{"description", "Voucher V-USED"}})},
                    Json::array({paid(10)}), {{"code", "M001"}},
                    {{"vouchers", {{{"number", "V-USED"}, {"itemCode", "VOUCHER"}, {"amount", 10}}}}}),
       "Voucher has already been redeemed"},
  };
  // Taken once, ahead of the first case: a row left behind by one refusal fails that case and the
  // later ones, so the first failure reported is the one to look at.
  const std::string before = test::whole_dump(*connection);
  for (const Case& c : cases) {
    auto written = write(c.body);
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error().message, c.refusal) << c.name;
    EXPECT_EQ(test::whole_dump(*connection), before) << c.name;
  }
}

// The accepted side of the limit that the refused bills cross: 4.97 + 4.97 = 9.94 is 6 cents under
// 10, and two lines allow 5 + 2 * 0.5 = 6.
TEST_F(BillDocumentsRefusal, LinesWithinTheToleranceSettleOnTheLastLine) {
  // 0.06 short on two lines: exactly 0.05 and half a cent a line.
  auto written = write(refused_bill({item("A100", 4.97), item("B200", 4.97)}, Json::array({paid(10)})));
  ASSERT_TRUE(written) << written.error().message;
  // The debit of 10 has to be met by the credits, so the last sales line takes the 6 missing
  // cents: 10 - 4.97 = 5.03.
  EXPECT_EQ(dump("SELECT CODE, DR, CR FROM GL_TRANS WHERE REF1='CS-R1' AND GLTRANSID=9 ORDER BY DOCKEY"),
            "300-C0001|10|0\n500-200|0|4.97\n500-200|0|5.03\n");
  // The receivable's detail rows keep the amounts as sent; the 6 cents are settled in the ledger
  // alone.
  EXPECT_EQ(dump("SELECT D.AMOUNT FROM AR_IVDTL D JOIN AR_IV H ON H.DOCKEY=D.DOCKEY WHERE H.DOCNO='CS-R1' "
                 "ORDER BY D.DTLKEY"),
            "4.97\n4.97\n");
}

// Works in whole cents, without a database. One line allows 5.5 cents, so 995 against 1000 settles
// and 994 does not; with two lines the limit is 6 and 994 settles.
TEST(BillLinesTotal, SettlesWithinFiveCentsAndHalfACentPerLine) {
  struct Case {
    std::int64_t amount, lines;
    std::size_t count;
    bool settles;
  };
  // The limit holds in both directions, as 1006 and 1007 show, and grows with the count: ten lines
  // allow 10 cents, so 990 passes and 989 fails. With no lines the flat 5 cents remain, which a
  // difference of 6 exceeds.
  const Case cases[] = {
      {1000, 995, 1, true},  {1000, 994, 1, false},  {1000, 994, 2, true},  {1000, 993, 2, false},
      {1000, 1006, 2, true}, {1000, 1007, 2, false}, {1000, 990, 10, true}, {1000, 989, 10, false},
      {0, 0, 0, true},       {0, 6, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bill_lines_total_settles(c.amount, c.lines, c.count), c.settles)
        << c.amount << " " << c.lines << " " << c.count;
  }
}

// Calls cash_book_post directly, without the steps that would have written the AR_IV row, so the
// payment has nothing to be knocked off against. This is why the writer must insert the receivable
// before it posts the cash book.
TEST_F(BillDocumentsRefusal, KnockOffWithoutItsReceivableIsRefused) {
  auto request = bill_posting_request_parse(refused_bill(Json::array({item("A100", 10)}), Json::array({paid(10)})));
  ASSERT_TRUE(request) << request.error().message;
  auto transaction = Transaction::begin(*connection);
  ASSERT_TRUE(transaction) << transaction.error().message;
  auto columns = ardenoacc_table_columns_conn(
      *transaction, {bill_documents_column_tables().begin(), bill_documents_column_tables().end()});
  ASSERT_TRUE(columns) << columns.error().message;
  PostingStatementBatch batch(*transaction, true);
  const std::vector<ResolvedPaymentMethod> methods = {{"320-000", "CASH"}};
  // Filled by position: control account 300-100, an empty area, receivable key 0 and ledger number
  // 10. The list for knock-off keys is left out, as this test does not ask for them.
  const CashBookInput input{&*request, &bill_document_set_for(10), "300-100", "", 0, 10, methods};
  auto posted = cash_book_post(batch, *columns, input);
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error().message, "Receivable AR_IV CS-R1 was not found for its payment");
  (void)transaction->rollback();
}

// Calls bill_vouchers_redeem directly with a check that passes everything, which leaves the
// refusal to the update of the voucher row itself.
TEST_F(BillDocumentsRefusal, GuardedVoucherUpdateRefusesAVoucherUsedByAnotherBill) {
  // The loyalty check passes both vouchers, as it would have a moment before
  // another counter's bill committed its use of V-USED.
  const LoyaltyPostingServices passing = {
      [](PostingStatementBatch&, const BillPostingRequest&) -> Result<double> { return 0.0; },
      [](PostingStatementBatch&, const std::string&, const std::string&, double, std::string_view) -> Result<Json> {
        // Equal to the voucher's amount and to the 10 taken off by its bill line, so the amounts
        // give no ground for a refusal.
        return Json{{"discount", 10}};
      },
      [](const BillPostingRequest&) { return true; }};
  struct Case {
    const char* bill_number;
    const char* voucher;
    const char* refusal;  // none: redeemed
  };
  // Covers used, cancelled and expired vouchers, and the limits of what is accepted. The
  // lower-case v-used also shows that a voucher is found whatever the case of its number.
  const Case cases[] = {
      {"CS-R1", "V-USED", "Voucher was redeemed by another bill"},
      {"CS-R1", "V-CANCEL", "Voucher was redeemed by another bill"},
      {"CS-R1", "V-EXPIRED", "Voucher was redeemed by another bill"},
      // On its last valid day and the day after.
      {"CS-R1", "V-LASTDAY", nullptr},
      {"CS-R1", "V-DAYAFTER", "Voucher was redeemed by another bill"},
      {"CS-00100", "v-used", nullptr},  // the bill that used it, posted again
      {"CS-R1", "V-Open", nullptr},
  };
  // Expiry is reckoned from the server's CURRENT_DATE, so the two rows stay on either side of the
  // limit on whatever day the test runs: expiring today is still valid, expiring yesterday is not.
  for (const auto& [key, number, last_day] :
       {std::tuple{9949, "V-LASTDAY", "CURRENT_DATE"}, std::tuple{9950, "V-DAYAFTER", "CURRENT_DATE - 1"}}) {
    ASSERT_TRUE(db->run_isql(fmt::format(
        "INSERT INTO SL_PT (DOCKEY, DOCNO, DOCDATE, EXPIREDATE, REMARK3, FROMDOCTYPE, POINTS, VOUCHERVALUE, VALUETYPE, "
        "CANCELLED) VALUES ({}, '{}', CURRENT_DATE - 30, {}, 'FREE', 'VC', 0, 10, 1, FALSE); COMMIT;",
        key, number, last_day)));
  }
  for (const Case& c : cases) {
    // Lines of 20 - 10 match the default docamt of 10. The voucher's number has to appear both in
    // the line's description and in the vouchers list.
    Json body = refused_bill(
        {item("A100", 20), item("VOUCHER", -10, {{"description", fmt::format("Voucher {}", c.voucher)}})},
        Json::array({paid(10)}), {{"code", "M001"}},
        {{"vouchers", {{{"number", c.voucher}, {"itemCode", "VOUCHER"}, {"amount", 10}}}}});
    // Changes billNo alone and leaves sl_cs.docno at CS-R1. The CS-00100 case then shows that
    // USEDBYDOCNO is matched and written by billNo.
    body["billNo"] = c.bill_number;
    auto request = bill_posting_request_parse(body);
    ASSERT_TRUE(request) << request.error().message;
    // A transaction for each case, rolled back at its end, so no redemption is seen by the next
    // case.
    auto transaction = Transaction::begin(*connection);
    ASSERT_TRUE(transaction) << transaction.error().message;
    auto columns = ardenoacc_table_columns_conn(*transaction, {"SL_PT"});
    ASSERT_TRUE(columns) << columns.error().message;
    PostingStatementBatch batch(*transaction, true);
    auto redeemed = bill_vouchers_redeem(batch, *columns, *request, passing);
    if (c.refusal) {
      ASSERT_FALSE(redeemed) << c.voucher;
      EXPECT_EQ(redeemed.error().message, c.refusal) << c.voucher;
    } else {
      ASSERT_TRUE(redeemed) << c.voucher << ": " << redeemed.error().message;
      // Read through the transaction's own connection, because the redemption is not committed and
      // would be invisible to another one.
      EXPECT_EQ(test::dump_rows(transaction->connection(),
                                fmt::format("SELECT USEDBYDOCNO FROM SL_PT WHERE UPPER(DOCNO)=UPPER('{}')", c.voucher)),
                std::string(c.bill_number) + "\n");
    }
    (void)transaction->rollback();
  }
}

// Lookups on a database whose tables lack what they read: the failure of a
// sales account query comes back and no account is guessed; the control
// account, which the shipped AR_CUSTOMER cannot give, falls back to the
// customer's own code.
class BillDocumentsLookupFailure : public BillDocumentsDatabase {
 protected:
  std::vector<std::string> fixtures() const override {
    return {"schema.sql", "generators.sql", "posting.sql", "loyalty.sql"};
  }
};

TEST_F(BillDocumentsLookupFailure, FailingAccountQueriesAreFailures) {
  auto transaction = Transaction::begin(*connection);
  ASSERT_TRUE(transaction) << transaction.error().message;
  // AR_CUSTOMER has no CONTROLACC here, and GL_ACC no account of the customer.
  auto control = customer_control_account_get(*transaction, "300-C0001");
  ASSERT_TRUE(control) << control.error().message;
  EXPECT_EQ(*control, "300-C0001");
  // The transaction is still usable after the failed lookup.
  EXPECT_EQ(test::dump_rows(transaction->connection(), "SELECT CODE FROM AR_CUSTOMER WHERE CODE='300-C0001'"),
            "300-C0001\n");
  // Neither ST_GROUP nor (below) SY_REGISTRY can be read.
  PostingStatementBatch batch(*transaction, true);
  // Starts empty, so the account has to be looked up in the database rather than taken from an
  // earlier answer.
  SalesAccountCache cache;
  auto account = item_sales_account_get(batch, cache, "A100", "CS");
  ASSERT_FALSE(account);
  // The failed statement is part of the message, which lets the test tell which lookup failed and
  // not merely that one did. The checks in the next test rely on the same text.
  EXPECT_NE(account.error().message.find("| SQL: SELECT FIRST 1 G.CASHSALES"), std::string::npos);
  // A failed lookup must leave nothing in the cache, or later lines with this item would get an
  // account nobody found.
  EXPECT_TRUE(cache.empty());
  (void)transaction->rollback();
}

TEST_F(BillDocumentsRefusal, FailingRegistryAndLedgerAccountQueriesAreFailures) {
  // Dropped and committed before the transaction begins, so the lookups below meet the missing
  // tables from the start.
  ASSERT_TRUE(db->run_isql("DROP TABLE SY_REGISTRY; DROP TABLE PMMETHOD; COMMIT;"));
  auto transaction = Transaction::begin(*connection);
  ASSERT_TRUE(transaction) << transaction.error().message;
  PostingStatementBatch batch(*transaction, true);
  SalesAccountCache cache;
  // BAG has no stock group, so its account would come from the registry.
  auto account = item_sales_account_get(batch, cache, "BAG", "CS");
  ASSERT_FALSE(account);
  EXPECT_NE(
      account.error().message.find("| SQL: SELECT FIRST 1 RVALUE FROM SY_REGISTRY WHERE RNAME='CashSalesAccount'"),
      std::string::npos)
      << account.error().message;
  // The empty account code makes the lookup go to PMMETHOD, which no longer exists; the error must
  // come back instead of a default journal.
  auto method = payment_method_journal_get(*transaction, BillPaymentRow{"Cash", "", "CASH", 10});
  ASSERT_FALSE(method);
  EXPECT_NE(method.error().message.find("| SQL: SELECT FIRST 1 CODE, JOURNAL FROM PMMETHOD"), std::string::npos);
  (void)transaction->rollback();
  // The previous transaction has ended by now, so it cannot hold up the drop, and the next one
  // starts without GL_ACC.
  ASSERT_TRUE(db->run_isql("DROP TABLE GL_ACC; COMMIT;"));
  auto again = Transaction::begin(*connection);
  ASSERT_TRUE(again) << again.error().message;
  // The empty column list for GL_ACC does not matter here: the count that looks for the account
  // runs first and fails.
  auto ensured = gl_account_ensure(*again, ColumnCache{{"GL_ACC", {}}}, "300-C0009", "New",
                                   OwnLockStatement::select_with_lock);
  ASSERT_FALSE(ensured);
  EXPECT_NE(ensured.error().message.find("| SQL: SELECT COUNT(*) FROM GL_ACC WHERE CODE='300-C0009'"),
            std::string::npos)
      << ensured.error().message;
  (void)again->rollback();
}

// A connection whose statements fail from the n-th on, as a server that went
// away would; everything else is the real server.
class FailingBackend : public testing::ForwardingBackend {
 public:
  // fail_at counts from 1: with 10, nine statements reach the server and the tenth fails.
  FailingBackend(Connection inner, std::size_t fail_at) : ForwardingBackend(std::move(inner)), fail_at_(fail_at) {}
  // Counted before it is forwarded, so a statement that fails here never reaches the server and
  // cannot have changed anything.
  Result<std::vector<Row>> query(std::string_view sql, std::span<const SqlParam> params) override {
    if (auto refused = count(); !refused) return std::unexpected(refused.error());
    return ForwardingBackend::query(sql, params);
  }
  Result<std::uint64_t> execute(std::string_view sql, std::span<const SqlParam> params) override {
    if (auto refused = count(); !refused) return std::unexpected(refused.error());
    return ForwardingBackend::execute(sql, params);
  }
  // False means the bill ended with fewer than fail_at statements, so no failure was injected into
  // it.
  bool failed() const { return statements_ >= fail_at_; }

 private:
  // Uses >= rather than ==, so statements after the first failure fail as well and the code under
  // test cannot recover by trying again.
  Result<void> count() {
    if (++statements_ >= fail_at_) return fail("injected failure");
    return {};
  }
  std::size_t fail_at_;
  std::size_t statements_ = 0;
};

TEST_F(BillDocumentsRefusal, FailureAfterEveryTenthStatementLeavesTheDatabaseAsItWas) {
  // Built to pass through many of the writer's steps: a taxed line, a serial number, points, two
  // payment methods and a part on credit. Lines of 5 + 10.8 + 899 and payments of 500 + 300 +
  // 114.8 both make 914.8.
  const Json body = refused_bill(
      {item("A100", 5, {{"seq", 1}}), item("B200", 10.8, {{"tax", "SV-8"}, {"taxamt", 0.8}}), item("P900", 899)},
      {paid(500), paid(300, "310-001", "VISA"), paid(114.8, "", "CREDIT TERM")}, {{"docamt", 914.8}},
      {{"st_tr_sn", {{{"itemcode", "P900"}, {"serialnumber", "IMEI-9"}, {"usc_dtlseq", 3}}}},
       {"sl_pt", {{"points", 9}}}});
  for (const bool block_mode : {true, false}) {
    SCOPED_TRACE(block_mode ? "with EXECUTE BLOCK" : "one statement at a time");
    Json attempt = body;
    attempt["useExecuteBlock"] = block_mode;
    // Each mode needs its own number, because the first mode ends with its bill written and
    // committed in the same database.
    attempt["billNo"] = block_mode ? "CS-F1" : "CS-F2";
    // Taken anew for each mode, since the bill of the mode before it is now part of the tables.
    const std::string before = test::whole_dump(*connection);
    bool written = false;
    std::size_t injected = 0;
    // Moves the failure on by ten statements until the bill completes before reaching it. The
    // bound of 1000 ends the loop if that never happens, and the check on written then fails.
    for (std::size_t fail_at = 10; !written && fail_at < 1000; fail_at += 10) {
      // A new connection for each attempt, as the last one was closed. It is opened before it is
      // wrapped, so connecting uses up none of the counted statements.
      auto inner = ardenoacc_connect(db->settings());
      ASSERT_TRUE(inner) << inner.error().message;
      auto backend = std::make_unique<FailingBackend>(std::move(*inner), fail_at);
      // Taken before ownership moves into the Connection; the backend itself stays where it is on
      // the heap, so the reference holds as long as wrapped does.
      FailingBackend& failing = *backend;
      Connection wrapped(std::move(backend));
      // A cache kept from the last attempt would spare some account queries and shift the point at
      // which the failure strikes.
      SalesAccountCache cache;
      auto result = test::write_bill(wrapped, attempt, cache);
      if (!failing.failed()) {
        ASSERT_TRUE(result) << result.error().message;
        written = true;
        break;
      }
      ++injected;
      EXPECT_FALSE(result) << "a failure at statement " << fail_at << " was reported as success";
      // Ends whatever the attempt left open before the tables are compared through the other
      // connection.
      wrapped.close();
      EXPECT_EQ(test::whole_dump(*connection), before) << "failure at statement " << fail_at;
    }
    EXPECT_TRUE(written);
    // The bill runs to dozens of statements even in blocks: the failure must
    // have struck well inside it, not only at its first statements.
    EXPECT_GE(injected, 3u);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting
