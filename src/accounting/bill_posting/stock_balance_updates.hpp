#pragma once
// The stock movements of a posted bill: for each line the item's balance
// update, its ST_TR row, an ST_TR_CALC row and its serial numbers, run
// together after the lines are written, packed into EXECUTE BLOCK texts
// under a savepoint, or one at a time. A failing best-effort statement is
// passed over unless another transaction holds its row or the connection is
// gone; a failing required one (the ST_TR row) ends the posting.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/bill_posting/posting_connection.hpp"
#include "accounting/bill_posting/request.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

struct StockStatement {
  bool bestEffort = false;
  std::string sql;
};

namespace stock_block_limits {
inline constexpr std::string_view block_start = "EXECUTE BLOCK AS BEGIN\n";
inline constexpr std::string_view block_end = "END";
// A statement joins a block while the block's length plus the statement's
// stays below this, so no block text exceeds 24000 bytes.
inline constexpr std::size_t statement_room = 23'996;
inline constexpr std::string_view savepoint = "SAVEPOINT VONTREL_STOCK_BATCH";
inline constexpr std::string_view savepoint_rollback = "ROLLBACK TO SAVEPOINT VONTREL_STOCK_BATCH";
}  // namespace stock_block_limits

// What one detail line moves.
struct StockLineMove {
  const BillLineRow* line = nullptr;
  std::int64_t seq = 0;
  std::string location;  // the line's, else the bill's first line's
  std::int64_t header_key = 0;
  std::int64_t detail_key = 0;
  // The movement's TRANSNO, drawn by the writer so that the posting's
  // record names the row by its key.
  std::int64_t transno = 0;
};

// Queues the line's statements; a text too long for its ST_TR_CALC or
// ST_TR_SN column refuses before anything of that statement is queued.
Result<void> stock_statements_queue(std::vector<StockStatement>& statements, const ColumnCache& cache,
                                    const BillPostingRequest& request, const BillDocumentSet& documents,
                                    std::string_view area, const StockLineMove& move);

// The block texts the statements are sent in, each with its statements.
struct StockBlock {
  std::vector<const StockStatement*> statements;
  std::string text;
};
std::vector<StockBlock> stock_blocks_pack(const std::vector<StockStatement>& statements);

Result<void> stock_balance_updates_execute(Transaction& transaction, const std::vector<StockStatement>& statements,
                                           bool use_execute_block);

}  // namespace vontrel::accounting::bill_posting
