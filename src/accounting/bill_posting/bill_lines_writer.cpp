#include "accounting/bill_posting/bill_lines_writer.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/ledger_lines.hpp"
#include "accounting/bill_posting/posting_money.hpp"
#include "accounting/bill_posting/statement_runners.hpp"
#include "accounting/bill_posting/stock_balance_updates.hpp"
#include "accounting/bill_posting/take_back_hooks.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

// What the first pass keeps of a line for the second.
struct LineRecord {
  std::string sales_account;
  std::int64_t detail_key = 0;
  std::int64_t seq = 0;
  std::int64_t net_cents = 0;  // N: the amount without tax
  std::int64_t tax_cents = 0;  // T
  bool counted = false;
};

// N and T of a line in cents (magnitudes on a credit note), and whether the
// line counts.
LineRecord line_amounts(const BillLineRow& line, std::size_t position, bool credit_note) {
  LineRecord record;
  record.seq = line.seq >= 1 ? line.seq : static_cast<std::int64_t>(position);
  record.net_cents = money_cents(line.amount - line.taxamt);
  record.tax_cents = money_cents(line.taxamt);
  if (credit_note) {
    record.net_cents = std::llabs(record.net_cents);
    record.tax_cents = std::llabs(record.tax_cents);
  }
  record.counted = money_counts(line.amount);
  return record;
}

bool counted_lines_of_both_signs(const std::vector<BillLineRow>& lines) {
  bool below = false;
  bool above = false;
  for (const BillLineRow& line : lines) {
    const std::int64_t cents = money_cents(line.amount);
    if (!money_counts(line.amount)) continue;
    (cents < 0 ? below : above) = true;
  }
  return below && above;
}

// The refusals that keep a wrong ledger from being written.
Result<void> bill_lines_ledger_check(const BillLinesInput& input, const std::vector<LineRecord>& records) {
  const BillPostingRequest& request = *input.request;
  std::int64_t lines_cents = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const LineRecord& record = records[i];
    if (!record.counted) continue;
    lines_cents += record.net_cents + record.tax_cents;
    if (std::llabs(record.tax_cents) > 0 && shared::trim(request.sl_csdtl[i].tax).empty()) {
      return fail(
          fmt::format("Tax Code is required for the taxed line {} ({})", record.seq, request.sl_csdtl[i].itemcode));
    }
  }
  const std::int64_t amount_cents = money_cents(input.amount);
  if (!bill_lines_total_settles(amount_cents, lines_cents, records.size())) {
    std::string message = fmt::format("Bill lines add up to {} but the bill amount is {}",
                                      sql_number_text(cents_money(lines_cents)),
                                      sql_number_text(cents_money(amount_cents)));
    // An exchange whose net is a refund: the credit note takes every line as
    // a return, so the bought item would be booked as one more return.
    if (input.documents->document_type == "CN" && counted_lines_of_both_signs(request.sl_csdtl)) {
      message += ": a credit note cannot carry a sale line. Post the return and the sale as two bills.";
    }
    return fail(message);
  }
  return {};
}

std::vector<LineRecord> line_records(const std::vector<BillLineRow>& lines, bool credit_note) {
  std::vector<LineRecord> records;
  for (std::size_t i = 0; i < lines.size(); ++i) records.push_back(line_amounts(lines[i], i + 1, credit_note));
  return records;
}

Result<std::string> line_sales_account(PostingStatementBatch& batch, SalesAccountCache& sales_accounts,
                                       const BillPostingRequest& request, const BillLineRow& line,
                                       std::string_view document_type) {
  if (request.postSalesAccount) return *request.postSalesAccount;
  return item_sales_account_get(batch, sales_accounts, line.itemcode, document_type);
}

