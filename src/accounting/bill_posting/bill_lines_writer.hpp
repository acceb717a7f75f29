#pragma once
// The lines of a posted bill, in two passes. The first writes the sales
// detail lines and queues their stock movements, which run between the
// passes; the second writes the receivable detail lines with their sales and
// tax ledger lines. The sales line of the last line with an amount absorbs
// the cents between the bill amount and the sum of the lines, so the ledger
// balances with the debtor line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/bill_posting/ledger_accounts.hpp"
#include "accounting/bill_posting/posting_connection.hpp"
#include "accounting/bill_posting/request.hpp"
#include "accounting/access/statement_batch.hpp"
#include "shared/error.hpp"
#include "accounting/bill_posting/stock_rows_lock.hpp"

namespace vontrel::accounting::bill_posting {

struct BillLinesInput {
  const BillPostingRequest* request = nullptr;
  const BillDocumentSet* documents = nullptr;
  std::int64_t header_key = 0;
  std::int64_t receivable_key = 0;
  std::string_view date;
  double amount = 0;  // the bill amount A, rounded, a magnitude
  std::string_view area;
  std::int64_t first_gltransid = 0;
  // Locked just before the first stock movement, unless locked already.
  StockRowsLock* stock_rows = nullptr;
};

// The sales account of the last line with an amount and its receivable
// detail key; the empty text and the receivable key when no line has one.
struct BillLinesResult {
  std::string last_sales_account;
  std::int64_t last_receivable_detail_key = 0;
  // The TRANSNO of each stock movement queued, written or not (a failing
  // movement ends the posting).
  std::vector<std::int64_t> stock_keys;
};

// Refusals of its own, before anything is written for a bill that posts
// ledger lines: lines whose total misses the bill amount by more than
// 0.05 + 0.005 per line, and a line with tax but no tax code.
Result<BillLinesResult> bill_lines_write(PostingStatementBatch& batch, const ColumnCache& cache,
                                         SalesAccountCache& sales_accounts, const BillLinesInput& input);

// Whether lines totalling `lines_cents` may settle against a bill of
// `amount_cents` with `line_count` lines: at most 5 cents plus half a cent
// per line apart.
bool bill_lines_total_settles(std::int64_t amount_cents, std::int64_t lines_cents, std::size_t line_count);

}  // namespace vontrel::accounting::bill_posting
