/*
 * Saves one stock item together with its units and batches in a single transaction. The request is
 * checked for forbidden keys before a connection is opened; then ItemSave writes the item's
 * fields, the units, the removed batch links and the batches, in that order. Its steps share the
 * column lists read at the start, the time stamp written to LASTMODIFIED and a flag for batch
 * changes. A step can fail with an error or leave a refusal, and in both cases the transaction
 * ends without a commit, so no part of the save remains.
 */
#include "accounting/stock_items/item_save.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/row_writers.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/stock_items/item_keys.hpp"
#include "accounting/stock_items/item_write_reply.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::stock_items {

namespace {

constexpr KeyedTable batch_keys{"ST_BATCH", "AUTOKEY", "ST_BATCH"};
constexpr KeyedTable batch_link_keys{"ST_ITEM_BATCH", "AUTOKEY", "ST_ITEM_BATCH"};

// The first of `keys` the object has decides, even when it holds null.
const Json* save_first_member(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const Json* value = shared::find_member(object, key)) return value;
  }
  return nullptr;
}

// A missing member, or a value that has no text form, gives empty text, so callers need to test
// only for empty. Surrounding spaces are dropped.
std::string save_scalar_text(const Json* value) {
  if (value == nullptr) return {};
  return std::string(shared::trim(shared::json_value_text_opt(*value).value_or("")));
}

// The unit's name is kept apart from its other columns, because save_unit sets UOM only when it
// renames. Case is ignored, so a key such as Uom cannot slip through as an ordinary column.
bool names_unit_key(std::string_view key) {
  const std::string lower = shared::ascii_lower(key);
  return lower == "uom" || lower == "olduom" || lower == "originaluom";
}

// Keys that would move the item's or a unit's rows off their item.
std::optional<std::string> forbidden_key(const Json& fields) {
  if (!fields.is_object()) return std::nullopt;
  for (const auto& [key, value] : fields.items()) {
    // Compared in upper case, so "code" and "Code" are caught too, but returned as sent so that
    // the error names the caller's own key.
    const std::string upper = shared::ascii_upper(key);
    if (upper == "CODE" || upper == "DOCKEY") return key;
  }
  return std::nullopt;
}

// Looks through the whole request before anything is written and names the first forbidden key,
// taking itemFields before the rows of uomRows.
Result<void> refuse_key_changes(const Json& request) {
  std::optional<std::string> key;
  if (const Json* fields = shared::find_member(request, "itemFields")) key = forbidden_key(*fields);
  const Json* units = shared::find_member(request, "uomRows");
  if (!key && units != nullptr && units->is_array()) {
    for (const Json& unit : *units) {
      // The assignment is intended: the loop stops at the first unit with a forbidden key and
      // keeps that key for the message.
      if ((key = forbidden_key(unit))) break;
    }
  }
  if (key) return fail(fmt::format("Field {} cannot be changed by a save", *key));
  return {};
}

// A member that is missing or not an array counts as absent, so its step is skipped without an
// error.
const Json* array_member(const Json& request, std::string_view key) {
  const Json* value = shared::find_member(request, key);
  return value != nullptr && value->is_array() ? value : nullptr;
}

// The work of one save, done within a transaction that the caller begins and commits. It keeps
// references to the connection and the clock, so both must outlive it. It is meant for a single
// run, since the stamp and the refusal stay set afterwards.
class ItemSave {
 public:
  ItemSave(Connection& connection, std::string code, const EpochClock& clock)
      : connection_(connection), code_(std::move(code)), clock_(clock) {}

