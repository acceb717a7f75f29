#pragma once
// The proof that a bill's record was written by the bill's own posting,
// before the take-back judges anything by it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/bill_posting/posting_record_rows.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting::record_rows {

// Whether every row of `record` holds for the documents the bill's numbers
// find (`by_number`: what the locked reads by number found, SL_CS, SL_CN,
// AR_PM, AR_CF; `lines`: the recorded ledger lines still there, as they
// are now); a refusal naming the program's record when one does not.
Result<void> record_proof_check(Transaction& transaction, const ColumnCache& columns, const std::string& bill_no,
                                const std::vector<RecordRow>& record, const std::vector<std::vector<Row>>& by_number,
                                const std::map<std::int64_t, FactsReader::LedgerLine>& lines);

}  // namespace vontrel::accounting::bill_posting::record_rows
