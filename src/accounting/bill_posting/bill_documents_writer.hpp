#pragma once
// One bill written into the accounting database as a complete, balanced set
// of documents inside the posting transaction: a cash sale (SL_CS, AR_IV)
// for an amount of 0 or more, a sales return (SL_CN, AR_CN) for a refund,
// with the customer's outstanding amount, the debtor line, the lines with
// their stock and ledger lines, the balancing line, the cash book, the point
// rows and voucher redemptions, and the final ledger check.
//
// Nothing commits here: every failure is returned and the caller rolls the
// whole transaction back. Generator values taken stay used.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/bill_posting/ledger_accounts.hpp"
#include "accounting/bill_posting/points_vouchers.hpp"
#include "accounting/bill_posting/posting_connection.hpp"
#include "accounting/bill_posting/request.hpp"
#include "accounting/bill_posting/stock_rows_lock.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

// The tables whose columns the writer needs in the column cache, in the
// order they are loaded.
std::span<const std::string> bill_documents_column_tables();

// The bill's money as magnitudes rounded to the cent: its amount A, the
// counted payments P and the credit-term rows C left on the customer.
struct BillSettlement {
  double amount = 0;
  double paid = 0;
  double credit = 0;
};
BillSettlement bill_settlement(const BillPostingRequest& request);

// Refuses a bill whose payments and credit term do not add up to its amount:
// its knock-offs would settle more or less than the receivable holds, and
// every re-post and void would move the customer's outstanding amount.
Result<void> bill_settlement_check(const BillPostingRequest& request);

// What the posting sequence has settled before the bill is written.
struct BillDocumentsInput {
  const BillPostingRequest* request = nullptr;
  const BillDocumentSet* documents = nullptr;
  CustomerTermsArea customer;  // the customer's CREDITTERM and AREA
  std::string control_account;
  std::vector<ResolvedPaymentMethod> payment_methods;  // one per counted payment
  // The items the bill's writing is to lock before it changes its
  // customer's row or its first stock movement; none when they are locked
  // already.
  StockRowsLock* stock_rows = nullptr;
};

// The keys the bill's documents were written under: its header, its
// receivable and the receivable's ledger group G (its payments' is G + 1),
// its stock movements' TRANSNO and its knock-offs' DOCKEY.
struct BillWrittenKeys {
  std::int64_t header = 0;
  std::int64_t receivable = 0;
  std::int64_t first_gltransid = 0;
  std::vector<std::int64_t> stock_rows;
  std::vector<std::int64_t> knock_offs;
};

// Writes through a statement batch of its own on `transaction` (block mode
// from the request), using the posting connection's column cache, which must
// hold bill_documents_column_tables(), and its sales account cache. The
// keys it drew go to `keys` when given.
Result<void> bill_documents_write(Transaction& transaction, const ColumnCache& columns,
                                  SalesAccountCache& sales_accounts, const BillDocumentsInput& input,
                                  const LoyaltyPostingServices& loyalty, BillWrittenKeys* keys = nullptr);

}  // namespace vontrel::accounting::bill_posting
