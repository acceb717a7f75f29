/*
 * Marks stock items as scale items, either by code prefix and length or from a supplied list. Both
 * ways first have the UDF columns confirmed and a connection opened, then read the clock once and
 * run their updates in one transaction. An update that fails returns before the commit, with the
 * item's code in the message. The two differ in how they find a row and in what `count` in the
 * answer means.
 */
#include "accounting/stock_items/scale_items.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>

#include "accounting/access/connection.hpp"
#include "accounting/access/list_helpers.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::stock_items {

namespace {

constexpr std::string_view scale_columns_unavailable = "Ardeno Accounting scale-item DIY fields are unavailable.";

const char* sql_flag(bool flag) { return flag ? "TRUE" : "FALSE"; }

// The column check, then a connection with its transaction open.
Result<Connection> scale_connection(const AccountingDbSettings& settings, UdfFieldsOnce& udf_fields) {
  // Three outcomes are told apart: the check itself failed, it ran and the columns are not in
  // order, or they are and a connection is made. The updates write those columns, so the check has
  // to come first.
  auto in_order = udf_fields.ensure(settings);
  if (!in_order) return std::unexpected(in_order.error());
  if (!*in_order) return fail(std::string(scale_columns_unavailable));
  return ardenoacc_connect(settings);
}

}  // namespace

Result<Json> scale_items_fill(const AccountingDbSettings& settings, std::string_view department,
                              std::int64_t code_length, bool price_revert_qty, UdfFieldsOnce& udf_fields,
                              const EpochClock& clock) {
  // The department stands in the LIKE pattern as text.
  const std::vector<std::string> departments = digit_codes_of_length({std::string(department)}, 2);
  // Only a two-digit department gets past this line, so it can stand between the quotes of the
  // LIKE pattern without escaping: 05 gives '05%'.
  if (departments.size() != 1) return fail("Department must be 00-99 and code length must be 6 or 7.");
  auto connection = scale_connection(settings, udf_fields);
  if (!connection) return std::unexpected(connection.error());
  auto rows = connection->query(
      fmt::format("SELECT CAST(CODE AS VARCHAR(480)) FROM ST_ITEM WHERE CODE LIKE '{}%' AND CHAR_LENGTH(TRIM(CODE))={}",
                  departments.front(), code_length));
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> stored;
  for (const Row& row : *rows) {
    if (!row.empty() && row.front().value.text()) stored.push_back(*row.front().value.text());
  }
  // The query tests only prefix and length, so with department 05 and length 6 a code such as
  // 05AB12 is read as well and dropped here.
  const std::vector<std::string> codes = digit_codes_of_length(std::move(stored),
                                                               static_cast<std::size_t>(code_length));

  // Read once, so that the rows changed by one call share the same LASTMODIFIED.
  const std::int64_t now = clock();
  auto transaction = Transaction::begin(*connection);
  if (!transaction) return std::unexpected(transaction.error());
  for (const std::string& code : codes) {
    auto updated = transaction->connection().execute(
        fmt::format("UPDATE ST_ITEM SET UDF_IS_SCALE_ITEM=TRUE, UDF_PRICE_REVERT_QTY={}, LASTMODIFIED={} WHERE CODE={}",
                    sql_flag(price_revert_qty), now, sql_quote(code)));
    if (!updated) return fail(fmt::format("{}: {}", code, updated.error().message));
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  Json answer = Json::object();
  answer["ok"] = true;
  // Counts the selected codes, not the rows that the updates report as changed.
  answer["count"] = codes.size();
  answer["codes"] = codes;
  return answer;
}

Result<Json> scale_items_import(const AccountingDbSettings& settings, const std::vector<Json>& items,
                                UdfFieldsOnce& udf_fields, const EpochClock& clock) {
  auto connection = scale_connection(settings, udf_fields);
  if (!connection) return std::unexpected(connection.error());
  const std::int64_t now = clock();
  auto transaction = Transaction::begin(*connection);
  if (!transaction) return std::unexpected(transaction.error());
  std::uint64_t count = 0;
  std::uint64_t processed = 0;
  for (const Json& item : items) {
    const Json* product_value = shared::find_member(item, "product");
    const std::string product = product_value != nullptr && product_value->is_string()
                                    ? std::string(shared::trim(product_value->get_ref<const std::string&>()))
                                    : std::string();
    // A product that is missing, not a string or blank ends as an empty text, and its entry is
    // skipped without an error and without counting in `processed`.
    if (product.empty()) continue;
    // value() throws on anything but an object, hence the test before each call.
    const bool with_price = shared::json_value_flag(item.is_object() ? item.value("withPriceBarcode", Json()) : Json());
    const bool revert = shared::json_value_flag(item.is_object() ? item.value("priceRevertQty", Json()) : Json());
    // Both flags are written for each named product, so a flag that reads as false clears the mark
    // instead of leaving it. Codes are compared trimmed and in upper case, so " ab1 " finds AB1.
    auto changed = transaction->connection().execute(
        fmt::format("UPDATE ST_ITEM SET UDF_IS_SCALE_ITEM={}, UDF_PRICE_REVERT_QTY={}, LASTMODIFIED={} WHERE "
                    "UPPER(TRIM(CODE))=UPPER({})",
                    sql_flag(with_price), sql_flag(revert), now, sql_quote(product)));
    if (!changed) return fail(fmt::format("{}: {}", product, changed.error().message));
    // Adds up changed rows, while `processed` counts entries: a product that no row matches raises
    // only the latter.
    count += *changed;
    ++processed;
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  Json answer = Json::object();
  answer["ok"] = true;
  answer["count"] = count;
  answer["processed"] = processed;
  return answer;
}

}  // namespace vontrel::accounting::stock_items