AccRow sales_detail_row(const BillLinesInput& input, const BillLineRow& line, const LineRecord& record,
                        const std::string& location) {
  const double net = cents_money(record.net_cents);
  const double tax = cents_money(record.tax_cents);
  return {
      {"DOCKEY", AccValue::Int(input.header_key)},
      {"SEQ", AccValue::Int(record.seq)},
      {"ITEMCODE", AccValue::Text(line.itemcode)},
      {"LOCATION", AccValue::Text(location)},
      {"DESCRIPTION", AccValue::Text(line.description)},
      {"DESCRIPTION2", AccValue::Text(line.description2)},
      // An empty memo is written as NULL either way; as a literal it leaves
      // the line free to travel in a block with the others.
      {"DESCRIPTION3", line.description3.empty() ? AccValue::Null() : AccValue::Text(line.description3)},
      {"QTY", AccValue::Float(line.qty)},
      {"UOM", AccValue::Text(line.uom)},
      {"RATE", AccValue::Float(line.rate)},
      {"SQTY", AccValue::Float(line.qty * line.rate)},
      {"SUOMQTY", AccValue::Float(0)},
      {"UNITPRICE", AccValue::Float(line.unitprice)},
      {"AMOUNT", AccValue::Float(net)},
      {"LOCALAMOUNT", AccValue::Float(net)},
      {"DISC", AccValue::Text(line.disc)},
      {"TAX", AccValue::Text(line.tax)},
      {"TAXAMT", AccValue::Float(tax)},
      {"LOCALTAXAMT", AccValue::Float(tax)},
      {"TAXRATE", AccValue::Text(line.taxrate)},
      {"TAXINCLUSIVE", AccValue::Bool(line.taxinclusive)},
      {"TAXABLEAMT", AccValue::Float(net)},
      {"REMARK2", AccValue::Text(line.remark2)},
      {"PROJECT", AccValue::Text(input.request->sl_cs.project)},
      {"TARIFF", AccValue::Text(line.tariff)},
      {"IRBM_CLASSIFICATION", AccValue::Text(line.irbm_classification)},
      {"BATCH", AccValue::Text(line.batch)},
      {"ACCOUNT", AccValue::Text(record.sales_account)},
      {"TRANSFERABLE", AccValue::Bool(true)},
      {"PRINTABLE", AccValue::Bool(true)},
  };
}

// First pass: the sales detail lines, each keeping its account and DTLKEY in
// its record for the second pass. The accounts are looked up first, so that
// the lines then travel together, as many to a round trip as a block holds.
// The stock statements are only queued, so that all lines' movements run
// together between the passes.
Result<std::vector<StockStatement>> sales_lines_write(PostingStatementBatch& batch, const ColumnCache& cache,
                                                      SalesAccountCache& sales_accounts, const BillLinesInput& input,
                                                      std::vector<LineRecord>& records,
                                                      std::vector<std::int64_t>& stock_keys) {
  const BillPostingRequest& request = *input.request;
  const BillDocumentSet& documents = *input.documents;
  const std::string first_location = request.sl_csdtl.empty() ? std::string() : request.sl_csdtl.front().location;
  auto location_of = [&](const BillLineRow& line) { return line.location.empty() ? first_location : line.location; };
  std::vector<AccRow> rows;
  rows.reserve(request.sl_csdtl.size());
  for (std::size_t i = 0; i < request.sl_csdtl.size(); ++i) {
    const BillLineRow& line = request.sl_csdtl[i];
    auto account = line_sales_account(batch, sales_accounts, request, line, documents.document_type);
    if (!account) return std::unexpected(account.error());
    records[i].sales_account = std::move(*account);
    rows.push_back(sales_detail_row(input, line, records[i], location_of(line)));
  }
  auto keys = detail_inserts_returning_dtlkeys(batch, cache, documents.detail_table, std::move(rows),
                                               documents.header_table);
  if (!keys) return std::unexpected(keys.error());
  std::vector<StockStatement> stock;
  // One draw for every line's movement: a cancelled bill moves no stock.
  std::int64_t next_transno = 0;
  if (!request.sl_cs.cancelled && !request.sl_csdtl.empty()) {
    const auto count = static_cast<std::int64_t>(request.sl_csdtl.size());
    auto last = ardenoacc_gen_id_batch(batch, "ST_TR", count);
    if (!last) return std::unexpected(last.error());
    next_transno = *last - count + 1;
  }
  for (std::size_t i = 0; i < request.sl_csdtl.size(); ++i) {
    const BillLineRow& line = request.sl_csdtl[i];
    LineRecord& record = records[i];
    record.detail_key = (*keys)[i];
    if (request.sl_cs.cancelled) continue;
    const StockLineMove move{&line, record.seq, location_of(line), input.header_key, record.detail_key, next_transno++};
    stock_keys.push_back(move.transno);
    if (auto queued = stock_statements_queue(stock, cache, request, documents, input.area, move); !queued) {
      return std::unexpected(queued.error());
    }
  }
  return stock;
}

