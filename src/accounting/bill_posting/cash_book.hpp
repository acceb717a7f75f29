#pragma once
// The money side of a posted bill: for each counted payment a cash book
// (GL_CB with one GL_CBDTL), a customer payment or refund, the knock-off
// that settles the bill's receivable with it, and the two ledger lines that
// move the amount between the payment account and the control account,
// all under the bill's second GLTRANSID.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/bill_posting/ledger_accounts.hpp"
#include "accounting/bill_posting/posting_connection.hpp"
#include "accounting/bill_posting/request.hpp"
#include "accounting/access/statement_batch.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

struct CashBookInput {
  const BillPostingRequest* request = nullptr;
  const BillDocumentSet* documents = nullptr;
  std::string_view control_account;
  std::string_view area;
  // The key the posting drew for the receivable it wrote: the knock-offs
  // settle that row, never another document found under the number.
  std::int64_t receivable_key = 0;
  std::int64_t second_gltransid = 0;
  std::span<const ResolvedPaymentMethod> methods;  // one per counted payment
  // Where the keys of the knock-offs written go, for the posting's record;
  // none when not given.
  std::vector<std::int64_t>* knock_off_keys = nullptr;
};

// Nothing for a cancelled bill. "Internal payment preflight mismatch" when
// fewer methods were resolved than there are counted payments; a knock-off
// without a receivable key is refused, never written against key 0.
Result<void> cash_book_post(PostingStatementBatch& batch, const ColumnCache& cache, const CashBookInput& input);

// The document number of the n-th counted payment (from 1): the bill number,
// then "{bill}-{n}".
std::string cash_book_number(std::string_view bill_number, std::size_t position);

}  // namespace vontrel::accounting::bill_posting
