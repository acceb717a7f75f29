/*
 * Writes the general ledger lines of a bill and keeps its debits and credits equal. A posting
 * takes a pair of group numbers, inserts its lines under them, lets a cash sale add one line for
 * any rounding gap, and last checks both groups. Both the gap and the check are worked out from
 * sums the server makes over GL_TRANS, so they cover what was really stored. Amounts are compared
 * in whole cents and not as doubles.
 */
#include "accounting/bill_posting/ledger_lines.hpp"

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/posting_money.hpp"
#include "accounting/bill_posting/statement_runners.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

// A summed column read as a double; NULL (no lines) is 0.
double ledger_sum_value(const Row& row, std::size_t index) {
  // A row that is too short reads as 0, which lets a caller pass an empty row when the query gave
  // none.
  if (index >= row.size()) return 0;
  const ColumnValue& value = row[index].value;
  if (const double* number = value.floating()) return *number;
  if (const std::int64_t* integer = value.integer()) return static_cast<double>(*integer);
  return 0;
}

// Debits less credits in cents, each sum rounded to cents first.
std::int64_t ledger_difference_cents(double debits, double credits) {
  // Sums of doubles drift: 0.1 + 0.2 gives 0.30000000000000004, which would differ from 0.3, while
  // both are 30 cents.
  return money_cents(debits) - money_cents(credits);
}

}  // namespace

Result<void> gl_trans_line_insert(PostingStatementBatch& batch, const ColumnCache& cache, const GlTransLine& line) {
  // Rounded before the insert, so the ledger holds whole cents and the later sums add up what was
  // written. The same two values fill the local columns, as the currency rate is 1.
  const double debit = money_round(line.debit);
  const double credit = money_round(line.credit);
  const AccRow row = {
      {"DOCKEY", AccValue::GenId("GL_TRANS")},
      {"DOCDATE", AccValue::Date(line.date)},
      {"POSTDATE", AccValue::Date(line.date)},
      {"TAXDATE", AccValue::Date(line.date)},
      {"AUTOPOST", AccValue::Bool(false)},
      {"NONCE", AccValue::Text("0000")},
      {"CURRENCYCODE", AccValue::Text("----")},
      {"CURRENCYRATE", AccValue::Float(1)},
      {"PROJECT", AccValue::Text(line.project)},
      {"AGENT", AccValue::Text(line.agent)},
      {"AREA", AccValue::Text(line.area)},
      {"CANCELLED", AccValue::Bool(line.cancelled)},
      {"REF1", AccValue::Text(line.ref1)},
      {"REF2", AccValue::Text(line.ref2)},
      {"FROMDOCTYPE", AccValue::Text(line.fromdoctype)},
      {"DESCRIPTION", AccValue::Text(line.description)},
      {"DESCRIPTION2", AccValue::Text(line.description2)},
      {"FROMKEY", AccValue::Int(line.fromkey)},
      {"DR", AccValue::Float(debit)},
      {"CR", AccValue::Float(credit)},
      {"LOCALDR", AccValue::Float(debit)},
      {"LOCALCR", AccValue::Float(credit)},
      {"TABLETYPE", AccValue::Text(line.tabletype == 0 ? std::string() : std::string(1, line.tabletype))},
      {"CODE", AccValue::Text(line.code)},
      {"JOURNAL", AccValue::Text(line.journal)},
      {"GLTRANSID", AccValue::Int(line.gltransid)},
      {"TAX", AccValue::Text(line.tax)},
      {"STATUS", AccValue::Int(0)},
  };
  return ardenoacc_insert_batch(batch, cache, "GL_TRANS", row);
}

// Gives two neighbouring group numbers. A generator answers its value after the step, so a step of
// two reserves that value and the one before it.
Result<GlTransIdPair> gl_trans_id_next(PostingStatementBatch& batch) {
  auto own = ardenoacc_gen_id_batch(batch, "GL_TRANS_ID", 2);
  if (own) return GlTransIdPair{*own - 1, *own};
  // GL_TRANS also numbers the ledger lines; step it past every GLTRANSID
  // already written so the pair cannot meet an existing group.
  const std::int64_t highest =
      ardenoacc_query_batch(batch, "SELECT CAST(COALESCE(MAX(GLTRANSID),0) AS BIGINT) FROM GL_TRANS").value_or(0);
  // A step of 0 reads the generator without moving it.
  auto current = ardenoacc_gen_id_batch(batch, "GL_TRANS", 0);
  // Starts as a copy of the read, so that a failed read and a failed step end in the same message
  // below.
  Result<std::int64_t> stepped = current;
  if (current) {
    // The last number must be at least highest + 2, which puts the first above every group found.
    // With the generator at 5950 and a highest group of 6000 the step is 52, giving 6001 and 6002;
    // with 5312 and 4 it is 2.
    const std::int64_t step = highest + 2 > *current ? highest + 2 - *current : 2;
    stepped = ardenoacc_gen_id_batch(batch, "GL_TRANS", step);
  }
  if (!stepped) {
    return fail(fmt::format("Fail to allocate GLTRANSID. GL_TRANS_ID failed: {}; GL_TRANS fallback failed: {}",
                            own.error().message, stepped.error().message));
  }
  return GlTransIdPair{*stepped - 1, *stepped};
}