// Between the passes: the queued detail lines reach the database before the
// stock statements that read them, and the items are locked just before
// the first of those.
Result<void> stock_statements_run(PostingStatementBatch& batch, const std::vector<StockStatement>& stock,
                                  bool use_execute_block, StockRowsLock* stock_rows, std::string_view bill_no) {
  if (auto flushed = batch.flush(); !flushed) return std::unexpected(flushed.error());
  take_back_hook_call(TakeBackPoint::before_stock_movements, bill_no);
  if (stock_rows != nullptr) {
    if (auto locked = stock_rows->take(batch.transaction()); !locked) return locked;
  }
  if (auto moved = stock_balance_updates_execute(batch.transaction(), stock, use_execute_block); !moved) {
    return std::unexpected(moved.error());
  }
  return {};
}

AccRow receivable_detail_row(const BillLinesInput& input, const BillLineRow& line, const LineRecord& record) {
  const double net = cents_money(record.net_cents);
  const double tax = cents_money(record.tax_cents);
  return {
      {"DOCKEY", AccValue::Int(input.receivable_key)},
      {"AMOUNT", AccValue::Float(net)},
      {"LOCALAMOUNT", AccValue::Float(net)},
      {"SEQ", AccValue::Int(record.seq)},
      {"TAXAMT", AccValue::Float(tax)},
      {"LOCALTAXAMT", AccValue::Float(tax)},
      {"TAX", AccValue::Text(line.tax)},
      {"TAXINCLUSIVE", AccValue::Bool(line.taxinclusive)},
      {"TAXRATE", AccValue::Text(line.taxrate)},
      {"ACCOUNT", AccValue::Text(record.sales_account)},
      {"DESCRIPTION", AccValue::Text(line.description)},
      {"DESCRIPTION2", AccValue::Text(line.description2)},
      {"PROJECT", AccValue::Text(input.request->sl_cs.project)},
      {"FROMDTLKEY", AccValue::Int(record.detail_key)},
      {"TAXABLEAMT", AccValue::Float(net)},
  };
}

// The sales line crediting S (debiting |S| on a credit note) and, when the
// line has tax, the tax line; both point at the receivable detail line.
Result<void> line_ledger_write(PostingStatementBatch& batch, const ColumnCache& cache, const BillLinesInput& input,
                               const BillLineRow& line, const LineRecord& record, std::int64_t receivable_detail_key,
                               std::int64_t sales_cents) {
  const BillPostingRequest& request = *input.request;
  const BillDocumentSet& documents = *input.documents;
  const BillPostingHeader& header = request.sl_cs;
  const bool credit_note = documents.document_type == "CN";
  GlTransLine ledger;
  ledger.date = std::string(input.date);
  ledger.project = header.project;
  ledger.agent = header.agent;
  ledger.area = std::string(input.area);
  ledger.ref1 = request.billNo;
  ledger.ref2 = header.docref1;
  ledger.fromdoctype = std::string(documents.receivable_document_type);
  ledger.description = header.companyname;
  ledger.fromkey = receivable_detail_key;
  ledger.journal = "SALES";
  ledger.gltransid = input.first_gltransid;
  ledger.tax = line.tax;

  GlTransLine sales = ledger;
  sales.description2 = line.itemcode == "RTN5Cents" ? "Cents Rounding" : line.description;
  sales.tabletype = 'S';
  sales.code = record.sales_account;
  if (credit_note) {
    sales.debit = cents_money(std::llabs(sales_cents));
  } else {
    // A negative sales amount stays a negative credit (a discount line).
    sales.credit = cents_money(sales_cents);
  }
  if (auto done = gl_trans_line_insert(batch, cache, sales); !done) return std::unexpected(done.error());

  if (record.tax_cents == 0) return {};
  auto tax_account = tax_code_lookup(batch, cache, line.tax);
  if (!tax_account) return std::unexpected(tax_account.error());
  GlTransLine tax_line = ledger;
  tax_line.description2 = line.description;
  tax_line.tabletype = 'T';
  tax_line.code = *tax_account;
  const double tax_magnitude = cents_money(std::llabs(record.tax_cents));
  if (record.tax_cents < 0 || credit_note) {
    tax_line.debit = tax_magnitude;
  } else {
    tax_line.credit = tax_magnitude;
  }
  if (auto done = gl_trans_line_insert(batch, cache, tax_line); !done) return std::unexpected(done.error());
  return {};
}

