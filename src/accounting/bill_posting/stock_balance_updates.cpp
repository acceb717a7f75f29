/*
 * Turns one bill line into SQL statements and later runs the whole queue. stock_statements_queue
 * appends the balance update, the movement row, the recalculation row and the serial rows in that
 * order and sends nothing itself. stock_balance_updates_execute sends the queue in the same order,
 * plain or in blocks. When a block fails, it returns to the block's savepoint and runs the same
 * statements singly, which is where best-effort and required ones are told apart. Blocks point
 * into the queue, so the vector must stay unchanged until they have run.
 */
#include "accounting/bill_posting/stock_balance_updates.hpp"

#include <fmt/format.h>

#include <cmath>

#include "accounting/access/row_writers.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "accounting/bill_posting/database_failures.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

// A table the cache does not hold passes unchecked, as there are no column lengths to compare
// with.
Result<void> stock_length_check(const ColumnCache& cache, std::string_view table, std::string_view column,
                                std::string_view text) {
  const auto entry = cache.find(std::string(table));
  if (entry == cache.end()) return {};
  return ardenoacc_column_length_check(entry->second, table, column, text);
}

Result<void> stock_statement_run_alone(Transaction& transaction, const StockStatement& statement) {
  if (statement.bestEffort) {
    auto done = transaction.connection().execute(statement.sql);
    // A row held by another posting is there: passing over it would lose
    // the balance change.
    if (!done && (lock_conflict(done.error()) || connection_lost(done.error()))) {
      // The error keeps its kind under the longer text, so callers can still tell a held row or a
      // lost connection from other failures.
      return std::unexpected(
          Error(fmt::format("{} | SQL: {}", done.error().message, statement.sql), done.error().kind));
    }
    return {};
  }
  return ardenoacc_execute_conn(transaction, statement.sql);
}

// The stock movement row of one bill line.
AccRow stock_movement_row(const BillPostingRequest& request, std::string_view area, const StockLineMove& move,
                          const std::string& document_type, bool credit_note, double quantity,
                          const std::string& date) {
  const BillLineRow& line = *move.line;
  // QTY is the signed quantity with the rate already multiplied in, while RATE and PRICE stay the
  // line's own. COST is filled only for a credit note; a sale writes 0. The location comes from
  // the move, not from the line.
  return {
      {"TRANSNO", AccValue::Int(move.transno)},
      {"DOCTYPE", AccValue::Text(document_type)},
      {"DOCKEY", AccValue::Int(move.header_key)},
      {"DTLKEY", AccValue::Int(move.detail_key)},
      {"ITEMCODE", AccValue::Text(line.itemcode)},
      {"QTY", AccValue::Float(quantity)},
      {"DESCRIPTION", AccValue::Text(line.description)},
      {"UOM", AccValue::Text(line.uom)},
      {"RATE", AccValue::Float(line.rate)},
      {"COST", AccValue::Float(credit_note ? line.unitprice : 0)},
      {"PRICE", AccValue::Float(line.unitprice)},
      {"DOCNO", AccValue::Text(request.billNo)},
      {"POSTDATE", AccValue::Date(date)},
      {"PROJECT", AccValue::Text(request.sl_cs.project)},
      {"LOCATION", AccValue::Text(move.location)},
      {"AREA", AccValue::Text(std::string(area))},
      {"AGENT", AccValue::Text(request.sl_cs.agent)},
      {"REFTO", AccValue::Int(0)},
      {"BATCH", AccValue::Text(line.batch)},
  };
}

// The item and date its stock is recalculated from, where the database keeps
// such rows.
Result<void> stock_recalculation_queue(std::vector<StockStatement>& statements, const ColumnCache& cache,
                                       const std::string& itemcode, const std::string& date) {
  if (cache.contains("ST_TR_CALC")) {
    if (auto fits = stock_length_check(cache, "ST_TR_CALC", "ITEMCODE", itemcode); !fits) return fits;
    statements.push_back(
        {true, fmt::format("INSERT INTO ST_TR_CALC (AUTOKEY, ITEMCODE, POSTDATE) VALUES (NEXT VALUE FOR ST_TR_CALC, "
                           "{}, {})",
                           sql_quote(itemcode), ardenoacc_sql_literal(AccValue::Date(date)))});
  }
  return {};
}

// A serial number's texts against the lengths of its table's columns.
Result<void> serial_lengths_check(const ColumnCache& cache, const std::string& document_type, const StockLineMove& move,
                                  const BillSerialRow& serial) {
  // Without the table in the cache no length is checked, yet the caller still queues the inserts.
  // They are best-effort, so a missing table does not stop the posting.
  if (!cache.contains("ST_TR_SN")) return {};
  const std::pair<std::string_view, std::string_view> checks[] = {{"DOCTYPE", document_type},
                                                                  {"ITEMCODE", move.line->itemcode},
                                                                  {"LOCATION", move.location},
                                                                  {"BATCH", serial.batch},
                                                                  {"SERIALNUMBER", serial.serialnumber}};
  for (const auto& [column, text] : checks) {
    if (auto fits = stock_length_check(cache, "ST_TR_SN", column, text); !fits) return fits;
  }
  return {};
}

