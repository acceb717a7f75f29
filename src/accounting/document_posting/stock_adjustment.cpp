/*
 * Turns a counted quantity into stock rows within one transaction. stock_adjustment_post locks the
 * item, sums its ST_TR movements and takes counted minus booked as the quantity to post. The
 * document comes next because its key goes into the line, and the line comes before the movement
 * because the movement carries the line's key; the item's balance and the recalculation row close
 * the chain. The helpers hand errors up as Result values and leave commit and rollback to
 * stock_adjustment_post. The column cache decides which optional columns and tables are written.
 */
#include "accounting/document_posting/stock_adjustment.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <nlohmann/json.hpp>

#include "accounting/access/own_locks.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::document_posting {
namespace {

// Quantities are doubles, so equal stock can differ by a rounding remainder. If the sum comes back
// as 0.30000000000000004, a count of 0.3 is off by about 5.6e-17, which is below this limit and
// counts as no difference.
constexpr double nothing_to_adjust = 0.0000001;

// A table the cache does not hold answers false just as a missing column does, so callers can
// leave out optional columns with one test. The names are looked up as given; callers pass them in
// upper case.
bool cache_has(const ColumnCache& cache, const std::string& table, const std::string& column) {
  const auto found = cache.find(table);
  return found != cache.end() && found->second.columns.count(column) > 0;
}

// `table` goes into the statement unquoted and must stay a fixed name from the code, as with both
// callers; `code` comes from the request and is quoted. `missing_text` opens the message, as in
// "Location STOR does not exist".
Result<void> adjustment_code_exists(Connection& connection, std::string_view table, std::string_view code,
                                    std::string_view missing_text) {
  auto rows = ardenoacc_query_rows(
      connection, fmt::format("SELECT FIRST 1 CODE FROM {} WHERE UPPER(CODE)=UPPER({})", table, sql_quote(code)));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return fail(fmt::format("{} {} does not exist", missing_text, code));
  return {};
}

Result<double> book_balance(Connection& connection, const StockAdjustmentInput& input) {
  // The limit is the start of the following day, compared with <, so movements with a time of day
  // on the balance date still count: for 2024-06-03 the limit is 2024-06-04, and one at 15:00 on
  // the 3rd is included. An empty date adds no limit, so movements dated in the future count too.
  const std::string date_filter = input.balance_date.empty()
                                      ? std::string()
                                      : fmt::format(" AND POSTDATE < DATEADD(1 DAY TO CAST({} AS DATE))",
                                                    sql_quote(input.balance_date));
  auto rows = ardenoacc_query_rows(
      connection, fmt::format("SELECT CAST(COALESCE(SUM(QTY),0) AS DOUBLE PRECISION) AS QTY FROM ST_TR WHERE "
                              "UPPER(ITEMCODE)=UPPER({}) AND UPPER(LOCATION)=UPPER({}){}",
                              sql_quote(input.item_code), sql_quote(input.location), date_filter));
  if (!rows) return std::unexpected(rows.error());
  // COALESCE turns the sum over no rows into 0, so an item without movements at the location has a
  // book balance of 0 and the full count becomes the difference.
  return rows->empty() ? 0.0 : shared::json_f64(rows->front(), "QTY");
}

// The item's key, its row locked until the transaction ends: a second count
// of this item waits here and then reads a balance that includes this
// one's movement. The row is found by a plain read and locked by its key,
// so a count reads and locks no other item's row: a scan that locked or
// updated by code would wait on every item another count holds, and two
// counts of different items would wait on each other. The stored code is
// tried as it is first (its unique index reads the one row), then in any
// letter case. None: no item has the code.
Result<std::optional<std::int64_t>> locked_item_key(Connection& connection, const std::string& code) {
  std::optional<std::int64_t> key;
  const std::string literal = sql_quote(code);
  for (const std::string& condition :
       {fmt::format("CODE={}", literal), fmt::format("UPPER(CODE)=UPPER({})", literal)}) {
    auto rows = ardenoacc_query_rows(connection, fmt::format("SELECT FIRST 1 DOCKEY FROM ST_ITEM WHERE {}", condition));
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) continue;
    const Json& row = rows->front();
    // A DOCKEY that is absent or does not read as a whole number leaves `key` empty, which is then
    // treated like an unknown code. The loop ends at the first condition that finds a row, so an
    // exact match wins over one in another letter case.
    key = shared::json_int_parse(row.contains("DOCKEY") ? &row.at("DOCKEY") : nullptr);
    break;
  }
  // No key is a result here and not an error. The caller goes on without an item lock, and
  // adjusted_item_follow then leaves BALSQTY alone.
  if (!key) return key;
  const std::string sql = fmt::format("SELECT DOCKEY FROM ST_ITEM WHERE DOCKEY={} WITH LOCK", *key);
  // Another count of the item may lock it between the read and the lock;
  // once it commits, the lock is taken on its row. Run again only here, as
  // the transaction's first lock: with no lock held yet, a lost round is no
  // circle of waits.
  auto locked = ardenoacc_query_after_concurrent_updates(connection, sql);
  if (!locked) return fail(fmt::format("{} | SQL: {}", locked.error().message, sql));
  return key;
}