// Second pass: the receivable detail lines, sent together, then the ledger
// lines of the lines that count. The last counted line's sales amount takes
// up the cents between the bill amount and the lines, so the ledger
// balances with the debtor line.
Result<BillLinesResult> receivable_lines_write(PostingStatementBatch& batch, const ColumnCache& cache,
                                               const BillLinesInput& input, const std::vector<LineRecord>& records) {
  const BillPostingRequest& request = *input.request;
  const BillDocumentSet& documents = *input.documents;
  std::size_t last_counted = records.size();
  std::vector<AccRow> rows;
  rows.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].counted) last_counted = i;
    rows.push_back(receivable_detail_row(input, request.sl_csdtl[i], records[i]));
  }
  auto keys = detail_inserts_returning_dtlkeys(batch, cache, documents.receivable_detail_table, std::move(rows),
                                               documents.receivable_table);
  if (!keys) return std::unexpected(keys.error());
  const std::int64_t amount_cents = money_cents(input.amount);
  std::int64_t lines_cents = 0;
  BillLinesResult result{std::string(), input.receivable_key, {}};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const LineRecord& record = records[i];
    const std::int64_t key = (*keys)[i];
    if (!record.counted) continue;
    result.last_sales_account = record.sales_account;
    result.last_receivable_detail_key = key;
    lines_cents += record.net_cents + record.tax_cents;
    std::int64_t sales_cents = record.net_cents;
    if (i == last_counted) sales_cents += amount_cents - lines_cents;
    if (request.sl_cs.cancelled) continue;
    if (auto done = line_ledger_write(batch, cache, input, request.sl_csdtl[i], record, key, sales_cents); !done) {
      return std::unexpected(done.error());
    }
  }
  return result;
}

}  // namespace

bool bill_lines_total_settles(std::int64_t amount_cents, std::int64_t lines_cents, std::size_t line_count) {
  // In half cents: 10 for the 0.05, 1 for each line's 0.005.
  return 2 * std::llabs(amount_cents - lines_cents) <= 10 + static_cast<std::int64_t>(line_count);
}

Result<BillLinesResult> bill_lines_write(PostingStatementBatch& batch, const ColumnCache& cache,
                                         SalesAccountCache& sales_accounts, const BillLinesInput& input) {
  const BillPostingRequest& request = *input.request;
  std::vector<LineRecord> records = line_records(request.sl_csdtl, input.documents->document_type == "CN");
  if (!request.sl_cs.cancelled) {
    if (auto checked = bill_lines_ledger_check(input, records); !checked) return std::unexpected(checked.error());
  }
  std::vector<std::int64_t> stock_keys;
  auto stock = sales_lines_write(batch, cache, sales_accounts, input, records, stock_keys);
  if (!stock) return std::unexpected(stock.error());
  if (auto ran = stock_statements_run(batch, *stock, request.useExecuteBlock, input.stock_rows, request.billNo); !ran) {
    return std::unexpected(ran.error());
  }
  auto result = receivable_lines_write(batch, cache, input, records);
  if (result) result->stock_keys = std::move(stock_keys);
  return result;
}

}  // namespace vontrel::accounting::bill_posting
