/*
 * Adds, changes and deletes price rules in ST_ITEM_PRICE from JSON requests. A save reads the
 * request into a PriceRuleEdit, checks its texts against the table's schema and then either
 * updates the row named by dtlKey or inserts one under a new key. That work runs in one
 * transaction, which is committed after the write has returned without an error. A removal is a
 * single DELETE keyed by dtlKey, run through ardenoacc_with_fallback, while a save uses just the
 * settings it is given.
 */
#include "accounting/stock_items/item_price_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "accounting/access/fallback.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/schema_checks.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/stock_items/item_keys.hpp"
#include "accounting/stock_items/item_write_reply.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"

namespace vontrel::accounting::stock_items {

namespace {

constexpr KeyedTable price_rule_keys{"ST_ITEM_PRICE", "DTLKEY", "ST_ITEM_PRICE", false};
constexpr std::int64_t price_seq_step = 1000;

// Turns 2024/01/31 into 2024-01-31 before the date is put into SQL.
std::string slashes_to_dashes(std::string text) {
  std::replace(text.begin(), text.end(), '/', '-');
  return text;
}

// The request's values for one rule, shared by the insert and the update so that both read them in
// the same way. A missing quantity counts as 0, while price can stay unset.
struct PriceRuleEdit {
  std::string product, company, price_tag, unit, discount, date_from, date_to;
  double quantity = 0;
  std::optional<double> price;