// The key of the document that takes the line: the existing one of this
// number (its amounts raised), else a new header.
Result<std::int64_t> adjustment_document(Connection& connection, const ColumnCache& cache,
                                         const StockAdjustmentInput& input, double amount) {
  // The lock keeps the header as it was read until the transaction ends: nobody can cancel it
  // between the check below and the update, and another count adding to the same number waits
  // here.
  auto found = ardenoacc_query_rows(
      connection, fmt::format("SELECT FIRST 1 DOCKEY, CANCELLED FROM ST_AJ WHERE UPPER(DOCNO)=UPPER({}) WITH LOCK",
                              sql_quote(input.doc_no)));
  if (!found) return std::unexpected(found.error());
  if (!found->empty()) {
    const Json& row = found->front();
    // This comes before the first write to the document, so a cancelled one gets neither a raised
    // amount nor a further line.
    if (shared::json_flag_any(row, {"CANCELLED"}))
      return fail(fmt::format("Stock Adjustment document {} is cancelled", input.doc_no));
    const Json* key_value = row.contains("DOCKEY") ? &row.at("DOCKEY") : nullptr;
    const auto key = shared::json_int_parse(key_value);
    if (!key || *key <= 0) return fail(fmt::format("Stock Adjustment document {} has an invalid key", input.doc_no));
    std::vector<std::string> assignments;
    const std::string amount_text = ardenoacc_sql_literal(AccValue::Float(amount));
    // The database adds to the value it holds, and COALESCE makes an empty amount start at 0,
    // since NULL plus a number stays NULL. A shortage lowers the total: a header at 6.0 with a
    // line of -19 at 2.5 (-47.5) ends at -41.5.
    if (cache_has(cache, "ST_AJ", "DOCAMT")) assignments.push_back("DOCAMT=COALESCE(DOCAMT,0)+" + amount_text);
    if (cache_has(cache, "ST_AJ", "LOCALDOCAMT"))
      assignments.push_back("LOCALDOCAMT=COALESCE(LOCALDOCAMT,0)+" + amount_text);
    if (cache_has(cache, "ST_AJ", "UPDATECOUNT")) assignments.push_back("UPDATECOUNT=COALESCE(UPDATECOUNT,0)+1");
    // With none of the three columns in the cache the SET list would be empty and the statement
    // invalid, so the update is left out and the line still goes to this document.
    if (!assignments.empty()) {
      auto updated = ardenoacc_execute(
          connection, fmt::format("UPDATE ST_AJ SET {} WHERE DOCKEY={}", fmt::join(assignments, ","), *key));
      if (!updated) return std::unexpected(updated.error());
    }
    return *key;
  }
  // The key is drawn before the insert because the line and the movement need it as their DOCKEY.
  auto key = ardenoacc_gen_id(connection, "ST_AJ", 1);
  if (!key) return key;
  // The amounts are those of the first line alone; later lines are added to them by the branch
  // above, which also moves UPDATECOUNT from 0 to 1 and onward. The remark is stored in both
  // REMARK and NOTE.
  const AccRow header = {
      {"DOCKEY", AccValue::Int(*key)},
      {"DOCNO", AccValue::Text(input.doc_no)},
      {"DOCDATE", AccValue::Date(input.posting_date)},
      {"POSTDATE", AccValue::Date(input.posting_date)},
      {"DESCRIPTION", AccValue::Text("Stock Adjustment")},
      {"DOCAMT", AccValue::Float(amount)},
      {"LOCALDOCAMT", AccValue::Float(amount)},
      {"REMARK", AccValue::Text(input.remark)},
      {"NOTE", AccValue::Text(input.remark)},
      {"CANCELLED", AccValue::Bool(false)},
      {"WRITE_OFF", AccValue::Bool(false)},
      {"UPDATECOUNT", AccValue::Int(0)},
  };
  if (auto inserted = ardenoacc_insert(connection, cache, "ST_AJ", header); !inserted)
    return std::unexpected(inserted.error());
  return *key;
}