  // Success alone does not mean that the save may be committed: the caller must look at refusal()
  // as well.
  Result<void> run(const Json& request) {
    // The item must exist before any step runs, because the updates below find their rows by its
    // code.
    auto found = ardenoacc_query_rows(connection_,
                                      fmt::format("SELECT FIRST 1 CODE FROM ST_ITEM WHERE CODE={}", sql_quote(code_)));
    if (!found) return std::unexpected(found.error());
    if (found->empty()) return fail(fmt::format("Stock item not found: {}", code_));
    auto items = fb_table_columns(connection_, "ST_ITEM");
    if (!items) return std::unexpected(items.error());
    item_columns_ = std::move(*items);
    // Both column lists are loaded before the first write; save_unit needs the item's list too, to
    // see which default unit columns exist.
    auto units = fb_table_columns(connection_, "ST_ITEM_UOM");
    if (!units) return std::unexpected(units.error());
    unit_columns_ = std::move(*units);

    if (const Json* fields = shared::find_member(request, "itemFields"); fields != nullptr && fields->is_object()) {
      if (auto saved = save_item_fields(*fields); !saved) return saved;
    }
    if (const Json* rows = array_member(request, "uomRows")) {
      for (const Json& row : *rows) {
        if (!row.is_object()) continue;
        if (auto saved = save_unit(row); !saved) return saved;
        // A refused unit stops the run here, so no later unit or batch is handled.
        if (refusal_) return {};
      }
    }
    // Links are removed before batches are saved, so a batch named in both lists ends up linked.
    if (const Json* removed = array_member(request, "deletedBatchRows")) {
      for (const Json& row : *removed) {
        if (auto unlinked = remove_batch_link(row); !unlinked) return unlinked;
      }
    }
    if (const Json* batches = array_member(request, "batchRows")) {
      if (auto saved = save_batches(*batches); !saved) return saved;
    }
    // Batch changes have to show as a change of the item as well. If save_item_fields has already
    // written a stamp, that one stands and the item is not updated a second time.
    if (stamp_ == 0 && batches_changed_ && item_columns_.contains("LASTMODIFIED")) {
      const std::int64_t now = clock_();
      const std::vector<SqlParam> params{SqlParam{now}, SqlParam{code_}};
      auto stamped = connection_.execute("UPDATE ST_ITEM SET LASTMODIFIED=? WHERE CODE=?", params);
      if (!stamped) return fail(fmt::format("Update item batch lastmodified failed: {}", stamped.error().message));
      stamp_ = now;
    }
    return {};
  }

  std::int64_t stamp() const { return stamp_; }
  // The answer of a save refused part way; its transaction must not commit.
  const std::optional<Json>& refusal() const { return refusal_; }

 private:
  Result<void> save_item_fields(const Json& fields) {
    std::vector<ParamColumn> set;
    for (const auto& [key, value] : fields.items()) column_param_push(item_columns_, set, key, value);
    std::int64_t now = 0;
    if (item_columns_.contains("LASTMODIFIED")) {
      // Read once and used for both the column and the reply, so the caller gets exactly the
      // stored time.
      now = clock_();
      column_param_push(item_columns_, set, "LASTMODIFIED", now);
    }
    auto updated = ardenoacc_update_row(connection_, "ST_ITEM", set, "CODE=?", {SqlParam{code_}});
    if (!updated) return std::unexpected(updated.error());
    // Set only after the update has succeeded; it stays 0 when the table has no LASTMODIFIED.
    stamp_ = now;
    return {};
  }

  // Updates one unit of the item and, if its name changes, everything that refers to it by name.
  // With uom BOX and oldUom CTN, the row CTN becomes BOX, and the item's barcodes, price rules and
  // default units follow.
  Result<void> save_unit(const Json& row) {
    const std::string unit = save_scalar_text(save_first_member(row, {"uom", "UOM"}));
    std::string old_unit = save_scalar_text(save_first_member(row, {"oldUom", "OLDUOM", "originalUom", "ORIGINALUOM"}));
    // Without an old name the unit keeps its name, and the row is found by the name given.
    if (old_unit.empty()) old_unit = unit;
    if (unit.empty()) return {};
    std::vector<ParamColumn> set;
    for (const auto& [key, value] : row.items()) {
      if (!names_unit_key(key)) column_param_push(unit_columns_, set, key, value);
    }
    // The names are compared exactly, so a change of case alone is also a rename.
    const bool renamed = unit != old_unit;
    if (renamed) {
      // Two units of one name would leave the item's barcodes and price
      // rules of the old unit under a name that another unit already has.
      const std::vector<SqlParam> key{SqlParam{code_}, SqlParam{unit}};
      constexpr std::string_view sql = "SELECT FIRST 1 UOM FROM ST_ITEM_UOM WHERE CODE=? AND UOM=?";
      auto taken = connection_.query_one(sql, key);
      if (!taken) return fail(fmt::format("{} | SQL: {}", taken.error().message, sql));
      if (*taken) {
        // Reported as an answer with status 3 and not as an error, so the function returns success
        // and run checks refusal_ after each unit.
        refusal_ = item_write_reply(3, "Item UOM already exists");
        return {};
      }
      column_param_push(unit_columns_, set, "UOM", unit);
    }
    // The row is looked up by its old name, because the new one is only being written by this
    // statement.
    auto updated = ardenoacc_update_row(connection_, "ST_ITEM_UOM", set, "CODE=? AND UOM=?",
                                        {SqlParam{code_}, SqlParam{old_unit}});
    if (!updated) return std::unexpected(updated.error());
    if (!renamed) return {};
    // Each statement takes its parameters in the same order, new name, item code, old name, so one
    // list serves them all.
    std::vector<std::string> statements = {"UPDATE ST_ITEM_BARCODE SET UOM=? WHERE CODE=? AND UOM=?",
                                           "UPDATE ST_ITEM_PRICE SET UOM=? WHERE CODE=? AND UOM=?"};
    // A default unit is replaced only where it was the old name: DEFUOM_ST gives "SET DEFUOM_ST=?
    // WHERE CODE=? AND DEFUOM_ST=?". Columns the table lacks are passed over, since naming them
    // would make the statement fail.
    for (std::string_view column : {"DEFUOM_ST", "DEFUOM_SL", "DEFUOM_PH"}) {
      if (item_columns_.contains(std::string(column))) {
        statements.push_back(fmt::format("UPDATE ST_ITEM SET {0}=? WHERE CODE=? AND {0}=?", column));
      }
    }
    const std::vector<SqlParam> params{SqlParam{unit}, SqlParam{code_}, SqlParam{old_unit}};
    for (const std::string& sql : statements) {
      auto carried = connection_.execute(sql, params);
      if (!carried) return fail(fmt::format("{} | SQL: {}", carried.error().message, sql));
    }
    return {};
  }

