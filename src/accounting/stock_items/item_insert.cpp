/*
 * Writes new rows to ST_ITEM and ST_ITEM_UOM from a JSON request. stock_item_insert takes a named
 * lock, checks that the code is free, inserts the item under a fresh key, and then calls
 * item_uom_insert on the same connection so that both rows share one transaction. It commits only
 * after the unit was accepted; an earlier return undoes both rows. A refusal travels as a
 * successful Result holding a nonzero status, a database failure as an unexpected error, so
 * callers must look at both.
 */
#include "accounting/stock_items/item_insert.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/own_locks.hpp"
#include "accounting/access/row_writers.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/stock_items/item_keys.hpp"
#include "accounting/stock_items/item_write_reply.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::stock_items {

namespace {

// The generator bears the table's name and is preferred while it is not behind. With a highest
// DOCKEY of 40, a generator at 41 gives 42; one at 38 is passed over for 41 and then raised to 41.
constexpr KeyedTable item_keys{"ST_ITEM", "DOCKEY", "ST_ITEM"};

// The text of StockGroup.costingMethod as sent when it is not blank, else "1".
std::string costing_method_text(const Json& request) {
  // StockGroup, an object, is a different member from the stockGroup text that fills the
  // STOCKGROUP column. Trimming serves only the blank test: " 2 " is returned with its spaces,
  // while "  " falls through to "1".
  const Json* group = shared::find_member(request, "StockGroup");
  if (group != nullptr && group->is_object()) {
    if (const Json* method = shared::find_member(*group, "costingMethod")) {
      if (auto text = shared::json_value_text_opt(*method); text && !shared::trim(*text).empty()) return *text;
    }
  }
  return "1";
}

// The fallback applies when the request yields no number for the key: without UOMrate a unit gets
// RATE 1, and without price a REFPRICE of 0.
Json unit_number(const Json& request, std::string_view key, double fallback) {
  return finite_or_null(request_number(request, key).value_or(fallback));
}

std::vector<ParamColumn> new_item_params(const ColumnTypeMap& columns, const Json& request, std::int64_t now) {
  std::vector<ParamColumn> params;
  auto push = [&](std::string_view column, Json value) {
    column_param_push(columns, params, column, std::move(value));
  };
  push("CODE", shared::json_field_text(request, "product"));
  push("DESCRIPTION", shared::json_field_text(request, "description"));
  push("DESCRIPTION2", shared::json_field_text(request, "description2"));
  push("STOCKGROUP", shared::json_field_text(request, "stockGroup"));
  push("STOCKCONTROL", true);
  push("ISACTIVE", true);
  push("SERIALNUMBER", false);
  for (std::string_view zero : {"MINQTY", "MAXQTY", "REORDERLEVEL"}) push(zero, 0);
  push("REORDERQTY", 1);
  push("ITEMTYPE", "-");
  for (std::string_view zero : {"LEADTIME", "BOM_LEADTIME", "BOM_ASMCOST", "BALSQTY", "BALSUOMQTY"}) push(zero, 0);
  for (std::string_view unit : {"DEFUOM_SL", "DEFUOM_PH", "DEFUOM_ST"}) push(unit, Json());
  push("COSTINGMETHOD", costing_method_text(request));
  push("SLTAX", shared::json_field_text(request, "salesTax"));
  push("PHTAX", shared::json_field_text(request, "purchaseTax"));
  push("IRBM_CLASSIFICATION", shared::json_field_text(request, "IRBM_Classification"));
  // Handed over as the JSON value itself rather than as text. When the request has no such member,
  // the column is not pushed at all.
  if (const Json* note = shared::find_member(request, "description3")) push("DESCRIPTION3", *note);
  push("LASTMODIFIED", now);
  return params;
}

// Whether an item holds the code, in this letter case or another.
Result<bool> code_taken(Connection& connection, const std::string& code) {
  const std::string literal = sql_quote(code);
  auto rows = ardenoacc_query_rows(
      connection,
      fmt::format("SELECT FIRST 1 CODE FROM ST_ITEM WHERE CODE={} OR UPPER(CODE)=UPPER({})", literal, literal));
  if (!rows) return std::unexpected(rows.error());
  return !rows->empty();
}

// A failed read, a missing row and a missing column all give null instead of a failure, so a
// problem here does not by itself stop the new item from being committed.
Json item_key_read_back(Connection& connection, const std::string& code) {
  auto rows = ardenoacc_query_rows(connection,
                                   fmt::format("SELECT FIRST 1 DOCKEY FROM ST_ITEM WHERE CODE={}", sql_quote(code)));
  if (!rows || rows->empty()) return Json();
  const auto key = rows->front().find("DOCKEY");
  return key == rows->front().end() ? Json() : *key;
}

}  // namespace

