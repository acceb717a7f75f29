/*
 * Lists stock groups and saves changes to their fields in the accounting database. A save first
 * reduces the request to a trimmed code and a set of permitted, converted fields, before any
 * connection is opened. The update then runs in one transaction: values are bound by column type,
 * GL accounts are looked up, the row is written and read back, and only then is it committed. The
 * list adapts its columns and filter to what the connected table has.
 */
#include "accounting/master_data/stock_groups.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/row_writers.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/master_data/last_modified_stamp.hpp"
#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::master_data {
namespace {

// The keys are lower case and are matched exactly; in upper case they are the column names.
// "description" must stay first, because the list skips the first entry, having already selected
// DESCRIPTION.
constexpr std::array<std::string_view, 9> stock_group_editable_keys = {
    "description",  "costingmethod",    "sales",       "salesreturned", "cashsales", "purchase",
    "cashpurchase", "purchasereturned", "balancestock"};

bool stock_group_key_editable(std::string_view key) {
  for (std::string_view editable : stock_group_editable_keys) {
    if (editable == key) return true;
  }
  return false;
}

// The whole text must be one integer: "2" and "+2" give 2, while "", "2x", "++2" and a number too
// large for 64 bits give nullopt. The plus is removed by hand because from_chars does not accept
// one.
std::optional<std::int64_t> costing_method_parse(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Needs an open transaction from the caller, as the row is written before it is verified.
// `changes` must not be empty, or the read-back condition would end in a bare AND;
// stock_group_field_edit sees to that.
Result<void> stock_group_update_in(Connection& connection, const std::string& code, const Json& changes) {
  auto types = fb_table_columns(connection, "ST_GROUP");
  if (!types) return fail(types.error().message);
  std::vector<ParamColumn> set;
  for (const auto& [key, value] : changes.items()) {
    const std::string column = shared::ascii_upper(key);
    auto param = column_param_value(*types, column, value);
    if (!param) return fail(fmt::format("Ardeno Account ST_GROUP has no editable {} column", column));
    // Of the editable fields, this leaves the account columns: the costing method arrives as an
    // integer and the description is excluded by name. An empty account skips the lookup, so an
    // account can be cleared.
    if (key != "description" && value.is_string() && !value.get_ref<const std::string&>().empty()) {
      const std::vector<SqlParam> account = {value.get<std::string>()};
      auto found = connection.query_one("SELECT CODE FROM GL_ACC WHERE CODE=? AND SPECIALACCTYPE='' AND PARENT<>-1",
                                        account);
      if (!found) return fail(found.error().message);
      if (!*found) return fail(fmt::format("Invalid GL account code {}", value.get<std::string>()));
    }
    set.push_back(ParamColumn{column, std::move(*param)});
  }
  std::vector<std::string> read_back_items;
  // The code comes first because CODE=? is the first placeholder of the read-back query; the
  // changed values follow in the order of their conditions.
  std::vector<SqlParam> read_back_params = {code};
  for (const ParamColumn& change : set) {
    // A plain = against NULL is never true, so a field set to NULL would fail the read-back; IS
    // NOT DISTINCT FROM treats two NULLs as equal.
    read_back_items.push_back(fmt::format("{} IS NOT DISTINCT FROM ?", change.column));
    read_back_params.push_back(change.param);
  }
  // Added after the read-back conditions are built, so the stamp is written but not compared.
  if (auto stamp = last_modified_stamp(*types)) set.push_back(std::move(*stamp));
  auto updated = ardenoacc_update_row(connection, "ST_GROUP", set, "CODE=?", {SqlParam{code}});
  if (!updated) return fail(updated.error().message);
  if (*updated != 1) return fail("Stock group no longer exists in Ardeno Account");
  auto verified = connection.query_one(
      fmt::format("SELECT COUNT(*) FROM ST_GROUP WHERE CODE=? AND {}", fmt::join(read_back_items, " AND ")),
      read_back_params);
  if (!verified) return fail(verified.error().message);
  // The count stays null when there is no row, no column or no integer value, and each of these is
  // treated as a failed verification.
  const std::int64_t* count = *verified && !(**verified).empty() ? (**verified)[0].value.integer() : nullptr;
  if (count == nullptr || *count != 1) return fail("Could not verify the stock group changes in Ardeno Account");
  return {};
}

}  // namespace

Result<StockGroupEdit> stock_group_field_edit(const Json& request) {
  StockGroupEdit edit;
  auto code = request.is_object() ? request.find("code") : request.end();
  if (request.is_object() && code != request.end() && code->is_string()) {
    edit.code = std::string(shared::trim(code->get_ref<const std::string&>()));
  }
  // A request that is not an object leaves the code empty and stops here, before "changes" is
  // looked up.
  if (edit.code.empty() || edit.code == "----") return fail("A valid Stock Group Code is required");
  auto changes = request.find("changes");
  if (changes == request.end() || !changes->is_object() || changes->empty()) {
    return fail("No stock group changes supplied");
  }
  edit.changes = Json::object();
  // One bad field refuses the whole edit; nothing is saved in part.
  for (const auto& [key, value] : changes->items()) {
    if (!stock_group_key_editable(key)) return fail(fmt::format("Stock group field {} cannot be edited", key));
    if (!value.is_string()) return fail(fmt::format("Invalid stock group field {}", key));
    const std::string_view text = shared::trim(value.get_ref<const std::string&>());
    // The method arrives as text and leaves as a number: " 1 " becomes 1, "3" is refused, and a
    // JSON number 1 was already refused above for not being a string.
    if (key == "costingmethod") {
      auto method = costing_method_parse(text);
      if (!method || *method < 0 || *method > 2) return fail("Invalid costing method");
      edit.changes[key] = *method;
    } else {
      edit.changes[key] = std::string(text);
    }
  }
  return edit;
}

Result<void> stock_group_update(Connection& connection, const std::string& code, const Json& changes) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return fail(transaction.error().message);
  // An error returns before the commit, so a row that was written but failed its read-back is not
  // committed.
  if (auto updated = stock_group_update_in(connection, code, changes); !updated) return updated;
  return transaction->commit();
}

