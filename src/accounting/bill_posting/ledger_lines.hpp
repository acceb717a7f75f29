#pragma once
// The general ledger lines of a bill (GL_TRANS rows), the GLTRANSID pair
// that groups them, the balancing line and the final check that every group
// of the bill balances. Everything runs through the bill's statement batch;
// the queries flush it first, so they see the lines queued before them.
#include <cstdint>
#include <string>
#include <string_view>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/statement_batch.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

// One GL_TRANS row. One side is 0 and the other a magnitude; both are
// rounded to cents when written, and the local columns repeat them.
struct GlTransLine {
  std::string date;  // fills DOCDATE, POSTDATE and TAXDATE
  std::string project;
  std::string agent;
  std::string area;
  bool cancelled = false;
  std::string ref1;
  std::string ref2;
  std::string fromdoctype;
  std::string description;
  std::string description2;
  std::int64_t fromkey = 0;
  double debit = 0;
  double credit = 0;
  // One letter: 'M' main, 'S' sales or customer side, 'T' tax; none (0)
  // writes an empty text. A letter, not a string: GCC 12's optimiser warns
  // falsely (-Wstringop-overflow) on a short literal assigned to a string of
  // a copied line.
  char tabletype = 0;
  std::string code;  // the GL account
  std::string journal;
  std::int64_t gltransid = 0;
  std::string tax;
};

// Failure: "Insert GL_TRANS failed: {} | SQL: {}" (possibly at a later flush).
Result<void> gl_trans_line_insert(PostingStatementBatch& batch, const ColumnCache& cache, const GlTransLine& line);

// The bill's two GLTRANSID values: the first groups its own documents and
// ledger lines, the second its cash book.
struct GlTransIdPair {
  std::int64_t first = 0;
  std::int64_t second = 0;
};
// From GL_TRANS_ID, else from GL_TRANS stepped above every GLTRANSID in use.
Result<GlTransIdPair> gl_trans_id_next(PostingStatementBatch& batch);

// Adds the line that makes the lines of REF1 `base.ref1` and GLTRANSID
// `base.gltransid` sum to zero, to the account `base.code`; nothing when they
// already balance to the cent. `base` gives every field but the amounts,
// DESCRIPTION2, TABLETYPE, TAX and CANCELLED.
Result<void> cash_sale_gl_balance(PostingStatementBatch& batch, const ColumnCache& cache, GlTransLine base);

// "GL_TRANS imbalance: GLTRANSID {} diff={} local_diff={}; ..." over the
// bill's own two groups, counting their lines whose REF1 is the bill number
// or starts with it and "-". Another document's group under the number is
// not the bill's to judge, and is reached through the GLTRANSID index
// instead of the whole ledger.
Result<void> gl_trans_balance_check(PostingStatementBatch& batch, std::string_view bill_number,
                                    const GlTransIdPair& groups);

}  // namespace vontrel::accounting::bill_posting