Result<Json> item_uom_insert(Connection& connection, const Json& request, bool base) {
  const std::string product = shared::json_field_text(request, "product");
  const std::string unit = shared::json_field_text(request, "UOM");
  if (product.empty() || unit.empty()) return item_write_reply(1, "Invalid Command");
  auto taken = ardenoacc_query_rows(
      connection,
      fmt::format("SELECT FIRST 1 UOM FROM ST_ITEM_UOM WHERE CODE={} AND UOM={}", sql_quote(product), sql_quote(unit)));
  if (!taken) return std::unexpected(taken.error());
  if (!taken->empty()) return item_write_reply(3, "Item UOM already exists");
  auto columns = fb_table_columns(connection, "ST_ITEM_UOM");
  if (!columns) return std::unexpected(columns.error());
  std::vector<ParamColumn> params;
  auto push = [&](std::string_view column, Json value) {
    column_param_push(*columns, params, column, std::move(value));
  };
  push("CODE", product);
  push("UOM", unit);
  push("RATE", unit_number(request, "UOMrate", 1));
  push("REFCOST", unit_number(request, "cost", 0));
  push("REFPRICE", unit_number(request, "price", 0));
  push("MINPRICE", unit_number(request, "minPrice", 0));
  push("ISBASE", base);
  auto written = ardenoacc_insert_row(connection, "ST_ITEM_UOM", {}, params, {});
  if (!written) return std::unexpected(written.error());
  if (*written == 0) return item_write_reply(6, "Fail to Insert st_item_uom");
  return item_write_reply(0, "");
}

Result<Json> stock_item_insert(const AccountingDbSettings& settings, const Json& request, UdfFieldsOnce& udf_fields,
                               const EpochClock& clock) {
  const std::string product = shared::json_field_text(request, "product");
  const std::string unit = shared::json_field_text(request, "UOM");
  // Checked before connecting, and for the unit as well, so that no item is begun whose empty unit
  // item_uom_insert would then refuse.
  if (product.empty() || unit.empty()) return item_write_reply(1, "Invalid Command");
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  // The columns are the program's own; the item is written without them
  // when they cannot be put in place.
  (void)udf_fields.ensure(settings);

  const std::array lock_names{std::string(item_keys.table)};
  if (auto ready = own_locks_prepare_named(*connection, lock_names); !ready) return std::unexpected(ready.error());
  auto transaction = Transaction::begin(*connection, item_write_transaction());
  if (!transaction) return std::unexpected(transaction.error());
  // Every return before the commit drops the transaction, which rolls back.
  // Held until the commit: a second counter adding an item waits here and
  // then finds this one's code in the check below.
  if (auto locked = own_locks_take(*connection, lock_names, OwnLockStatement::update_or_insert); !locked)
    return std::unexpected(locked.error());
  // The transaction reads committed rows, so after waiting for the lock this query sees what the
  // previous holder committed. Run before the lock, it could miss that code.
  auto taken = code_taken(*connection, product);
  if (!taken) return std::unexpected(taken.error());
  if (*taken) return item_write_reply(3, "Item code already exists");

  auto columns = fb_table_columns(*connection, "ST_ITEM");
  if (!columns) return std::unexpected(columns.error());
  const std::vector<ParamColumn> params = new_item_params(*columns, request, clock());
  std::vector<LiteralColumn> trailing;
  // CURRENT_TIMESTAMP has to stand in the statement as SQL for the server to evaluate, so it goes
  // in as a literal column and not as a bound value.
  if (columns->contains("CREATIONDATE")) trailing.push_back({"CREATIONDATE", "CURRENT_TIMESTAMP"});
  // May run up to eight times, with a newly fetched key and the same params. A duplicate CODE can
  // produce the same kind of error text as a duplicate DOCKEY, so it too can use up the retries
  // before the failure arrives below.
  auto inserted = insert_with_new_key(*connection, item_keys, [&](std::int64_t key) {
    return ardenoacc_insert_row(*connection, "ST_ITEM", {{"DOCKEY", std::to_string(key)}}, params, trailing);
  });
  if (!inserted) {
    // A writer outside the program (the accounting product itself) may
    // have stored the code since the check.
    auto now_taken = code_taken(*connection, product);
    if (now_taken && *now_taken) return item_write_reply(3, "Item code already exists");
    return std::unexpected(inserted.error());
  }
  if (inserted->rows == 0) return item_write_reply(5, "Fail to insert st_item");

  auto base_unit = item_uom_insert(*connection, request, true);
  if (!base_unit) return std::unexpected(base_unit.error());
  // A refused unit is not an unexpected error, so its status must be read too. With status 3, when
  // a row for this code and unit already exists, the return here skips the commit and the item row
  // goes as well. A generator value already drawn is not given back, which leaves a gap in the
  // keys.
  const auto status = base_unit->find("status");
  if (status == base_unit->end() || *status != 0) return *base_unit;

  Json key = item_key_read_back(*connection, product);
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  Json reply = item_write_reply(0, "");
  reply["dockey"] = std::move(key);
  return reply;
}

Result<Json> new_item_with_fallback(const AccountingDbSettings& settings, const Json& request,
                                    UdfFieldsOnce& udf_fields) {
  return ardenoacc_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return stock_item_insert(attempt, request, udf_fields); });
}

// item_uom_insert expects an open connection, so each attempt makes its own here. Passing false
// stores the unit with ISBASE false.
Result<Json> new_item_uom_with_fallback(const AccountingDbSettings& settings, const Json& request) {
  return ardenoacc_with_fallback(settings, [&](const AccountingDbSettings& attempt) -> Result<Json> {
    auto connection = ardenoacc_connect(attempt);
    if (!connection) return std::unexpected(connection.error());
    return item_uom_insert(*connection, request, false);
  });
}

}  // namespace vontrel::accounting::stock_items