Result<Json> stock_group_save_apply(const AccountingDbSettings& settings, const Json& request) {
  auto edit = stock_group_field_edit(request);
  if (!edit) return fail(edit.error().message);
  auto connection = ardenoacc_connect(settings);
  if (!connection) return fail(connection.error().message);
  if (auto updated = stock_group_update(*connection, edit->code, edit->changes); !updated) {
    return fail(updated.error().message);
  }
  return Json{{"status", "OK"}};
}

Result<Json> stock_group_list(const AccountingDbSettings& settings) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return fail(connection.error().message);
  auto types = fb_table_columns(*connection, "ST_GROUP");
  if (!types) return fail(types.error().message);
  std::vector<std::string> columns = {"CODE", "DESCRIPTION"};
  // Account and costing columns that this database lacks are left out of the SELECT, where naming
  // them would fail the whole query.
  for (std::string_view key : std::span(stock_group_editable_keys).subspan(1)) {
    std::string column = shared::ascii_upper(key);
    if (types->contains(column)) columns.push_back(std::move(column));
  }
  if (types->contains("USC_NEXTAUTONO")) columns.emplace_back("USC_NEXTAUTONO");
  // Without an ISACTIVE column there is nothing to filter by, and the list holds each group in the
  // table.
  const std::string filter = types->contains("ISACTIVE") ? " WHERE ISACTIVE=TRUE" : "";
  auto rows = ardenoacc_query_rows(
      *connection, fmt::format("SELECT {} FROM ST_GROUP{} ORDER BY DESCRIPTION", fmt::join(columns, ", "), filter));
  if (!rows) return fail(rows.error().message);
  return Json(std::move(*rows));
}

}  // namespace vontrel::accounting::master_data