// Only lines with exactly this REF1 and group are summed. The base line is taken by value, so the
// changes made to it here do not reach the caller.
Result<void> cash_sale_gl_balance(PostingStatementBatch& batch, const ColumnCache& cache, GlTransLine base) {
  const std::string sql = fmt::format(
      "SELECT CAST(SUM(COALESCE(DR,0)) AS DOUBLE PRECISION), CAST(SUM(COALESCE(CR,0)) AS DOUBLE PRECISION) "
      "FROM GL_TRANS WHERE REF1={} AND GLTRANSID={}",
      sql_quote(base.ref1), base.gltransid);
  auto row = batch.query_first_row(sql);
  if (!row) return std::unexpected(batch_failure_naming(batch, row.error(), sql));
  const Row sums = row->value_or(Row{});
  const std::int64_t gap = ledger_difference_cents(ledger_sum_value(sums, 0), ledger_sum_value(sums, 1));
  if (gap == 0) return {};
  // Asked only once a gap is known: a bill that balances needs no balancing account.
  if (shared::trim(base.code).empty()) {
    return fail(fmt::format("Can't find balancing GL account for {}", base.ref1));
  }
  base.cancelled = false;
  base.description2 = "Cash Sales balancing";
  base.tabletype = 'S';
  base.tax.clear();
  // The line goes on the lighter side, always as a positive amount. A gap of 1 cent is credited as
  // 0.01, and a gap of -320 is debited as 3.20.
  base.debit = gap > 0 ? 0 : cents_money(-gap);
  base.credit = gap > 0 ? cents_money(gap) : 0;
  return gl_trans_line_insert(batch, cache, base);
}

// A bill's lines carry its number or the number followed by a hyphen and more, so INV1 takes in
// INV1-2 but not INV10. A group without such lines gives no row and passes.
Result<void> gl_trans_balance_check(PostingStatementBatch& batch, std::string_view bill_number,
                                    const GlTransIdPair& groups) {
  // Grouped by an expression, not the column: grouped by GLTRANSID itself,
  // the server walks the GLTRANSID index in order across other groups
  // instead of fetching the two groups' rows.
  const std::string sql = fmt::format(
      "SELECT CAST(GLTRANSID AS BIGINT), CAST(SUM(COALESCE(DR,0)) AS DOUBLE PRECISION), CAST(SUM(COALESCE(CR,0)) AS "
      "DOUBLE PRECISION), CAST(SUM(COALESCE(LOCALDR,0)) AS DOUBLE PRECISION), CAST(SUM(COALESCE(LOCALCR,0)) AS DOUBLE "
      "PRECISION) FROM GL_TRANS WHERE GLTRANSID IN ({},{}) AND (REF1={} OR REF1 STARTING WITH {}) GROUP BY "
      "CAST(GLTRANSID AS BIGINT)",
      groups.first, groups.second, sql_quote(bill_number), sql_quote(std::string(bill_number) + "-"));
  auto rows = batch.query_rows(sql);
  if (!rows) return std::unexpected(batch_failure_naming(batch, rows.error(), sql));
  std::vector<std::string> entries;
  for (const Row& row : *rows) {
    const std::int64_t diff = ledger_difference_cents(ledger_sum_value(row, 1), ledger_sum_value(row, 2));
    const std::int64_t local_diff = ledger_difference_cents(ledger_sum_value(row, 3), ledger_sum_value(row, 4));
    // A group is reported when either pair of sums differs, even if the other one agrees.
    if (diff == 0 && local_diff == 0) continue;
    const std::int64_t* group = row.empty() ? nullptr : row.front().value.integer();
    entries.push_back(fmt::format("GLTRANSID {} diff={} local_diff={}", group ? *group : 0,
                                  sql_number_text(cents_money(diff)), sql_number_text(cents_money(local_diff))));
  }
  if (entries.empty()) return {};
  // All unbalanced groups go into one message, so a refusal shows the whole state of the bill.
  return fail(fmt::format("GL_TRANS imbalance: {}", fmt::join(entries, "; ")));
}

}  // namespace vontrel::accounting::bill_posting
