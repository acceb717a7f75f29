// The record written: its table made once, and the bill's rows replaced in
// the posting transaction with what it holds for the bill now.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/posting_record.hpp"
#include "accounting/bill_posting/posting_record_refusals.hpp"
#include "accounting/bill_posting/posting_record_rows.hpp"
#include "accounting/bill_posting/removal_reads.hpp"

namespace vontrel::accounting::bill_posting {
namespace record_rows {
namespace {

// The name as stored, padded, compared as it is: a TRIM around it would
// keep the lookup off the name's index and read every table's row.
constexpr std::string_view table_count_sql =
    "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='VONTREL_POSTING_RECORD'";
// The bill's number leads the key, so that the record of one bill is read
// and replaced through the key's index; one statement creates it all, so
// that two counters creating it at once meet on that statement alone.
constexpr std::string_view create_table_sql =
    "CREATE TABLE VONTREL_POSTING_RECORD (BILLNO VARCHAR(100) NOT NULL, ROWTABLE VARCHAR(31) NOT NULL, ROWKEY "
    "BIGINT NOT NULL, FACTS BLOB SUB_TYPE TEXT, CONSTRAINT PK_VONTREL_POSTING_RECORD PRIMARY KEY (BILLNO, ROWTABLE, "
    "ROWKEY))";

// Record rows inserted by one statement: a long bill's ledger lines are
// each a row, and one block of them stays well inside a statement's size
// and the 256 table contexts a statement may open.
constexpr std::size_t rows_per_insert_statement = 100;

Result<std::vector<RecordRow>> rows_to_record(Transaction& transaction, const ColumnCache& columns,
                                              std::string_view bill_no, const BillDocumentSet& documents,
                                              const PostingRecordKeys& keys) {
  FactsReader reader(transaction, columns);
  std::vector<RecordRow> record;
  const auto add = [&](std::string_view table, const std::map<std::int64_t, Facts>& found) {
    for (const auto& [key, facts] : found) record.push_back({std::string(table), key, facts});
  };
  const DocumentTable* header = document_table(documents.header_table);
  const DocumentTable* receivable = document_table(documents.receivable_table);
  const DocumentTable* payment = document_table(documents.payment_table);
  const DocumentTable* cash_book = document_table("GL_CB");
  auto headers = reader.documents_by_key(*header, keys.headers, false);
  if (!headers) return std::unexpected(headers.error());
  add(header->table, *headers);
  auto stock = reader.stock_rows(keys.stock_rows, false);
  if (!stock) return std::unexpected(stock.error());
  for (const auto& [key, row] : *stock) record.push_back({std::string(stock_table), key, row.facts});
  auto knock_offs = reader.knock_offs(keys.knock_offs, false);
  if (!knock_offs) return std::unexpected(knock_offs.error());
  add(knock_off_table, *knock_offs);
  auto receivables = reader.documents_by_key(*receivable, keys.receivables, false);
  if (!receivables) return std::unexpected(receivables.error());
  add(receivable->table, *receivables);
  // The receivable's ledger pair: G with the bill's own lines, G + 1 with
  // its payments' lines.
  std::set<std::int64_t> groups;
  for (const std::int64_t first : keys.first_groups) {
    if (first > 0) groups.insert({first, first + 1});
  }
  if (groups.empty()) return record;
  const std::string group_list = fmt::format("{}", fmt::join(groups, ","));
  auto lines = reader.ledger_lines(fmt::format("GLTRANSID IN ({})", group_list), false);
  if (!lines) return std::unexpected(lines.error());
  std::vector<std::int64_t> reached;
  for (const auto& [key, line] : *lines) {
    record.push_back({std::string(ledger_table), key, line.facts});
    if (line.from_type == documents.cash_book_document_type) reached.push_back(line.from_key);
  }
  auto payments = reader.documents(
      *payment, fmt::format("{} AND GLTRANSID IN ({})", payment_numbers_where(bill_no), group_list), false);
  if (!payments) return std::unexpected(payments.error());
  add(payment->table, *payments);
  // A cash book line points at the cash book or at its line, both keys of
  // one generator: the keys that are cash books are the cash books.
  auto cash_books = reader.documents_by_key(*cash_book, reached, false);
  if (!cash_books) return std::unexpected(cash_books.error());
  add(cash_book->table, *cash_books);
  return record;
}

// The first statement of the record's replacement hands back the bill's
// headers and receivables the record held until now, then deletes it:
// read in the statement that replaces the record, so a first posting, whose
// record is empty, pays nothing for the look.
std::string record_replace_head(std::string_view bill_no) {
  return fmt::format(
      "EXECUTE BLOCK RETURNS (RECORDED_TABLE VARCHAR(31), RECORDED_KEY BIGINT, RECORDED_FACTS BLOB SUB_TYPE TEXT) AS "
      "BEGIN\nFOR SELECT ROWTABLE, ROWKEY, FACTS FROM VONTREL_POSTING_RECORD WHERE BILLNO={0} AND ROWTABLE IN "
      "('SL_CS', 'SL_CN', 'AR_IV', 'AR_CN') INTO :RECORDED_TABLE, :RECORDED_KEY, :RECORDED_FACTS DO SUSPEND;\n"
      "DELETE FROM VONTREL_POSTING_RECORD WHERE BILLNO={0};\n",
      sql_quote(bill_no));
}

// The bill's headers and receivables the record held that still stand
// under the bill's number, read by their keys, and that the new record
// would no longer name: a plain post of one kind beside the other kind the
// bill's posting left (a kind change the counter no longer knows of)
// would lose them from the record, and the next void or re-post would
// leave them live beside its own. Refused, and the caller rolls the
// posting back whole; a re-post or void takes back what the record names,
// whichever kind it is.
Result<void> held_documents_check(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                                  const std::vector<Row>& held, const PostingRecordKeys& keys) {
  std::map<std::string, std::vector<std::int64_t>> by_table;
  for (const Row& row : held) {
    const std::int64_t key = removal_integer(row, 1);
    const auto facts = facts_parse(removal_text(row, 2));
    // A row that is not this bill's record tells nothing of what it holds.
    if (!facts || fact_of(*facts, "number") != bill_no) continue;
    const auto& kept = trimmed(removal_text(row, 0)).starts_with("SL_") ? keys.headers : keys.receivables;
    if (std::find(kept.begin(), kept.end(), key) != kept.end()) continue;
    by_table[trimmed(removal_text(row, 0))].push_back(key);
  }
  FactsReader reader(transaction, columns);
  std::vector<std::string> standing;
  for (const std::string_view name : {"SL_CS", "SL_CN", "AR_IV", "AR_CN"}) {
    const auto recorded = by_table.find(std::string(name));
    if (recorded == by_table.end()) continue;
    const DocumentTable* table = document_table(name);
    auto now = reader.documents_by_key(*table, recorded->second, false);
    if (!now) return std::unexpected(now.error());
    for (const auto& [key, facts] : *now) {
      if (fact_of(facts, "number") == bill_no) standing.push_back(document_name(*table, std::string(bill_no)));
    }
  }
  if (standing.empty()) return {};
  return fail(fmt::format("This Doc: {0}: the books hold {1} of this bill's posting, which a new posting under the "
                          "number would leave live beside its own. Nothing was written. Re-Post the bill at the "
                          "counter, or void it there: either takes back what the books hold for it.",
                          bill_no, fmt::join(standing, " and ")));
}

// Runs `step` in a read-committed transaction of its own that ends
// completely, so that the connection's next transaction starts afresh.
template <class Step>
Result<void> in_own_transaction(Connection& connection, Step step) {
  TransactionOptions options;
  options.isolation = TransactionOptions::Isolation::read_committed_record_version;
  options.fresh_context = true;
  auto transaction = Transaction::begin(connection, options);
  if (!transaction) return std::unexpected(transaction.error());
  auto done = step(*transaction);
  if (!done) {
    (void)transaction->rollback(false);
    return done;
  }
  return transaction->commit(false);
}

Result<std::int64_t> count_of(Transaction& transaction, std::string_view sql) {
  auto rows = removal_rows(transaction, std::string(sql));
  if (!rows) return std::unexpected(rows.error());
  return rows->empty() ? 0 : removal_integer(rows->front(), 0);
}

// Creates the object `create` when `count` finds none; when the creation
// fails, another counter may have created it meanwhile, which a second
// count tells.
Result<void> object_ensure(Connection& connection, std::string_view count, std::string_view create) {
  auto created = in_own_transaction(connection, [&](Transaction& transaction) -> Result<void> {
    auto found = count_of(transaction, count);
    if (!found) return std::unexpected(found.error());
    if (*found > 0) return {};
    if (auto done = transaction.connection().execute(create); !done) return std::unexpected(done.error());
    return {};
  });
  if (created) return {};
  std::int64_t present = 0;
  auto again = in_own_transaction(connection, [&](Transaction& transaction) -> Result<void> {
    auto found = count_of(transaction, count);
    if (!found) return std::unexpected(found.error());
    present = *found;
    return {};
  });
  if (again && present > 0) return {};
  return fail(fmt::format("The posting record table {} could not be created: {}. The accounting login must be "
                          "allowed to create it once (or an administrator creates it); nothing was posted.",
                          posting_record_table, created.error().message));
}

// The keys of the stock movements and knock-offs the bill's record names.
Result<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>> recorded_keys_read(Transaction& transaction,
                                                                                           std::string_view bill_no) {
  const std::array<SqlParam, 1> bill = {SqlParam(std::string(bill_no))};
  const std::string sql = "SELECT ROWTABLE, CAST(ROWKEY AS BIGINT) FROM VONTREL_POSTING_RECORD WHERE BILLNO=? AND "
                          "ROWTABLE IN ('ST_TR', 'AR_KNOCKOFF') ORDER BY 1, 2";
  auto rows = transaction.connection().query(sql, bill);
  if (!rows) return fail(fmt::format("{} | SQL: {}", rows.error().message, sql), rows.error().kind);
  std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> keys;
  for (const Row& row : *rows) {
    (trimmed(removal_text(row, 0)) == stock_table ? keys.first : keys.second).push_back(removal_integer(row, 1));
  }
  return keys;
}

}  // namespace
}  // namespace record_rows

Result<void> posting_record_prepare(Connection& connection) {
  return record_rows::object_ensure(connection, record_rows::table_count_sql, record_rows::create_table_sql);
}

Result<void> posting_record_write(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                                  const BillDocumentSet& documents, const PostingRecordKeys& given) {
  PostingRecordKeys keys = given;
  if (keys.earlier_kept) {
    auto kept = record_rows::recorded_keys_read(transaction, bill_no);
    if (!kept) return std::unexpected(kept.error());
    keys.stock_rows = std::move(kept->first);
    keys.knock_offs = std::move(kept->second);
  }
  auto record = record_rows::rows_to_record(transaction, columns, bill_no, documents, keys);
  if (!record) return std::unexpected(record.error());
  std::vector<std::string> blocks = {record_rows::record_replace_head(bill_no)};
  for (std::size_t i = 0; i < record->size(); ++i) {
    if (i % record_rows::rows_per_insert_statement == 0 && i > 0) blocks.emplace_back("EXECUTE BLOCK AS BEGIN\n");
    const record_rows::RecordRow& row = (*record)[i];
    blocks.back() += fmt::format(
        "INSERT INTO VONTREL_POSTING_RECORD (BILLNO, ROWTABLE, ROWKEY, FACTS) VALUES ({}, {}, {}, {});\n",
        sql_quote(bill_no), sql_quote(row.table), row.key, sql_quote(record_rows::facts_text(row.facts)));
  }
  std::vector<Row> held;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::string sql = blocks[i] + "END";
    if (i == 0) {
      auto rows = transaction.connection().query(sql);
      if (!rows) return fail(fmt::format("{} | SQL: {}", rows.error().message, sql), rows.error().kind);
      held = std::move(*rows);
    } else if (auto done = transaction.connection().execute(sql); !done) {
      return fail(fmt::format("{} | SQL: {}", done.error().message, sql), done.error().kind);
    }
  }
  if (held.empty()) return {};
  return record_rows::held_documents_check(transaction, columns, bill_no, held, keys);
}

}  // namespace vontrel::accounting::bill_posting