// The document's line after its highest SEQ. Result: the line's key.
Result<std::int64_t> adjustment_line_insert(Connection& connection, const ColumnCache& cache,
                                            const StockAdjustmentInput& input, double qty_adjust, double amount,
                                            std::int64_t doc_key) {
  // A document without lines gives 0 and so SEQ 1; one whose highest line is 1 gives 2. An
  // existing header is locked by now, so two counts adding to it cannot read the same highest
  // number.
  auto seq_rows = ardenoacc_query_rows(
      connection,
      fmt::format("SELECT CAST(COALESCE(MAX(SEQ),0) AS BIGINT) AS SEQ FROM ST_AJDTL WHERE DOCKEY={}", doc_key));
  if (!seq_rows) return std::unexpected(seq_rows.error());
  std::int64_t seq = 1;
  if (!seq_rows->empty() && seq_rows->front().contains("SEQ")) {
    if (auto highest = shared::json_int_parse(&seq_rows->front().at("SEQ"))) seq = *highest + 1;
  }
  auto line_key = ardenoacc_gen_id(connection, "ST_AJDTL", 1);
  // When ST_AJDTL yields no key, one is drawn under ST_AJ instead. The posting fails only if both
  // draws fail, and it then reports the second error.
  if (!line_key) line_key = ardenoacc_gen_id(connection, "ST_AJ", 1);
  if (!line_key) return std::unexpected(line_key.error());
  // QTY is the signed difference and not the counted quantity: 25 counted against 20 booked is a
  // line of 5, with an amount of 6.0 at a unit cost of 1.2.
  const AccRow line = {
      {"DTLKEY", AccValue::Int(*line_key)},
      {"DOCKEY", AccValue::Int(doc_key)},
      {"SEQ", AccValue::Int(seq)},
      {"ITEMCODE", AccValue::Text(input.item_code)},
      {"DESCRIPTION", AccValue::Text(input.description)},
      {"QTY", AccValue::Float(qty_adjust)},
      {"UOM", AccValue::Text(input.uom)},
      {"RATE", AccValue::Float(input.rate)},
      {"UNITCOST", AccValue::Float(input.unit_cost)},
      {"AMOUNT", AccValue::Float(amount)},
      {"LOCALAMOUNT", AccValue::Float(amount)},
      {"LOCATION", AccValue::Text(input.location)},
      {"PROJECT", AccValue::Text(input.project)},
      {"REMARK1", AccValue::Text(input.remark)},
      {"REMARK2", AccValue::Text("")},
      {"BATCH", AccValue::Text("")},
  };
  if (auto inserted = ardenoacc_insert(connection, cache, "ST_AJDTL", line); !inserted)
    return std::unexpected(inserted.error());
  return *line_key;
}

// The line's stock movement (ST_TR).
Result<void> adjustment_movement_insert(Connection& connection, const ColumnCache& cache,
                                        const StockAdjustmentInput& input, double qty_adjust, std::int64_t doc_key,
                                        std::int64_t line_key) {
  auto trans_no = ardenoacc_gen_id(connection, "ST_TR", 1);
  if (!trans_no) return std::unexpected(trans_no.error());
  // book_balance sums this QTY, which is what brings the book to the count: 20 booked plus 5 moved
  // is 25, and counting 25 again finds nothing to adjust. ITEMCODE and LOCATION therefore have to
  // be the values the balance was read with. DOCKEY and DTLKEY lead back to the line.
  const AccRow movement = {
      {"TRANSNO", AccValue::Int(*trans_no)},
      {"DOCTYPE", AccValue::Text("AJ")},
      {"DOCKEY", AccValue::Int(doc_key)},
      {"DTLKEY", AccValue::Int(line_key)},
      {"ITEMCODE", AccValue::Text(input.item_code)},
      {"QTY", AccValue::Float(qty_adjust)},
      {"DESCRIPTION", AccValue::Text(input.description)},
      {"UOM", AccValue::Text(input.uom)},
      {"RATE", AccValue::Float(input.rate)},
      {"COST", AccValue::Float(input.unit_cost)},
      {"PRICE", AccValue::Float(0)},
      {"DOCNO", AccValue::Text(input.doc_no)},
      {"POSTDATE", AccValue::Date(input.posting_date)},
      {"PROJECT", AccValue::Text(input.project)},
      {"LOCATION", AccValue::Text(input.location)},
      {"AREA", AccValue::Text("")},
      {"AGENT", AccValue::Text("")},
      {"REFTO", AccValue::Int(0)},
      {"BATCH", AccValue::Text("")},
  };
  return ardenoacc_insert(connection, cache, "ST_TR", movement);
}

