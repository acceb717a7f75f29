// The ledger pieces and account lookups of a bill posting on the real
// server: the GLTRANSID pair and its fallback, the balancing line, the final
// check's message, item, tax and payment accounts, the customer's own GL
// account, the stock statements in blocks under a savepoint, and the money
// rounding at its half-cent boundaries.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "accounting/access/own_locks.hpp"
#include "accounting/bill_posting/integer_text.hpp"
#include "accounting/bill_posting/ledger_lines.hpp"
#include "accounting/bill_posting/posting_money.hpp"
#include "accounting/bill_posting/stock_balance_updates.hpp"
#include "bill_documents/bill_documents_test_support.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

using test::BillDocumentsDatabase;

TEST(PostingMoney, RoundsOnTheDoubleHalfAwayFromZero) {
  struct Case {
    double amount;
    std::int64_t cents;
    bool counts;
  };
  const Case cases[] = {
      {10.125, 1013, true},  // exactly half a cent in binary: away from zero
      {-10.125, -1013, true}, {12.125, 1213, true}, {1.005, 100, true},  // its double lies just below 1.005
      {2.675, 268, true},                                                // below too, but × 100 gives exactly 267.5
      {0.004, 0, false},      {-0.004, 0, false},   {0.005, 1, true},   {0.0049, 0, false}, {7.125, 713, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(money_cents(c.amount), c.cents) << c.amount;
    // The comparison is exact, without a tolerance: rounding an amount and converting its cents
    // back must give the very same double.
    EXPECT_EQ(money_round(c.amount), cents_money(c.cents)) << c.amount;
    EXPECT_EQ(money_counts(c.amount), c.counts) << c.amount;
  }
  // Points keep three decimals where money keeps two.
  EXPECT_EQ(points_round(12.3456), 12.346);
  // C++ defines no result for converting NaN to an integer, so the zero has to come from the
  // rounding code itself.
  EXPECT_EQ(money_cents(std::numeric_limits<double>::quiet_NaN()), 0);
}

// Blanks around a number and a leading sign are accepted, and a blank text becomes NULL. What is
// not one whole number stays text as it came: "4 2" has a blank inside, and 9223372036854775808 is
// one above the largest 64-bit integer, so it must not wrap or be cut.
TEST(HeaderIntegerText, IntegersTextsAndNull) {
  struct Case {
    const char* text;
    AccValue value;
  };
  const Case cases[] = {
      {" 42 ", AccValue::Int(42)},
      {"+7", AccValue::Int(7)},
      {"-0", AccValue::Int(0)},
      {"", AccValue::Null()},
      {"   ", AccValue::Null()},
      {"A1", AccValue::Text("A1")},
      {"-", AccValue::Text("-")},
      {"4 2", AccValue::Text("4 2")},
      {"9223372036854775808", AccValue::Text("9223372036854775808")},
  };
  for (const Case& c : cases) EXPECT_EQ(integer_text_value(text_i64_parse(c.text)), c.value) << c.text;
}

TEST(StockBlocks, PackBelowTheBlockLimit) {
  auto statements_of = [](std::vector<std::size_t> lengths) {
    std::vector<StockStatement> statements;
    // Packing goes by length, so a run of x stands in for the SQL.
    for (std::size_t length : lengths) statements.push_back({true, std::string(length, 'x')});
    return statements;
  };
  struct Case {
    const char* name;
    std::vector<std::size_t> lengths;
    std::vector<std::size_t> per_block;
  };
  // The limit is 24,000 bytes with the block's own wrapping included. Two statements of 10,000
  // fit, a third would pass 30,000 and opens the next block. After the statement of 30,000 the one
  // of 100 also starts a new block.
  const Case cases[] = {
      {"three small statements", {100, 100, 100}, {3}},
      {"10000 bytes each go two to a block", {10'000, 10'000, 10'000}, {2, 1}},
      {"one statement over the limit runs alone", {30'000, 100}, {1, 1}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    const auto statements = statements_of(c.lengths);
    const auto blocks = stock_blocks_pack(statements);
    std::vector<std::size_t> per_block;
    for (const auto& block : blocks) {
      per_block.push_back(block.statements.size());
      EXPECT_TRUE(block.text.starts_with("EXECUTE BLOCK AS BEGIN\n")) << c.name;
      EXPECT_TRUE(block.text.ends_with(";\nEND")) << c.name;
      // A statement cannot be split, so one that is over the limit by itself gives a block over
      // the limit. The size rule therefore holds only for blocks of two or more.
      if (block.statements.size() > 1) {
        EXPECT_LE(block.text.size(), 24'000u) << c.name;
      }
    }
    EXPECT_EQ(per_block, c.per_block) << c.name;
  }
}

// Holds one open transaction per test, with the column cache read through it and a statement batch
// built on it. What a test writes through them is rolled back at the end; what restart() runs
// through isql is committed and stays in the test's database.
class PostingLedger : public BillDocumentsDatabase {
 protected:
  void SetUp() override {
    BillDocumentsDatabase::SetUp();
    // A fatal failure or a skip in the base SetUp returns only from that function, so without this
    // check the lines below would use a connection that may not be there.
    if (HasFatalFailure() || IsSkipped()) return;
    // The account code locks a new customer account is inserted under.
    ASSERT_TRUE(own_locks_prepare(*connection, ledger_account_code_lock_family));
    // The lock family is prepared on the bare connection, before this transaction begins.
    auto begun = Transaction::begin(*connection);
    ASSERT_TRUE(begun) << begun.error().message;
    transaction.emplace(std::move(*begun));
    auto loaded = ardenoacc_table_columns_conn(
        *transaction, {bill_documents_column_tables().begin(), bill_documents_column_tables().end()});
    ASSERT_TRUE(loaded) << loaded.error().message;
    columns = std::move(*loaded);
    batch.emplace(*transaction, true);
  }
  // The batch works on the transaction, so it goes first, then the transaction, and the database
  // last.
  void TearDown() override {
    batch.reset();
    if (transaction) (void)transaction->rollback();
    BillDocumentsDatabase::TearDown();
  }
  // Inserts may still be queued in the batch, so it is flushed before the query. The query runs on
  // the transaction's own connection and so sees rows that are not committed.
  std::string in_transaction(const std::string& sql) {
    EXPECT_TRUE(batch->flush());
    return test::dump_rows(transaction->connection(), sql);
  }
  // A ledger line with only the fields the balance checks read, plus a fixed date and table type;
  // the rest keep their defaults.
  GlTransLine line_of(const char* ref1, std::int64_t group, const char* code, double debit, double credit) {
    GlTransLine line;
    line.date = "2024-06-03";
    line.ref1 = ref1;
    line.gltransid = group;
    line.code = code;
    line.debit = debit;
    line.credit = credit;
    line.tabletype = 'S';
    return line;
  }

  // Ends the open transaction and begins another, after `isql` changed the
  // database.
  void restart(const std::string& isql) {
    // The old transaction must be gone before isql runs, since its uncommitted work could block
    // the script. The column cache is not read again, so a script passed here must not change the
    // columns of the cached tables.
    batch.reset();
    if (transaction) (void)transaction->rollback();
    transaction.reset();
    ASSERT_TRUE(db->run_isql(isql));
    auto begun = Transaction::begin(*connection);
    ASSERT_TRUE(begun) << begun.error().message;
    transaction.emplace(std::move(*begun));
    batch.emplace(*transaction, true);
  }

  // Declared before the batch, so that the batch, which refers to it, is destroyed first.
  std::optional<Transaction> transaction;
  ColumnCache columns;
  std::optional<PostingStatementBatch> batch;
};

// Covers the three ways to a pair. With its own generator a step of two answers the last value,
// 10, and the pair is 9 and 10.
TEST_F(PostingLedger, GlTransIdPairComesFromItsGeneratorOrStepsPastTheLedger) {
  auto pair = gl_trans_id_next(*batch);
  ASSERT_TRUE(pair) << pair.error().message;
  EXPECT_EQ(pair->first, 9);
  EXPECT_EQ(pair->second, 10);
  // Without GL_TRANS_ID: MAX(GLTRANSID) is 4 and GL_TRANS stands at 5312, so
  // the pair is the next two values of GL_TRANS.
  restart("DROP SEQUENCE GL_TRANS_ID; COMMIT;");
  // The dropped generator makes the first attempt fail, which is what leads to the fallback. The
  // ledger needs at least 4 + 2 = 6, GL_TRANS is far above that, and so it moves by the plain two
  // to 5314.
  auto fallback = gl_trans_id_next(*batch);
  ASSERT_TRUE(fallback) << fallback.error().message;
  EXPECT_EQ(fallback->first, 5313);
  EXPECT_EQ(fallback->second, 5314);
  // GL_TRANS behind the ledger's highest group: stepped past it. The
  // group's payment and cash book move with it, so the books stay whole.
  restart("UPDATE GL_TRANS SET GLTRANSID=6000 WHERE GLTRANSID=4; UPDATE AR_PM SET GLTRANSID=6000 WHERE GLTRANSID=4; "
          "UPDATE GL_CB SET GLTRANSID=6000 WHERE GLTRANSID=4; SET GENERATOR GL_TRANS TO 5950; COMMIT;");
  // The step is 6000 + 2 - 5950 = 52, which ends at 6002. A plain step of two would have given
  // 5951 and 5952, below a group already in use.
  auto stepped = gl_trans_id_next(*batch);
  ASSERT_TRUE(stepped) << stepped.error().message;
  EXPECT_EQ(stepped->first, 6001);
  EXPECT_EQ(stepped->second, 6002);
}

TEST_F(PostingLedger, BalancingLineAndFinalCheck) {
  struct Case {
    const char* name;
    double debit, credit;  // of the one line written first
    const char* account;
    const char* balancing;  // DR|CR of the added line, or "" for none
    const char* refusal;
  };
  // The credit line is 99.99 in each case, so the debit alone sets the gap: 100 leaves one cent to
  // credit, and 96.79 leaves 3.20 to debit. The blank account is refused only because there is a
  // gap to fill.
  const Case cases[] = {
      {"a cent more debit than credit", 100, 0, "500-000", "0|0.01", nullptr},
      {"nothing to balance", 99.99, 0, "500-000", "", nullptr},
      {"credits exceed debits", 96.79, 0, "500-000", "3.2|0", nullptr},
      {"a line needed but no account", 100, 0, " ", "", "Can't find balancing GL account for B-{}"},
  };
  std::int64_t group = 700;
  for (const Case& c : cases) {
    // A group and a REF1 of its own for each case keep the sums of one case out of the next.
    ++group;
    const std::string ref1 = fmt::format("B-{}", group);
    ASSERT_TRUE(gl_trans_line_insert(*batch, columns, line_of(ref1.c_str(), group, "300-100", c.debit, 0)));
    ASSERT_TRUE(gl_trans_line_insert(*batch, columns, line_of(ref1.c_str(), group, "500-000", 0, 99.99)));
    // The amounts stay zero because the balancing call works them out; only the account and the
    // document's identity matter here.
    GlTransLine base = line_of(ref1.c_str(), group, c.account, 0, 0);
    auto balanced = cash_sale_gl_balance(*batch, columns, base);
    if (c.refusal) {
      ASSERT_FALSE(balanced) << c.name;
      EXPECT_EQ(balanced.error().message, fmt::format(fmt::runtime(c.refusal), group)) << c.name;
      // The refused group is still out of balance, so the checks below do not apply to it.
      continue;
    }
    ASSERT_TRUE(balanced) << c.name << ": " << balanced.error().message;
    const std::string added =
        in_transaction(fmt::format("SELECT DR, CR FROM GL_TRANS WHERE REF1='{}' AND DESCRIPTION2='Cash Sales "
                                   "balancing'",
                                   ref1));
    // A dumped row ends in a line break, and no row at all dumps as an empty text.
    EXPECT_EQ(added, c.balancing[0] ? std::string(c.balancing) + "\n" : "") << c.name;
    // The second group of the pair has no lines. That counts as balanced, as for a bill that uses
    // only one of its two groups.
    EXPECT_TRUE(gl_trans_balance_check(*batch, ref1, {group, group + 1000})) << c.name;
  }
}

TEST_F(PostingLedger, FinalCheckNamesEveryUnbalancedGroupOfTheBill) {
  // INV1 and INV1-2 in the bill's groups 801 and 802 belong to the bill;
  // INV10 does not, and neither do another document's groups 803 and 804
  // under the bill's numbers. Group 802 also holds a line of another number.
  ASSERT_TRUE(gl_trans_line_insert(*batch, columns, line_of("INV1", 801, "300-100", 10, 0)));
  // Leaves group 801 at 10 - 9.5 = 0.5.
  ASSERT_TRUE(gl_trans_line_insert(*batch, columns, line_of("INV1", 801, "500-000", 0, 9.5)));
  ASSERT_TRUE(gl_trans_line_insert(*batch, columns, line_of("INV1-2", 802, "320-000", 0, 0.01)));
  // If INV10 were taken for a part of INV1, group 802 would be off by 7.01 instead of 0.01.
  ASSERT_TRUE(gl_trans_line_insert(*batch, columns, line_of("INV10", 802, "320-000", 0, 7)));
  ASSERT_TRUE(gl_trans_line_insert(*batch, columns, line_of("INV10", 803, "320-000", 5, 0)));
  ASSERT_TRUE(gl_trans_line_insert(*batch, columns, line_of("INV1", 804, "320-000", 3, 0)));
  ASSERT_TRUE(gl_trans_line_insert(*batch, columns, line_of("INV1-3", 804, "320-000", 0, 1)));
  // Both groups must be named in the one message, with debits less credits as the sign: 0.5 for
  // 801 and -0.01 for 802. The local difference is equal because a line's local amounts are
  // written the same as its own.
  auto checked = gl_trans_balance_check(*batch, "INV1", {801, 802});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message,
            "GL_TRANS imbalance: GLTRANSID 801 diff=0.5 local_diff=0.5; GLTRANSID 802 diff=-0.01 local_diff=-0.01");
  // The bill's groups balanced: the foreign group under its number refuses
  // nothing.
  ASSERT_TRUE(gl_trans_line_insert(*batch, columns, line_of("INV1", 801, "500-000", 0, 0.5)));
  // Group 802 now balances for the bill's own numbers, although the 7 of INV10 is still in it.
  ASSERT_TRUE(gl_trans_line_insert(*batch, columns, line_of("INV1-2", 802, "300-100", 0.01, 0)));
  EXPECT_TRUE(gl_trans_balance_check(*batch, "INV1", {801, 802}));
  // The lines of group 804 count once that group is asked for: the 3 debited under INV1 less the 1
  // credited under INV1-3 is 2.
  auto foreign = gl_trans_balance_check(*batch, "INV1", {804, 805});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "GL_TRANS imbalance: GLTRANSID 804 diff=2 local_diff=2");
}

TEST_F(PostingLedger, AccountsOfItemsTaxesAndPayments) {
  // One cache serves all the lookups below. Its key holds the code as sent, so "a100" is looked up
  // apart from "A100" and must still reach the same account.
  SalesAccountCache cache;
  struct SalesCase {
    const char* item;
    const char* type;
    const char* account;
  };
  const SalesCase sales[] = {
      {"A100", "CS", "500-200"}, {"A100", "CN", "510-200"},
      {"a100", "CS", "500-200"}, {"P900", "CN", "500-300"},  // no return account in its group: the sales account
      {"BAG", "CS", "500-000"},                              // no group: the registry's, trimmed
      {"BAG", "CN", "510-000"},
  };
  for (const SalesCase& c : sales) {
    auto account = item_sales_account_get(*batch, cache, c.item, c.type);
    ASSERT_TRUE(account) << c.item << " " << account.error().message;
    EXPECT_EQ(*account, c.account) << c.item << " " << c.type;
  }
  // Cached per connection: a changed group is not seen again.
  ASSERT_TRUE(ardenoacc_execute_batch(*batch, "UPDATE ST_GROUP SET CASHSALES='999-999'"));
  EXPECT_EQ(item_sales_account_get(*batch, cache, "A100", "CS").value_or(""), "500-200");
  // Takes away the last resort for a sale. The item must be one not asked for before, because
  // "BAG" would still be answered from the cache.
  ASSERT_TRUE(ardenoacc_execute_batch(*batch, "DELETE FROM SY_REGISTRY WHERE RNAME='CashSalesAccount'"));
  auto missing = item_sales_account_get(*batch, cache, "NOSUCH", "CS");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Can't find sales account for item: NOSUCH");

  // The "?" stands for a failed lookup, which keeps a failure apart from the empty account that a
  // blank code rightly gives.
  EXPECT_EQ(tax_code_lookup(*batch, columns, "SV-8").value_or("?"), "400-100");
  EXPECT_EQ(tax_code_lookup(*batch, columns, "   ").value_or("?"), "");
  EXPECT_EQ(tax_code_lookup(*batch, columns, "SR-0").error().message, "Can't found Tax Code : SR-0");
  EXPECT_EQ(tax_code_lookup(*batch, columns, "XX").error().message, "Can't found Tax Code : XX");
  // These caches are made by hand. ACCOUNT wins over GLACCOUNT although it is listed after it, and
  // a TAX table without a usable column fails with another message than a cache without the table.
  EXPECT_EQ(tax_account_column_pick(ColumnCache{{"TAX", {{"CODE", "GLACCOUNT", "ACCOUNT"}, {}}}}).value_or(""),
            "ACCOUNT");
  EXPECT_EQ(tax_account_column_pick(ColumnCache{{"TAX", {{"CODE"}, {}}}}).error().message,
            "TAX table has no supported tax account column");
  EXPECT_EQ(tax_account_column_pick(ColumnCache{}).error().message, "Missing column cache for TAX");

  struct PaymentCase {
    BillPaymentRow row;
    ResolvedPaymentMethod method;
  };
  // Without an account code the journal decides, whatever its case: "cash" finds the CASH method.
  // With a code, the blanks around it are dropped before the lookup.
  const PaymentCase payments[] = {
      {{"Cash", "", "cash", 1}, {"320-000", "CASH"}},
      {{"Card", "", "VISA", 1}, {"310-001", "BANK"}},
      {{"Card", " 310-001 ", "VISA", 1}, {"310-001", "BANK"}},
      {{"Card", "310-000", "VISA", 1}, {"310-001", "BANK"}},  // a GL group: the first method under it
  };
  for (const PaymentCase& c : payments) {
    auto method = payment_method_journal_get(*transaction, c.row);
    ASSERT_TRUE(method) << c.row.account_code << " " << method.error().message;
    EXPECT_EQ(*method, c.method) << c.row.account_code;
  }
}

TEST_F(PostingLedger, CustomerAccounts) {
  // AR_CUSTOMER as shipped has no CONTROLACC: the customer's code serves.
  EXPECT_EQ(customer_control_account_get(*transaction, "300-C0001").value_or(""), "300-C0001");
  EXPECT_EQ(customer_control_account_get(*transaction, "M001").value_or(""), "M001");
  auto terms = customer_terms_area_get(*transaction, "300-C0001");
  // Two things are checked: that the query worked, and that it found a customer.
  ASSERT_TRUE(terms && *terms);
  EXPECT_EQ((*terms)->credit_term, "C.O.D.");
  // value() throws when the query failed, so a failure cannot pass for a customer that does not
  // exist.
  EXPECT_FALSE(customer_terms_area_get(*transaction, "NOBODY").value().has_value());

  ASSERT_TRUE(
      gl_account_ensure(*transaction, columns, "300-C0001", "Cash Customer", OwnLockStatement::select_with_lock));
  // An empty description is replaced by the code, as the second row expected below shows.
  ASSERT_TRUE(gl_account_ensure(*transaction, columns, "300-C0009", "", OwnLockStatement::select_with_lock));
  // The account exists by now, so this call succeeds and leaves its description alone.
  ASSERT_TRUE(gl_account_ensure(*transaction, columns, "300-C0009", "Again", OwnLockStatement::select_with_lock));
  // A blank code succeeds too, but adds no account.
  ASSERT_TRUE(gl_account_ensure(*transaction, columns, "  ", "Blank", OwnLockStatement::select_with_lock));
  EXPECT_EQ(test::dump_rows(transaction->connection(),
                            "SELECT CODE, DESCRIPTION, ACCTYPE, SPECIALACCTYPE, PARENT FROM GL_ACC WHERE DOCKEY>14 "
                            "ORDER BY DOCKEY"),
            "300-C0001|Cash Customer|CA|DR|1\n300-C0009|300-C0009|CA|DR|1\n");
  // With an own account the customer's control account becomes it.
  EXPECT_EQ(customer_control_account_get(*transaction, "300-C0009").value_or(""), "300-C0009");
}

// A database whose customers carry a control account of their own.
class ControlAccountColumn : public BillDocumentsDatabase {};

// Uses a fixture without an open transaction, because the table has to be altered and committed
// before the lookups begin.
TEST_F(ControlAccountColumn, TheCustomersControlAccountComesFirst) {
  // The new column can be used only after the ALTER is committed, hence the COMMIT between the
  // statements. The value is stored with blanks around it to show that the answer comes back
  // trimmed.
  ASSERT_TRUE(db->run_isql("ALTER TABLE AR_CUSTOMER ADD CONTROLACC D_ACCCODE; COMMIT; "
                           "UPDATE AR_CUSTOMER SET CONTROLACC=' 300-100 ' WHERE CODE='300-C0001'; COMMIT;"));
  auto transaction = Transaction::begin(*connection);
  ASSERT_TRUE(transaction) << transaction.error().message;
  EXPECT_EQ(customer_control_account_get(*transaction, "300-C0001").value_or(""), "300-100");
  // No CONTROLACC and no own GL account: the code itself.
  EXPECT_EQ(customer_control_account_get(*transaction, "M001").value_or(""), "M001");
  (void)transaction->rollback();
}

// The first flag of a statement says whether its failure may be passed over. The unknown table
// makes the whole block fail, and the statements are then run one at a time, with only the bad one
// left out.
TEST_F(PostingLedger, StockStatementsRunInBlocksAndFallBackOneByOne) {
  const std::vector<StockStatement> statements = {
      {true, "UPDATE ST_ITEM SET BALSQTY=COALESCE(BALSQTY,0)+1 WHERE CODE='A100'"},
      {true, "INSERT INTO NO_SUCH_TABLE (X) VALUES (1)"},
      {false, "INSERT INTO ST_TR (TRANSNO, ITEMCODE, QTY) VALUES (GEN_ID(ST_TR, 1), 'A100', 1)"},
  };
  for (const bool block_mode : {true, false}) {
    ASSERT_TRUE(stock_balance_updates_execute(*transaction, statements, block_mode)) << block_mode;
  }
  // Each of the two runs may add 1 just once. A higher balance would mean that the failed block
  // left its update behind before the single statements ran.
  EXPECT_EQ(test::dump_rows(transaction->connection(), "SELECT BALSQTY FROM ST_ITEM WHERE CODE='A100'"), "24\n");
  EXPECT_EQ(
      test::dump_rows(transaction->connection(), "SELECT COUNT(*) FROM ST_TR WHERE ITEMCODE='A100' AND TRANSNO>9007"),
      "2\n");
  // The failing insert is marked false here, so its failure ends the call instead of being
  // skipped.
  const std::vector<StockStatement> required_fails = {
      {true, "UPDATE ST_ITEM SET BALSQTY=BALSQTY+1 WHERE CODE='B200'"},
      {false, "INSERT INTO ST_TR (TRANSNO, ITEMCODE, QTY) VALUES (9001, 'B200', 1)"},
  };
  auto failed = stock_balance_updates_execute(*transaction, required_fails, true);
  ASSERT_FALSE(failed);
  // Only the part with the SQL is compared, as the text before it is the server's own.
  EXPECT_NE(failed.error().message.find("| SQL: INSERT INTO ST_TR (TRANSNO, ITEMCODE, QTY) VALUES (9001"),
            std::string::npos)
      << failed.error().message;
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting
