#pragma once
// The header of a bill posted before, brought up to date with what the
// point of sale now knows: its third reference, the customer and address of
// a cash sale, and e-invoice identifiers that arrived later. Lines, amounts,
// payments and ledger rows stay as they were. Runs inside the posting
// transaction, outside the statement batch.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/request.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

using HeaderAssignments = std::vector<std::pair<std::string, AccValue>>;

// One UPDATE of the row under `bill_no`, limited to the columns the table
// has (IRBM_UUID and IRBM_STATUS go to TA_UUID and TA_STATUS where those
// exist); nothing runs when no assignment is left. "Missing column cache for
// {}" when the table is not cached; text too long for its column fails with
// the length message (the DOCREF columns are cut to fit). The columns
// written are added to `written_columns` when it is given.
Result<void> posted_document_update(Transaction& transaction, const ColumnCache& columns, std::string_view table,
                                    std::string_view bill_no, const HeaderAssignments& assignments,
                                    std::vector<std::string>* written_columns = nullptr);

// Up to three updates: DOCREF3 when given; the customer block of a cash
// sale; the e-invoice block when the bill carries a UUID. The columns
// written are added to `written_columns` when it is given.
Result<void> posted_bill_header_update(Transaction& transaction, const ColumnCache& columns,
                                       std::string_view header_table, const BillPostingRequest& request,
                                       std::vector<std::string>* written_columns = nullptr);

}  // namespace vontrel::accounting::bill_posting
