/*
 * Finds the places where an item code is still used and, if asked, deletes an item that has no
 * uses. The entry point checks the code, opens a transaction and hands over to one function that
 * reads the table and foreign key columns, makes sure exactly one item matches, and searches the
 * candidate columns. Only an empty search result lets the deletes run, so a search that cannot be
 * completed must end as an error and not as "unused". Errors return before the commit, which
 * undoes any deletes already made.
 */
#include "accounting/stock_items/item_code_usage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>

#include "accounting/stock_items/item_reference_columns.hpp"
#include "shared/json_readers.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::stock_items {

namespace {

// Counts characters, not bytes, and must agree with the VARCHAR(160) in code_match: a longer code
// would not fit the cast.
constexpr std::size_t item_code_max_characters = 160;
// The braces take the column and the question mark the bound code. Blanks around the stored value
// and letter case are ignored, so "ab1" finds " AB1 ".
constexpr std::string_view code_match = "UPPER(TRIM({}))=UPPER(CAST(? AS VARCHAR(160)))";

// Names read from the schema may hold lower case, blanks or quotes, which SQL accepts only in
// quoted form. An inner quote is doubled: a"b becomes "a""b".
std::string quoted_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

// A code of 160 characters passes and one of 161 does not.
bool reserved_item_code(std::string_view code) {
  return code.empty() || code == "----" || shared::utf8_count(code) > item_code_max_characters;
}

Result<std::vector<TableColumn>> table_column_pairs(Connection& connection, std::string_view sql) {
  auto rows = connection.query(sql);
  if (!rows) return std::unexpected(rows.error());
  std::vector<TableColumn> pairs;
  for (const Row& row : *rows) {
    // A null name fails the whole read; skipping the row could hide a column that uses the code.
    if (row.size() < 2 || !row[0].value.text() || !row[1].value.text()) return fail("a name is not text");
    pairs.emplace_back(std::string(shared::trim(*row[0].value.text())),
                       std::string(shared::trim(*row[1].value.text())));
  }
  return pairs;
}

Json usage_answer(bool used, std::vector<std::string> uses, bool deleted, std::string_view code) {
  Json answer = Json::object();
  answer["status"] = "OK";
  answer["used"] = used;
  answer["usedIn"] = std::move(uses);
  answer["deleted"] = deleted;
  // The code is given back only when nothing uses it, whether or not it was then deleted.
  if (!used) answer["code"] = std::string(code);
  return answer;
}

// Must run inside the caller's transaction: it deletes from several tables and leaves undoing them
// to the caller when it returns an error.
Result<Json> usage_in_transaction(Connection& connection, const std::string& code, bool delete_unused) {
  // System tables and views are left out; a view would only repeat the rows of the tables beneath
  // it.
  auto columns = table_column_pairs(
      connection,
      "SELECT TRIM(f.RDB$RELATION_NAME), TRIM(f.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS f JOIN RDB$RELATIONS r ON "
      "r.RDB$RELATION_NAME=f.RDB$RELATION_NAME WHERE COALESCE(r.RDB$SYSTEM_FLAG,0)=0 AND r.RDB$VIEW_BLR IS NULL");
  if (!columns) return fail(fmt::format("Cannot read item reference schema: {}", columns.error().message));
  // Joins the index segments so that a foreign key over several columns gives one pair per column.
  auto foreign_keys = table_column_pairs(
      connection,
      "SELECT TRIM(fk.RDB$RELATION_NAME), TRIM(seg.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS fk JOIN "
      "RDB$REF_CONSTRAINTS ref ON ref.RDB$CONSTRAINT_NAME=fk.RDB$CONSTRAINT_NAME JOIN RDB$RELATION_CONSTRAINTS pk ON "
      "pk.RDB$CONSTRAINT_NAME=ref.RDB$CONST_NAME_UQ JOIN RDB$INDEX_SEGMENTS seg ON seg.RDB$INDEX_NAME=fk.RDB$INDEX_NAME "
      "WHERE pk.RDB$RELATION_NAME='ST_ITEM' AND fk.RDB$CONSTRAINT_TYPE='FOREIGN KEY'");
  if (!foreign_keys) return fail(fmt::format("Cannot read item foreign keys: {}", foreign_keys.error().message));

  const std::vector<SqlParam> code_param{SqlParam{code}};
  auto items = connection.query(fmt::format("SELECT CODE FROM ST_ITEM WHERE {}", fmt::format(code_match, "CODE")),
                                code_param);
  if (!items) return std::unexpected(items.error());
  // As the match ignores case, items "ab" and "AB" both answer to either code; that is refused,
  // since the deletes below would hit both.
  if (items->size() != 1) return fail("Item Code does not exist or is ambiguous in Ardeno-ACC");

  auto uses = stock_item_code_check(code, *columns, *foreign_keys, connection);
  if (!uses) return std::unexpected(uses.error());
  if (!uses->empty()) return usage_answer(true, std::move(*uses), false, code);
  if (!delete_unused) return usage_answer(false, {}, false, code);

  // The detail rows go before the item itself, because a foreign key to ST_ITEM could otherwise
  // refuse the last delete.
  for (std::string_view table : item_detail_tables) {
    // A database may lack one of these tables or its CODE column; a DELETE on it would fail and
    // stop the whole deletion.
    if (std::find(columns->begin(), columns->end(), TableColumn{std::string(table), "CODE"}) == columns->end())
      continue;
    auto removed = connection.execute(fmt::format("DELETE FROM {} WHERE {}", table, fmt::format(code_match, "CODE")),
                                      code_param);
    if (!removed) return fail(fmt::format("Cannot remove item metadata {}: {}", table, removed.error().message));
  }
  auto removed = connection.execute(fmt::format("DELETE FROM ST_ITEM WHERE {}", fmt::format(code_match, "CODE")),
                                    code_param);
  if (!removed) return fail(fmt::format("Cannot delete Item Code: {}", removed.error().message));
  // Any other count is an error, so the caller also rolls back the detail rows removed above.
  if (*removed != 1) return fail("Ardeno-ACC did not delete exactly one item");
  return usage_answer(false, {}, true, code);
}

}  // namespace