  static PriceRuleEdit read(const Json& request) {
    PriceRuleEdit edit;
    edit.product = shared::json_field_text(request, "product");
    edit.company = shared::json_field_text(request, "company");
    edit.price_tag = shared::json_field_text(request, "priceTag");
    edit.unit = shared::json_field_text(request, "UOM");
    edit.quantity = request_number(request, "quantity").value_or(0);
    // Without changePrice the price stays unset even if the request carries one, and an unset
    // price is written to STOCKVALUE as NULL.
    if (shared::json_bool_or(request, "changePrice", false)) edit.price = request_number(request, "price");
    edit.discount = shared::json_field_text(request, "discount");
    edit.date_from = slashes_to_dashes(shared::json_field_text(request, "dateFrom"));
    edit.date_to = slashes_to_dashes(shared::json_field_text(request, "dateTo"));
    return edit;
  }
};

Result<Json> price_rule_change(Connection& connection, const PriceRuleEdit& edit, std::int64_t key) {
  // Nine columns are set together, so a value the request leaves out is not kept from the stored
  // row. SEQ and TAGTYPE are not in the list, so a changed rule keeps its place among the item's
  // rules.
  const std::string sql = fmt::format(
      "UPDATE ST_ITEM_PRICE SET CODE={}, COMPANY={}, PRICETAG={}, UOM={}, QTY={}, STOCKVALUE={}, DISCOUNT={}, "
      "DATEFROM={}, DATETO={} WHERE DTLKEY={}",
      sql_quote_or_null(edit.product), sql_quote_or_null(edit.company), sql_quote_or_null(edit.price_tag),
      sql_quote_or_null(edit.unit), sql_number_text(edit.quantity), sql_number_or_null(edit.price),
      sql_quote_or_null(edit.discount), sql_date_or_null(edit.date_from), sql_date_or_null(edit.date_to), key);
  auto changed = connection.execute(sql);
  // The statement is added to the message, because the database error alone does not show which
  // values were being written.
  if (!changed) return fail(fmt::format("{} | SQL: {}", changed.error().message, sql));
  // No row changed means that no rule has this key.
  if (*changed == 0) return item_write_refusal("UPDATE ST_ITEM_PRICE failed (no record)");
  Json reply = Json::object();
  reply["status"] = "ok";
  reply["error_message"] = "";
  return reply;
}

Result<Json> price_rule_add(Connection& connection, const PriceRuleEdit& edit) {
  const std::string code = sql_quote_or_null(edit.product);
  // Declared outside the callback but worked out inside it, since the highest SEQ may be read only
  // once the key is locked.
  std::int64_t seq = 0;
  auto inserted = insert_with_new_key(connection, price_rule_keys, [&](std::int64_t key) -> Result<std::uint64_t> {
    // Read after the key's lock, so a concurrent rule of the same item is seen.
    auto highest = ardenoacc_query_rows(
        connection, fmt::format("SELECT FIRST 1 SEQ FROM ST_ITEM_PRICE WHERE CODE = {} ORDER BY SEQ DESC", code));
    if (!highest) return std::unexpected(highest.error());
    // An item without rules starts from 0, so its first rule gets 1000; if the highest SEQ is
    // 3000, the new rule gets 4000. The number arrives as a double and loses its fraction before
    // the step is added.
    const double top = highest->empty() ? 0 : shared::json_number_or_zero(shared::find_member(highest->front(), "SEQ"));
    seq = f64_to_i64_truncated(top) + price_seq_step;
    const std::string sql = fmt::format(
        "INSERT INTO ST_ITEM_PRICE (DTLKEY,CODE,COMPANY,PRICETAG,UOM,SEQ,QTY,STOCKVALUE,DISCOUNT,DATEFROM,DATETO,"
        "TAGTYPE) VALUES ({},{},{},{},{},{},{},{},{},{},{},'C')",
        key, code, sql_quote_or_null(edit.company), sql_quote_or_null(edit.price_tag), sql_quote_or_null(edit.unit),
        seq, sql_number_text(edit.quantity), sql_number_or_null(edit.price), sql_quote_or_null(edit.discount),
        sql_date_or_null(edit.date_from), sql_date_or_null(edit.date_to));
    auto written = connection.execute(sql);
    if (!written) return fail(fmt::format("{} | SQL: {}", written.error().message, sql));
    return written;
  });
  if (!inserted) return std::unexpected(inserted.error());
  if (inserted->rows == 0) return item_write_refusal("INSERT INTO ST_ITEM_PRICE failed");
  Json reply = Json::object();
  reply["status"] = "ok";
  reply["error_message"] = "";
  // The caller needs this key to change or delete the rule later, since both requests find it by
  // dtlKey.
  reply["dtlKey"] = inserted->key;
  return reply;
}

// Runs inside the transaction begun by item_price_save and leaves the commit to it. The schema
// check comes first, so values that do not fit are turned away before a key is taken or a row is
// touched. A mode other than "save" adds a rule.
Result<Json> price_rule_write(Connection& connection, const Json& request, std::string_view mode) {
  const PriceRuleEdit edit = PriceRuleEdit::read(request);
  if (auto fits = ardenoacc_item_price_schema_check(connection, "ST_ITEM_PRICE", {{"CODE", edit.product}},
                                                    {{"COMPANY", edit.company}}, {{"PRICETAG", edit.price_tag}},
                                                    {{"UOM", edit.unit}}, {{"DISCOUNT", edit.discount}});
      !fits) {
    return std::unexpected(fits.error());
  }
  // A change needs both the key and the item code, and a missing key is reported first.
  if (mode == "save") {
    const auto key = shared::json_int_parse(shared::find_member(request, "dtlKey"));
    if (!key) return fail("Missing dtlKey for ST_ITEM_PRICE update");
    if (edit.product.empty()) return fail("Missing stock item code for ST_ITEM_PRICE");
    return price_rule_change(connection, edit, *key);
  }
  if (edit.product.empty()) return fail("Missing stock item code for ST_ITEM_PRICE");
  return price_rule_add(connection, edit);
}

}  // namespace

Result<Json> item_price_save(const AccountingDbSettings& settings, const Json& request, std::string_view mode) {
  // The connection is declared before the transaction and so outlives it; the transaction still
  // needs it when it is dropped without a commit.
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  // Begun before the first statement, which would otherwise open the
  // connection's own transaction with other options.
  auto transaction = Transaction::begin(*connection, item_write_transaction());
  if (!transaction) return std::unexpected(transaction.error());
  auto answer = price_rule_write(*connection, request, mode);
  // Returning here skips the commit, so nothing written before the error is kept.
  if (!answer) return answer;
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return answer;
}

Result<Json> item_price_delete(const AccountingDbSettings& settings, const Json& request) {
  return ardenoacc_with_fallback(settings, [&](const AccountingDbSettings& attempt) -> Result<Json> {
    auto connection = ardenoacc_connect(attempt);
    if (!connection) return std::unexpected(connection.error());
    // The key is read inside the attempt, so a missing dtlKey is reported after a connection has
    // been opened. It is parsed to an integer before it goes into the statement.
    const auto key = shared::json_int_parse(shared::find_member(request, "dtlKey"));
    if (!key) return fail("Missing dtlKey");
    const std::string sql = fmt::format("DELETE FROM ST_ITEM_PRICE WHERE DTLKEY={}", *key);
    auto removed = connection->execute(sql);
    if (!removed) return fail(fmt::format("{} | SQL: {}", removed.error().message, sql));
    return item_write_reply(0, "");
  });
}

}  // namespace vontrel::accounting::stock_items