// The item's balance, and the mark that its costs need calculating again.
Result<void> adjusted_item_follow(Connection& connection, const ColumnCache& cache, const StockAdjustmentInput& input,
                                  double qty_adjust, std::optional<std::int64_t> item_key) {
  // The item's balance must follow its movements: a failed update fails the
  // adjustment instead of leaving BALSQTY behind the ST_TR rows. Only a
  // database without the column goes without it.
  if (item_key && cache_has(cache, "ST_ITEM", "BALSQTY")) {
    // The difference is added instead of storing the count, because the count covers one location
    // and BALSQTY may hold stock of others: an item at 26, with 20 of it here, goes to 31 when 25
    // are counted here.
    auto updated = ardenoacc_execute(connection,
                                     fmt::format("UPDATE ST_ITEM SET BALSQTY=COALESCE(BALSQTY,0)+{} WHERE DOCKEY={}",
                                                 ardenoacc_sql_literal(AccValue::Float(qty_adjust)), *item_key));
    if (!updated) return updated;
  }
  // A database without this table skips the step without an error; where it exists, a failure
  // below undoes the entire posting.
  if (const auto calc = cache.find("ST_TR_CALC"); calc != cache.end()) {
    // The statement below is put together by hand, so the item code is first held against the
    // column's length; a code that does not fit ends the posting with that error.
    if (auto fits = ardenoacc_column_length_check(calc->second, "ST_TR_CALC", "ITEMCODE", input.item_code); !fits)
      return fits;
    // AUTOKEY comes from the sequence ST_TR_CALC inside the statement itself, so that sequence
    // must exist beside the table.
    auto inserted = ardenoacc_execute(
        connection,
        fmt::format("INSERT INTO ST_TR_CALC (AUTOKEY, ITEMCODE, POSTDATE) VALUES (NEXT VALUE FOR ST_TR_CALC, {}, {})",
                    sql_quote(input.item_code), ardenoacc_sql_literal(AccValue::Date(input.posting_date))));
    if (!inserted) return inserted;
  }
  return {};
}

// Writes what hangs on the document once its key is known. The line goes first because the
// movement stores its key. The first failure ends the chain, and the caller's rollback removes the
// rows already written, the header included.
Result<void> adjustment_rows_write(Connection& connection, const ColumnCache& cache, const StockAdjustmentInput& input,
                                   double qty_adjust, double amount, std::int64_t doc_key,
                                   std::optional<std::int64_t> item_key) {
  auto line_key = adjustment_line_insert(connection, cache, input, qty_adjust, amount, doc_key);
  if (!line_key) return std::unexpected(line_key.error());
  if (auto inserted = adjustment_movement_insert(connection, cache, input, qty_adjust, doc_key, *line_key); !inserted)
    return inserted;
  return adjusted_item_follow(connection, cache, input, qty_adjust, item_key);
}

}  // namespace

Result<StockAdjustmentPosted> stock_adjustment_post(Connection& connection, const ColumnCache& cache,
                                                    const StockAdjustmentInput& input) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  // The steps run in a lambda so that their many early returns all end at one place below, which
  // decides between rollback and commit. A return in here leaves the lambda, not the function.
  auto posted = [&]() -> Result<StockAdjustmentPosted> {
    // These are plain reads that lock nothing, so the item's lock stays the first of the
    // transaction, as the repeated attempt in locked_item_key requires. An empty project is
    // allowed and not looked up.
    if (input.excel_import) {
      if (auto exists = adjustment_code_exists(connection, "ST_LOCATION", input.location, "Location"); !exists)
        return std::unexpected(exists.error());
      if (!input.project.empty()) {
        if (auto exists = adjustment_code_exists(connection, "PROJECT", input.project, "Project"); !exists)
          return std::unexpected(exists.error());
      }
    }
    auto item_key = locked_item_key(connection, input.item_code);
    if (!item_key) return std::unexpected(item_key.error());
    auto balance = book_balance(connection, input);
    if (!balance) return std::unexpected(balance.error());
    StockAdjustmentPosted result;
    // Positive when more was counted than booked: 25 against 20 gives 5, and 3 against 22 gives
    // -19.
    result.qty_adjust = input.physical_qty - *balance;
    if (std::fabs(result.qty_adjust) < nothing_to_adjust) {
      // The result goes out with doc_key still 0. Nothing has been written by then, and the commit
      // below just ends the transaction and frees the item's row.
      if (input.excel_import) return result;
      return fail("Nothing to adjust! The stock balance was refreshed before saving.");
    }
    const double amount = result.qty_adjust * input.unit_cost;
    // The item is locked before the document. A new step that took the two in the opposite order
    // could leave two postings waiting on each other.
    auto doc_key = adjustment_document(connection, cache, input, amount);
    if (!doc_key) return std::unexpected(doc_key.error());
    result.doc_key = *doc_key;
    if (auto written = adjustment_rows_write(connection, cache, input, result.qty_adjust, amount, *doc_key, *item_key);
        !written)
      return std::unexpected(written.error());
    return result;
  }();
  // The outcome of the rollback is dropped on purpose, so the caller sees the error that stopped
  // the posting and not a later one from cleaning up.
  if (!posted) {
    (void)transaction->rollback();
    return posted;
  }
  // Keys and quantities are reported only after the commit went through; if it fails, its error
  // replaces the result.
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return posted;
}

}  // namespace vontrel::accounting::document_posting
