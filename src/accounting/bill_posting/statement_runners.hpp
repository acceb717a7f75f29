#pragma once
// The statement runners the posting steps call, each with its own failure
// text: through the statement batch ("{} | SQL: {}", or "Insert {} failed:
// {} | SQL: {}" for the row inserts, whose runner the batch's header
// holds) and directly on the posting transaction.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statement_batch.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

// The generator's new value; "GEN_ID returned no rows for {}" without one.
Result<std::int64_t> ardenoacc_gen_id_batch(PostingStatementBatch& batch, std::string_view generator,
                                            std::int64_t step);
// The rows changed, or that the statement (an INSERT) was queued.
Result<BatchStatementOutcome> ardenoacc_execute_batch(PostingStatementBatch& batch, std::string_view sql);
// First column of the first row; no row or NULL: 0.
Result<std::int64_t> ardenoacc_query_batch(PostingStatementBatch& batch, std::string_view sql);
// The row gains DTLKEY = GEN_ID(generator, 1) and answers it back.
Result<std::int64_t> detail_insert_returning_dtlkey(PostingStatementBatch& batch, const ColumnCache& cache,
                                                    std::string_view table, AccRow row, std::string_view generator);
// The same for each row, in order, the inserts sharing returning blocks
// where they may: one round trip for many lines. A build failure refuses
// before any of them is sent.
Result<std::vector<std::int64_t>> detail_inserts_returning_dtlkeys(PostingStatementBatch& batch,
                                                                   const ColumnCache& cache, std::string_view table,
                                                                   std::vector<AccRow> rows,
                                                                   std::string_view generator);

// Directly on the transaction; no row or NULL gives 0, false or "".
Result<std::int64_t> ardenoacc_query_conn(Transaction& transaction, std::string_view sql);
Result<bool> ardenoacc_query_one_conn(Transaction& transaction, std::string_view sql);
Result<std::string> ardenoacc_query_one_conn2(Transaction& transaction, std::string_view sql);
// A fetched value as trimmed text: NULL as the empty text, numbers in
// decimal, flags as "true" and "false".
std::string column_trimmed_text(const ColumnValue& value);
// For statements whose failure must not stop the posting.
void ardenoacc_execute_conn_raw(Transaction& transaction, std::string_view sql);
Result<ColumnCache> ardenoacc_table_columns_conn(Transaction& transaction, const std::vector<std::string>& tables);

}  // namespace vontrel::accounting::bill_posting
