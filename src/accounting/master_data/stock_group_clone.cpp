/*
 * Copies a stock group row under a new code. The request is checked first, then the connected
 * table's columns decide which fields the INSERT ... SELECT can carry, and the lengths are checked
 * against that table. The statement runs in one transaction between two counts of the new code:
 * the first must find none, the second exactly one. The commit comes last, so a failed check
 * returns before it.
 */
#include "accounting/master_data/stock_group_clone.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "shared/case_mapping.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::master_data {
namespace {

constexpr const char* clone_gl_columns[] = {"SALES",        "SALESRETURNED",    "CASHSALES",   "PURCHASE",
                                            "CASHPURCHASE", "PURCHASERETURNED", "BALANCESTOCK"};

// Compares the trimmed, upper-cased column with the code as given, so the caller must pass it
// already in upper case. A stored "vip " then counts as taken for "VIP". The same statement serves
// the count before and the count after the insert.
std::string clone_taken_sql(const std::string& code) {
  return "SELECT COUNT(*) FROM ST_GROUP WHERE UPPER(TRIM(CODE))=" + sql_quote(code);
}

}  // namespace

// Example: code "VIP", an empty description and a table with SALES alone among the optional
// columns give INSERT INTO ST_GROUP (CODE,DESCRIPTION,COSTINGMETHOD,SALES) SELECT CAST(? AS
// VARCHAR(3)),CAST(? AS VARCHAR(1)),COSTINGMETHOD,SALES and so on.
Result<std::string> stock_group_clone_sql(const TableColumns& group, std::size_t code_length,
                                          std::size_t description_length) {
  for (const char* required : {"CODE", "DESCRIPTION", "COSTINGMETHOD"}) {
    if (!group.columns.contains(required))
      return fail(fmt::format("Ardeno Account ST_GROUP has no {} column", required));
  }
  std::vector<std::string> targets = {"CODE", "DESCRIPTION", "COSTINGMETHOD"};
  // A bare placeholder in a select list has no type for Firebird, hence the casts. The minimum of
  // 1 covers an empty text, as VARCHAR(0) is not valid.
  std::vector<std::string> selected = {
      fmt::format("CAST(? AS VARCHAR({}))", std::max<std::size_t>(code_length, 1)),
      fmt::format("CAST(? AS VARCHAR({}))", std::max<std::size_t>(description_length, 1)), "COSTINGMETHOD"};
  // Targets and selected expressions are paired by position, so each step must append to both
  // lists or to neither.
  for (const char* column : clone_gl_columns) {
    if (!group.columns.contains(column)) continue;
    targets.emplace_back(column);
    selected.emplace_back(column);
  }
  // The copy starts active even when its source is not.
  if (group.columns.contains("ISACTIVE")) {
    targets.emplace_back("ISACTIVE");
    selected.emplace_back("TRUE");
  }
  return fmt::format("INSERT INTO ST_GROUP ({}) SELECT {} FROM ST_GROUP WHERE UPPER(TRIM(CODE))=UPPER(?)",
                     fmt::join(targets, ","), fmt::join(selected, ","));
}

Result<void> stock_group_clone_verify(std::uint64_t inserted, std::int64_t with_new_code) {
  if (inserted != 1) return fail("Source Stock Group no longer exists; refresh before cloning");
  if (with_new_code != 1) return fail("Could not verify the new Stock Group in Ardeno Account");
  return {};
}

Result<void> stock_group_clone_insert(Connection& connection, const StockGroupClone& clone) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return fail(transaction.error().message);
  // Checked inside the transaction, so that a taken code gets its own message instead of an error
  // from the insert.
  auto taken = ardenoacc_query(connection, clone_taken_sql(clone.code));
  if (!taken) return fail(taken.error().message);
  if (*taken > 0) return fail("Stock Group Code already exists");
  // The order follows the placeholders: two in the select list, then the source in the WHERE
  // clause.
  const std::vector<SqlParam> params = {clone.code, clone.description, clone.source};
  auto inserted = connection.execute(clone.statement, params);
  if (!inserted) return fail(fmt::format("Could not clone Stock Group: {}", inserted.error().message));
  auto counted = ardenoacc_query(connection, clone_taken_sql(clone.code));
  if (!counted) return fail(counted.error().message);
  if (auto verified = stock_group_clone_verify(*inserted, *counted); !verified) return verified;
  return transaction->commit();
}

Result<Json> stock_group_clone(const AccountingDbSettings& settings, const Json& request) {
  StockGroupClone clone;
  clone.source = shared::json_field_text(request, "sourceCode");
  if (clone.source.empty()) return fail("Source Stock Group is required");
  clone.code = shared::to_upper(shared::json_field_text(request, "code"));
  if (clone.code.empty() || clone.code == "----") return fail("Stock Group Code is required and cannot be ----");
  // Cloning "vip" to "VIP" is refused here, before a connection is opened, because codes are
  // compared without regard to case.
  if (shared::to_upper(clone.source) == clone.code) return fail("Stock Group Code already exists");
  clone.description = shared::json_field_text(request, "description");

  auto connection = ardenoacc_connect(settings);
  if (!connection) return fail(connection.error().message);
  auto cache = ardenoacc_table_columns(*connection, {"ST_GROUP"});
  if (!cache) return fail(cache.error().message);
  auto group = cache->find("ST_GROUP");
  if (group == cache->end()) return fail("Ardeno Account table ST_GROUP is missing");
  // The casts are sized by the values and not by the columns, so a text too long for its column
  // has to be caught here, where the message can name the column.
  for (const auto& [column, text] : {std::pair{"CODE", &clone.code}, std::pair{"DESCRIPTION", &clone.description}}) {
    if (auto fits = ardenoacc_column_length_check(group->second, "ST_GROUP", column, *text); !fits)
      return fail(fits.error().message);
  }
  auto statement = stock_group_clone_sql(group->second, clone.code.size(), clone.description.size());
  if (!statement) return fail(statement.error().message);
  clone.statement = std::move(*statement);
  if (auto inserted = stock_group_clone_insert(*connection, clone); !inserted) return fail(inserted.error().message);
  return Json{{"status", "OK"}, {"code", clone.code}, {"description", clone.description}};
}

}  // namespace vontrel::accounting::master_data