// The serial numbers sold or returned on the line.
Result<void> stock_serials_queue(std::vector<StockStatement>& statements, const ColumnCache& cache,
                                 const BillPostingRequest& request, const StockLineMove& move,
                                 const std::string& document_type, bool credit_note) {
  const BillLineRow& line = *move.line;
  // Each serial number is one piece: -1 when it leaves with a sale, +1 when it comes back. A sale
  // of 2 with two serials gives two rows of -1; a line of -1, or a line of a credit note, gives
  // +1.
  const double serial_quantity = (line.qty < 0 || credit_note) ? 1 : -1;
  for (const BillSerialRow& serial : request.st_tr_sn) {
    // The serials lie in one list for the whole bill, so both the line's sequence and the item
    // code must match. The row is written with the line's spelling of the code.
    if (serial.usc_dtlseq != move.seq || !shared::eq_ignore_ascii_case(serial.itemcode, line.itemcode)) continue;
    if (auto fits = serial_lengths_check(cache, document_type, move, serial); !fits) return fits;
    statements.push_back(
        {true, fmt::format("INSERT INTO ST_TR_SN (AUTOKEY, DOCTYPE, DOCKEY, DTLKEY, ITEMCODE, LOCATION, BATCH, "
                           "SERIALNUMBER, QTY) VALUES (NEXT VALUE FOR ST_TR_SN, {}, {}, {}, {}, {}, {}, {}, {})",
                           sql_quote(document_type), move.header_key, move.detail_key, sql_quote(line.itemcode),
                           sql_quote(move.location), sql_quote(serial.batch), sql_quote(serial.serialnumber),
                           ardenoacc_sql_literal(AccValue::Float(serial_quantity)))});
  }
  return {};
}

}  // namespace

Result<void> stock_statements_queue(std::vector<StockStatement>& statements, const ColumnCache& cache,
                                    const BillPostingRequest& request, const BillDocumentSet& documents,
                                    std::string_view area, const StockLineMove& move) {
  const BillLineRow& line = *move.line;
  const bool credit_note = documents.document_type == "CN";
  // Stock is moved in rate-multiplied units. A sale of 2 at rate 12 gives -24 and a sale line of
  // -1 gives +12, while a credit note adds 24 whether its line says 2 or -2.
  const double quantity = credit_note ? std::fabs(line.qty * line.rate) : -(line.qty * line.rate);
  const std::string date = shared::text_first_10(request.sl_cs.docdate);
  const std::string document_type(documents.document_type);

  // COALESCE counts a NULL balance from 0; without it the sum would stay NULL.
  statements.push_back({true, fmt::format("UPDATE ST_ITEM SET BALSQTY=COALESCE(BALSQTY,0)+{} WHERE CODE={}",
                                          ardenoacc_sql_literal(AccValue::Float(quantity)), sql_quote(line.itemcode))});

  const AccRow movement = stock_movement_row(request, area, move, document_type, credit_note, quantity, date);
  auto insert = acc_insert_row(cache, "ST_TR", movement);
  // A refusal here leaves the balance update in the vector, so after an error the queue is
  // incomplete and must not be run.
  if (!insert) return std::unexpected(insert.error());
  statements.push_back({false, std::move(insert->sql)});

  if (auto queued = stock_recalculation_queue(statements, cache, line.itemcode, date); !queued) return queued;
  return stock_serials_queue(statements, cache, request, move, document_type, credit_note);
}

std::vector<StockBlock> stock_blocks_pack(const std::vector<StockStatement>& statements) {
  using namespace stock_block_limits;
  std::vector<StockBlock> blocks;
  std::size_t next = 0;
  while (next < statements.size()) {
    StockBlock block;
    block.text = std::string(block_start);
    // The body runs before the limit is tested, so an oversized statement gets a block of its own
    // and the loop still moves on. With two statements of 12000 bytes, the first brings the block
    // to 12025; adding the second would make 24025, so it opens a new block.
    do {
      block.text += statements[next].sql;
      block.text += ";\n";
      block.statements.push_back(&statements[next]);
      ++next;
    } while (next < statements.size() && block.text.size() + statements[next].sql.size() < statement_room);
    block.text += block_end;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

Result<void> stock_balance_updates_execute(Transaction& transaction, const std::vector<StockStatement>& statements,
                                           bool use_execute_block) {
  if (!use_execute_block) {
    for (const StockStatement& statement : statements) {
      if (auto done = stock_statement_run_alone(transaction, statement); !done) return done;
    }
    return {};
  }
  for (const StockBlock& block : stock_blocks_pack(statements)) {
    // A single statement needs neither block nor savepoint, and run alone it reports its own
    // failure.
    if (block.statements.size() == 1) {
      if (auto done = stock_statement_run_alone(transaction, *block.statements.front()); !done) return done;
      continue;
    }
    // Setting the same name again moves the savepoint forward, so a rollback undoes this block
    // only and keeps the earlier ones.
    if (auto saved = transaction.connection().execute_uncounted(stock_block_limits::savepoint); !saved) return saved;
    // The block's own error is dropped, because the single runs below name the statement that
    // failed.
    if (transaction.connection().execute_uncounted(block.text)) continue;
    // One statement failed the whole block: undo the block and run its
    // statements one by one, so the best-effort ones around it still count.
    if (auto undone = transaction.connection().execute_uncounted(stock_block_limits::savepoint_rollback); !undone) {
      // The statements may run again only from the state before the block, so a failed undo ends
      // the posting.
      return undone;
    }
    for (const StockStatement* statement : block.statements) {
      if (auto done = stock_statement_run_alone(transaction, *statement); !done) return done;
    }
  }
  return {};
}

}  // namespace vontrel::accounting::bill_posting
