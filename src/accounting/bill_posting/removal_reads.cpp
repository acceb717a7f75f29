/*
 * Queries run on the posting transaction's own connection, and their rows come back untyped.
 * Callers pick values out by column position, so the order of a SELECT list must match the indexes
 * they read. A failed query returns an error, while the value readers fall back to a default.
 */
#include "accounting/bill_posting/removal_reads.hpp"

#include <fmt/format.h>

#include <iterator>

#include "accounting/access/in_list_batches.hpp"
#include "accounting/bill_posting/statement_runners.hpp"

namespace vontrel::accounting::bill_posting {

Result<std::vector<Row>> removal_rows(Transaction& transaction, const std::string& sql) {
  auto rows = transaction.connection().query(sql);
  // The error kind passes through unchanged; only the message gains the SQL.
  if (!rows) return std::unexpected(Error(fmt::format("{} | SQL: {}", rows.error().message, sql), rows.error().kind));
  return rows;
}

Result<std::vector<Row>> removal_rows_batched(Transaction& transaction, const std::vector<std::int64_t>& keys,
                                              const std::function<std::string(const std::string& list)>& sql) {
  std::vector<Row> all;
  for (const std::string& list : in_list_batches(keys)) {
    auto rows = removal_rows(transaction, sql(list));
    // One failed batch discards the rows already gathered, so a caller never mistakes a partial
    // list for the whole.
    if (!rows) return std::unexpected(rows.error());
    all.insert(all.end(), std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end()));
  }
  return all;
}

std::int64_t removal_integer(const Row& row, std::size_t index) {
  if (row.size() <= index) return 0;
  if (const std::int64_t* value = row[index].value.integer()) return *value;
  // The cast cuts toward zero: 2.9 reads as 2, -2.9 as -2.
  if (const double* value = row[index].value.floating()) return static_cast<std::int64_t>(*value);
  return 0;
}

double removal_number(const Row& row, std::size_t index) {
  if (row.size() <= index) return 0;
  if (const double* value = row[index].value.floating()) return *value;
  if (const std::int64_t* value = row[index].value.integer()) return static_cast<double>(*value);
  return 0;
}

std::string removal_text(const Row& row, std::size_t index) {
  return row.size() <= index ? std::string() : column_trimmed_text(row[index].value);
}

bool removal_flag(const Row& row, std::size_t index) {
  if (row.size() <= index) return false;
  if (const bool* flag = row[index].value.boolean()) return *flag;
  // Numeric flags go through the integer reader, so -1 is true but 0.5 is cut to 0 and reads
  // false.
  return removal_integer(row, index) != 0;
}

}  // namespace vontrel::accounting::bill_posting