  // Takes the batch off this item by deleting the link; the row in ST_BATCH stays. The key is that
  // of the batch, which is why it is matched with PARENTKEY and not with the link's own AUTOKEY.
  Result<void> remove_batch_link(const Json& row) {
    const std::int64_t key =
        shared::json_int_parse(save_first_member(row, {"autokey", "AUTOKEY", "parentKey", "PARENTKEY"})).value_or(0);
    // A missing, unreadable or non-positive key is skipped without an error.
    if (key < 1) return {};
    const std::vector<SqlParam> params{SqlParam{code_}, SqlParam{key}};
    auto removed = connection_.execute("DELETE FROM ST_ITEM_BATCH WHERE ITEMCODE=? AND PARENTKEY=?", params);
    if (!removed) return fail(fmt::format("Delete item batch link failed: {}", removed.error().message));
    batches_changed_ = true;
    return {};
  }

  // Returns 0 when there is no row, so callers treat keys below 1 as "not found".
  Result<std::int64_t> first_key(const std::string& sql) {
    auto rows = connection_.query(sql);
    if (!rows) return fail(fmt::format("{} | SQL: {}", rows.error().message, sql));
    if (rows->empty()) return std::int64_t{0};
    return row_column_i64(rows->front(), "AUTOKEY").value_or(0);
  }

  // Finds or creates each batch, writes its values and links it to the item. Entries that are not
  // objects or have no code are skipped.
  Result<void> save_batches(const Json& batches) {
    auto batch_columns = fb_table_columns(connection_, "ST_BATCH");
    if (!batch_columns) return std::unexpected(batch_columns.error());
    auto link_columns = fb_table_columns(connection_, "ST_ITEM_BATCH");
    if (!link_columns) return std::unexpected(link_columns.error());
    for (const Json& batch : batches) {
      if (!batch.is_object()) continue;
      const std::string batch_code = save_scalar_text(save_first_member(batch, {"code", "CODE"}));
      if (batch_code.empty()) continue;
      const Json* date_value = save_first_member(batch, {"expDate", "EXPDATE"});
      // Keeps the first ten characters, so 2025-06-30T00:00:00 becomes 2025-06-30. Without a date,
      // EXPDATE is given a null.
      const std::string date =
          date_value == nullptr ? std::string() : shared::json_value_text_opt(*date_value).value_or("").substr(0, 10);
      const bool active = shared::json_flag_any(batch, {"isActive", "ISACTIVE"});
      std::int64_t key = shared::json_int_parse(save_first_member(batch, {"autokey", "AUTOKEY"})).value_or(0);

      // A key from the request is used only if ST_BATCH still has it. Otherwise it becomes 0 and
      // the search by code below takes over.
      if (key >= 1) {
        auto known = first_key(fmt::format("SELECT FIRST 1 AUTOKEY FROM ST_BATCH WHERE AUTOKEY={}", key));
        if (!known) return std::unexpected(known.error());
        key = *known;
      }
      // The code is searched without regard to case, so LOT1 is reused for lot1 instead of a
      // second batch being made. The update then stores the spelling from the request.
      if (key <= 0) {
        auto by_code = first_key(
            fmt::format("SELECT FIRST 1 AUTOKEY FROM ST_BATCH WHERE UPPER(CODE)=UPPER({})", sql_quote(batch_code)));
        if (!by_code) return std::unexpected(by_code.error());
        key = *by_code;
      }
      std::vector<ParamColumn> values;
      auto push = [&](std::string_view column, Json value) {
        column_param_push(*batch_columns, values, column, std::move(value));
      };
      push("CODE", batch_code);
      push("DESCRIPTION", batch_code);
      push("EXPDATE", date.empty() ? Json() : Json(date));
      push("ISACTIVE", active);
      if (key < 1) {
        // The new key is known only inside the callback, so AUTOKEY is put in front of the values
        // there.
        auto inserted = insert_with_new_key(connection_, batch_keys, [&](std::int64_t new_key) {
          std::vector<ParamColumn> row;
          column_param_push(*batch_columns, row, "AUTOKEY", new_key);
          row.insert(row.end(), values.begin(), values.end());
          return ardenoacc_insert_row(connection_, "ST_BATCH", {}, row, {});
        });
        if (!inserted) return std::unexpected(inserted.error());
        // The link below needs the key of the batch, whether it was found or just made.
        key = inserted->key;
      } else {
        auto updated = ardenoacc_update_row(connection_, "ST_BATCH", values, "AUTOKEY=?", {SqlParam{key}});
        if (!updated) return std::unexpected(updated.error());
      }
      if (auto linked = link_batch(*link_columns, key); !linked) return linked;
      batches_changed_ = true;
    }
    return {};
  }

  // Saving the same batch again must not add a second link, so an existing one is left as it is.
  Result<void> link_batch(const ColumnTypeMap& link_columns, std::int64_t batch_key) {
    auto existing = first_key(fmt::format(
        "SELECT FIRST 1 AUTOKEY FROM ST_ITEM_BATCH WHERE ITEMCODE={} AND PARENTKEY={}", sql_quote(code_), batch_key));
    if (!existing) return std::unexpected(existing.error());
    if (*existing != 0) return {};
    // The link has an AUTOKEY of its own; PARENTKEY points to the batch and ITEMCODE to the item.
    auto inserted = insert_with_new_key(connection_, batch_link_keys, [&](std::int64_t link_key) {
      std::vector<ParamColumn> row;
      column_param_push(link_columns, row, "AUTOKEY", link_key);
      column_param_push(link_columns, row, "PARENTKEY", batch_key);
      column_param_push(link_columns, row, "ITEMCODE", code_);
      return ardenoacc_insert_row(connection_, "ST_ITEM_BATCH", {}, row, {});
    });
    if (!inserted) return std::unexpected(inserted.error());
    return {};
  }

  Connection& connection_;
  std::string code_;
  const EpochClock& clock_;
  ColumnTypeMap item_columns_;
  ColumnTypeMap unit_columns_;
  // 0 means that this save has written no LASTMODIFIED, and the reply then reports 0.
  std::int64_t stamp_ = 0;
  bool batches_changed_ = false;
  std::optional<Json> refusal_;
};

}  // namespace

// Checks that need no database come first, so a bad request fails without opening a connection.
// The result of udf_fields.ensure is dropped on purpose, so its failure does not stop the save,
// and it runs before the transaction begins.
Result<Json> stock_item_save(const AccountingDbSettings& settings, const Json& request, UdfFieldsOnce& udf_fields,
                             const EpochClock& clock) {
  const std::string code = shared::json_field_text(request, "code");
  if (code.empty()) return fail("Missing stock item code");
  if (auto allowed = refuse_key_changes(request); !allowed) return std::unexpected(allowed.error());
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  (void)udf_fields.ensure(settings);
  auto transaction = Transaction::begin(*connection, item_write_transaction());
  if (!transaction) return std::unexpected(transaction.error());
  ItemSave save(*connection, code, clock);
  // A failure drops the transaction, which rolls every step back.
  if (auto saved = save.run(request); !saved) return std::unexpected(saved.error());
  // Leaving without a commit also undoes the steps before the refusal: if itemFields were written
  // and a rename then hit an existing unit, the item's fields go back as well.
  if (save.refusal()) return *save.refusal();
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  Json reply = Json::object();
  reply["status"] = 0;
  reply["error_message"] = "";
  reply["lastmodified"] = save.stamp();
  return reply;
}

// An attempt runs the whole save from the start with its own connection and transaction, while
// udf_fields is shared between attempts.
Result<Json> save_stock_item_with_fallback(const AccountingDbSettings& settings, const Json& request,
                                           UdfFieldsOnce& udf_fields) {
  return ardenoacc_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return stock_item_save(attempt, request, udf_fields); });
}

}  // namespace vontrel::accounting::stock_items