Result<std::vector<std::string>> stock_item_code_check(std::string_view code_in,
                                                       const std::vector<TableColumn>& columns,
                                                       const std::vector<TableColumn>& foreign_keys,
                                                       Connection& connection) {
  const std::string code(shared::trim(code_in));
  if (code.empty() || code == "----") return fail("Missing or reserved item code");
  // ST_ITEM.CODE must be in a properly read schema. Without this test an empty column list would
  // give no candidates and so look like an unused code.
  if (std::find(columns.begin(), columns.end(), TableColumn{"ST_ITEM", "CODE"}) == columns.end()) {
    return fail("Cannot verify Ardeno-ACC stock item schema");
  }
  // A column found both by name and through a foreign key is searched once, and the set's order
  // gives the uses sorted by table, then column.
  std::set<TableColumn> candidates;
  for (const TableColumn& column : columns) {
    if (item_reference_column(column.first, column.second)) candidates.insert(column);
  }
  for (const TableColumn& column : foreign_keys) {
    if (item_foreign_key_counts(column.first, column.second)) candidates.insert(column);
  }
  const std::vector<SqlParam> code_param{SqlParam{code}};
  std::vector<std::string> uses;
  for (const auto& [table, column] : candidates) {
    // One matching row is enough, so the query stops at the first and reads no data from it.
    auto found = connection.query(fmt::format("SELECT FIRST 1 1 FROM {} WHERE {}", quoted_identifier(table),
                                              fmt::format(code_match, quoted_identifier(column))),
                                  code_param);
    // A column that cannot be searched might hold the code, so the whole check fails.
    if (!found) return fail(fmt::format("Cannot check {}.{}: {}", table, column, found.error().message));
    if (!found->empty()) uses.push_back(fmt::format("{}.{}", table, column));
  }
  return uses;
}

Result<Json> item_code_usage_delete(const AccountingDbSettings& settings, const Json& request, bool delete_unused) {
  const std::string code(shared::trim(shared::json_field_text(request, "code")));
  // The length limit is tested here and not in stock_item_code_check, which repeats the tests for
  // an empty code and "----".
  if (reserved_item_code(code)) return fail("Missing or reserved item code");
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  TransactionOptions options;
  // Keeps others from adding a use of the code between the search and the deletes; without
  // waiting, a table in use elsewhere fails the call at once.
  options.isolation = TransactionOptions::Isolation::consistency;
  options.wait = false;
  auto transaction = Transaction::begin(*connection, options);
  if (!transaction) return std::unexpected(transaction.error());
  // An error drops the transaction, which rolls back.
  auto answer = usage_in_transaction(*connection, code, delete_unused);
  if (!answer) return answer;
  // A check without deletion is committed too, which ends its hold on the tables; the answer goes
  // out only once the commit has succeeded.
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return answer;
}

}  // namespace vontrel::accounting::stock_items
