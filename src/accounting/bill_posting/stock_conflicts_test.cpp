// A best-effort stock statement on the real server: passed over when its
// table is missing, but never when another transaction holds its row, since
// the balance change would then be lost while its movement is written.
#include <gtest/gtest.h>

#include "accounting/bill_posting/stock_balance_updates.hpp"
#include "bill_documents/bill_documents_test_support.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

using test::BillDocumentsDatabase;

class StockConflicts : public BillDocumentsDatabase {};

TEST_F(StockConflicts, BestEffortStatementsFailOnlyOnAHeldRowOrALostConnection) {
  // Another counter's posting holds A100 and has not committed.
  auto other = ardenoacc_connect(db->settings());
  ASSERT_TRUE(other) << other.error().message;
  auto holder = Transaction::begin(*other);
  ASSERT_TRUE(holder) << holder.error().message;
  ASSERT_TRUE(holder->connection().execute("UPDATE ST_ITEM SET BALSQTY=BALSQTY WHERE CODE='A100'"));

  const struct {
    const char* name;
    StockStatement statement;
    bool refused;
  } cases[] = {
      {"a missing table", {true, "INSERT INTO ST_TR_GONE (ITEMCODE) VALUES ('A100')"}, false},
      {"an item without a row", {true, "UPDATE ST_ITEM SET BALSQTY=COALESCE(BALSQTY,0)+1 WHERE CODE='NONE'"}, false},
      {"a row another posting holds",
       {true, "UPDATE ST_ITEM SET BALSQTY=COALESCE(BALSQTY,0)+1 WHERE CODE='A100'"},
       true},
  };
  TransactionOptions no_wait;
  no_wait.wait = false;
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    for (const bool use_execute_block : {false, true}) {
      auto transaction = Transaction::begin(*connection, no_wait);
      ASSERT_TRUE(transaction) << transaction.error().message;
      const std::vector<StockStatement> statements = {entry.statement, entry.statement};
      auto done = stock_balance_updates_execute(*transaction, statements, use_execute_block);
      EXPECT_EQ(!done, entry.refused) << (done ? "" : done.error().message);
      if (!done) {
        EXPECT_NE(done.error().message.find(entry.statement.sql), std::string::npos);
      }
      (void)transaction->rollback();
    }
  }
  (void)holder->rollback();
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting
