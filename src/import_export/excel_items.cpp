/*
 * Imports one stock item with its unit from a JSON request and reports the action taken. The run
 * checks code and unit, connects, and makes sure that the key generators exist before the row is
 * written. Within one transaction the item is written first, then its unit, then its barcodes,
 * categories and price tags. ItemRowContext carries the state between these steps: the item step
 * puts the resolved stock group into the fields and sets the action, which the unit step reads to
 * tell a new item from an existing one. The order of the steps therefore matters.
 */
#include "import_export/excel_items.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/generators.hpp"
#include "accounting/access/row_writers.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "import_export/excel_item_lists.hpp"
#include "import_export/import_connection.hpp"
#include "import_export/import_lookups.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"

namespace vontrel::import_export {

using accounting::ColumnTypeMap;
using ItemTables = accounting::TableShapes;
using accounting::ParamColumn;
using accounting::sql_quote_or_null;

namespace {

// Field names from the request become column names, so a name outside these lists fails the row.
// The comparison is exact: "description" in lower case is refused.
constexpr std::array<std::string_view, 11> accepted_item_fields = {
    "DESCRIPTION", "DESCRIPTION2", "STOCKGROUP", "STOCKCONTROL",       "SLTAX", "PHTAX", "REMARK1",
    "REMARK2",     "REORDERLEVEL", "REORDERQTY", "IRBM_CLASSIFICATION"};
// CODE, UOM and ISBASE are left out because item_unit_write sets them itself.
constexpr std::array<std::string_view, 4> accepted_uom_fields = {"RATE", "REFCOST", "REFPRICE", "MINPRICE"};

template <std::size_t N>
bool item_name_listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Step 9: the group named by STOCKGROUP, or the default group for a new
// item; its code goes back into the fields.
Result<std::optional<Json>> item_stock_group_resolve(accounting::Connection& connection, ItemRowContext& row,
                                                     bool item_exists) {
  // Stays empty when no group was sent for a new item, which asks stock_group_default_get for the
  // default group.
  std::optional<std::string> name;
  auto given = row.item_fields.find("STOCKGROUP");
  if (given != row.item_fields.end()) {
    if (!given->is_string()) return fail("Invalid Stock Group");
    name = std::string(shared::trim(given->get<std::string>()));
    // A blank cell names no group; looked up as it stands it would create a
    // group without a code.
    if (name->empty()) return fail("Invalid Stock Group");
  } else if (item_exists) {
    // Success without a value: an existing item keeps its group, and its costing method is not
    // needed because only new items get the defaults.
    return std::optional<Json>();
  }
  auto group = stock_group_default_get(connection, name);
  if (!group) return std::unexpected(group.error());
  // item_row_write copies the fields into columns after this call, so the resolved code is what
  // gets stored, also when the request had no STOCKGROUP.
  row.item_fields["STOCKGROUP"] = group->code;
  return std::optional<Json>(group->costing_method);
}

// Without a DESCRIPTION in the request, item A1 is described as "A1", and the row's unit becomes
// the default for DEFUOM_SL, DEFUOM_PH and DEFUOM_ST.
void item_defaults_push(const ColumnTypeMap& types, const ItemRowContext& row, const Json& costing_method,
                        std::vector<ParamColumn>& columns) {
  const std::pair<std::string_view, Json> defaults[] = {
      {"CODE", row.code},
      {"DESCRIPTION", row.code},
      {"STOCKCONTROL", true},
      {"ISACTIVE", true},
      {"SERIALNUMBER", false},
      {"ITEMTYPE", "-"},
      {"COSTINGMETHOD", costing_method},
      {"MINQTY", 0},
      {"MAXQTY", 0},
      {"REORDERLEVEL", 0},
      {"REORDERQTY", 1},
      {"LEADTIME", 0},
      {"BOM_LEADTIME", 0},
      {"BOM_ASMCOST", 0},
      {"BALSQTY", 0},
      {"BALSUOMQTY", 0},
      {"DEFUOM_SL", row.uom},
      {"DEFUOM_PH", row.uom},
      {"DEFUOM_ST", row.uom},
  };
  for (const auto& [column, value] : defaults) {
    // Presence of the key counts, not its value. The caller pushes the sent fields afterwards, so
    // a default for the same column would list it twice.
    if (row.item_fields.contains(std::string(column))) continue;
    accounting::column_param_push(types, columns, column, value);
  }
}

Result<void> item_row_write(accounting::Connection& connection, ItemRowContext& row, const ItemTables& tables,
                            bool item_exists) {
  const ColumnTypeMap& types = tables.types.at("ST_ITEM");
  // Must run before the fields are read below, since it may change STOCKGROUP in them.
  auto costing_method = item_stock_group_resolve(connection, row, item_exists);
  if (!costing_method) return std::unexpected(costing_method.error());

  std::vector<ParamColumn> columns;
  if (!item_exists) {
    row.action = "added";
    item_defaults_push(types, row, costing_method->value_or(Json(1)), columns);
  }
  for (const auto& [key, value] : row.item_fields.items()) {
    // Two separate refusals: a name that the import does not accept, and an accepted name for
    // which this database has no column. The second also fails the row, so a sent value is not
    // dropped silently.
    if (!item_name_listed(accepted_item_fields, key)) return fail(fmt::format("Unsupported Excel item field: {}", key));
    if (!types.contains(key)) return fail(fmt::format("Ardeno Account does not support {}", key));
    accounting::column_param_push(types, columns, key, value);
  }
  if (types.contains("LASTMODIFIED")) accounting::column_param_push(types, columns, "LASTMODIFIED", row.now_seconds);

  Result<std::uint64_t> written;
  if (item_exists) {
    // The same condition found the item in excel_item_import, so the update reaches the row whose
    // existence was tested.
    written = accounting::ardenoacc_update_row(connection, "ST_ITEM", columns, import_code_match(row.code), {},
                                               &tables.columns);
  } else {
    std::vector<accounting::LiteralColumn> trailing;
    // The creation time comes from the database server, whereas LASTMODIFIED takes the time handed
    // in by the caller.
    if (types.contains("CREATIONDATE")) trailing.push_back({"CREATIONDATE", "CURRENT_TIMESTAMP"});
    written = accounting::ardenoacc_insert_row(connection, "ST_ITEM", {{"DOCKEY", "NEXT VALUE FOR ST_ITEM"}}, columns,
                                               trailing, &tables.columns);
  }
  if (!written) return std::unexpected(written.error());
  return {};
}

// Must follow item_row_write in the same transaction: it reads the action set there, and an error
// here has to take the new item back with it.
Result<void> item_unit_write(accounting::Connection& connection, const ItemRowContext& row, const ItemTables& tables) {
  const ColumnTypeMap& types = tables.types.at("ST_ITEM_UOM");
  auto units = accounting::ardenoacc_query_rows(
      connection, fmt::format("SELECT FIRST 1 UOM,ISBASE FROM ST_ITEM_UOM WHERE {} AND UPPER(UOM)={}",
                              import_code_match(row.code), sql_quote_or_null(row.uom)));
  if (!units) return std::unexpected(units.error());
  const bool unit_exists = !units->empty();
  const bool unit_is_base = unit_exists && shared::json_flag_any(units->front(), {"ISBASE"});
  auto rate_member = row.uom_fields.find("RATE");
  const std::optional<double> rate = json_number_f64(rate_member == row.uom_fields.end() ? nullptr : &*rate_member);
  const bool price_tag_given = !shared::json_field_text(row.body, "priceTag").empty();

  std::vector<ParamColumn> columns;
  for (const auto& [key, value] : row.uom_fields.items()) {
    if (!item_name_listed(accepted_uom_fields, key)) return fail("Unsupported UOM field");
    // Values are checked even when they are not written below. REFCOST 0 passes, RATE 0 fails, and
    // a negative or non-finite number fails for every field.
    const std::optional<double> number = json_number_f64(&value);
    if (!number || !std::isfinite(*number) || *number < 0 || (key == "RATE" && *number <= 0))
      return fail(fmt::format("Invalid {}", key));
    // With a price tag, an existing unit keeps its own values. For priceTag A and REFPRICE 12.5
    // the unit's REFPRICE stays as it is, and excel_item_lists_apply later writes 12.5 to tag A.
    if (price_tag_given && unit_exists) continue;
    if (key == "RATE" && *number != 1 && unit_is_base) return fail("The base UOM must have Rate 1");
    accounting::column_param_push(types, columns, key, value);
  }

  Result<std::uint64_t> written;
  if (unit_exists) {
    written = accounting::ardenoacc_update_row(connection, "ST_ITEM_UOM", columns,
                                               import_code_match(row.code) + " AND UPPER(UOM)=?", {row.uom},
                                               &tables.columns);
  } else {
    // The unit that arrives with a new item becomes its base unit. A unit added to an existing
    // item gets ISBASE false and may have another rate, such as 12 for a box.
    const bool item_created = row.action == "added";
    const std::pair<std::string_view, Json> defaults[] = {
        {"CODE", row.code}, {"UOM", row.uom},         {"RATE", 1}, {"REFPRICE", 0}, {"REFCOST", 0},
        {"MINPRICE", 0},    {"ISBASE", item_created},
    };
    for (const auto& [column, value] : defaults) {
      if (row.uom_fields.contains(std::string(column))) continue;
      accounting::column_param_push(types, columns, column, value);
    }
    // An omitted RATE passes, because the defaults above have already supplied 1.
    if (item_created && rate && *rate != 1) return fail("The first UOM for a new item must have Rate 1");
    written = accounting::ardenoacc_insert_row(connection, "ST_ITEM_UOM", {}, columns, {}, &tables.columns);
  }
  if (!written) return std::unexpected(written.error());
  return {};
}

// Keep these names in step with the IN list of the query below. A generator added only here would
// never be found, and each import would take the slower path with a second transaction.
constexpr std::pair<std::string_view, std::string_view> item_generators[] = {
    {"ST_ITEM", "DOCKEY"}, {"ST_ITEM_BARCODE", "AUTOKEY"}, {"ST_ITEM_PRICE", "DTLKEY"}};

// Which of the three key generators the database has, asked for together.
Result<std::set<std::string, std::less<>>> item_generators_present(accounting::Connection& connection) {
  // The system tables pad names with blanks; without TRIM the lookups by plain name would miss.
  auto present = accounting::ardenoacc_query_rows(
      connection, "SELECT TRIM(RDB$GENERATOR_NAME) AS NAME FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME IN "
                  "('ST_ITEM','ST_ITEM_BARCODE','ST_ITEM_PRICE')");
  if (!present) return std::unexpected(present.error());
  std::set<std::string, std::less<>> found;
  for (const Json& named : *present) found.insert(shared::json_text(named, "NAME"));
  return found;
}

bool item_generators_all(const std::set<std::string, std::less<>>& found) {
  return std::ranges::all_of(item_generators, [&](const auto& named) { return found.contains(named.first); });
}

// Creates the generators that `present` lacks, each on its own, outside any
// row's transaction; a failed question (no `present`) leaves each generator
// to the check that reports it.
Result<void> item_generators_ready(accounting::Connection& connection,
                                   const Result<std::set<std::string, std::less<>>>& present) {
  for (const auto& [generator, key] : item_generators) {
    if (present && present->contains(generator)) continue;
    if (auto ready = accounting::ardenoacc_generator_exists(connection, generator, key); !ready) return ready;
  }
  return {};
}

}  // namespace

// Needs an open transaction from the caller, as it makes several writes and returns on the first
// error without undoing the earlier ones.
Result<void> excel_item_import(accounting::Connection& connection, ItemRowContext& row) {
  // One read of the system tables serves the values' types and the text
  // checks of both writes.
  auto tables = accounting::ardenoacc_table_shapes(connection, {"ST_ITEM", "ST_ITEM_UOM"});
  if (!tables) return std::unexpected(tables.error());

  auto found = accounting::ardenoacc_query_rows(
      connection, fmt::format("SELECT FIRST 1 CODE FROM ST_ITEM WHERE {}", import_code_match(row.code)));
  if (!found) return std::unexpected(found.error());
  const bool item_exists = !found->empty();
  // A skipped item is a success, and its unit and lists are left alone too. A missing
  // updateExisting counts as false.
  if (item_exists && !shared::json_bool_or(row.body, "updateExisting", false)) {
    row.action = "skipped";
    return {};
  }
  if (auto written = item_row_write(connection, row, *tables, item_exists); !written) return written;
  if (auto written = item_unit_write(connection, row, *tables); !written) return written;
  return excel_item_lists_apply(connection, row.code, row.uom, row.body, row.uom_fields);
}

Result<void> excel_items_import_tx(accounting::Connection& connection, ItemRowContext& row) {
  return import_in_transaction(connection, [&] { return excel_item_import(connection, row); });
}

Result<Json> excel_item_import_run(const accounting::AccountingDbSettings& settings, const Json& body,
                                   std::int64_t now_seconds) {
  // The queries compare upper-cased columns with these values, so a lower-case code would not find
  // its own item.
  const std::string code = shared::ascii_upper(shared::json_field_text(body, "code"));
  const std::string uom = shared::ascii_upper(shared::json_field_text(body, "uom"));
  // The lengths are counted in bytes, so a letter that takes two bytes in UTF-8 uses two of the
  // 30.
  if (code.empty() || code.size() > 30 || uom.empty() || uom.size() > 20)
    return fail("Item Code (max 30) and UOM (max 20) are required");
  ItemRowContext row{code, uom, body, json_object_member(body, "itemFields"), json_object_member(body, "uomFields")};
  row.now_seconds = now_seconds;

  auto connection = import_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  // Every transaction costs the server a numbered start and a forced write
  // of its end, as much as the row itself: so the generators are asked for
  // inside the row's transaction, and only a missing one costs a
  // transaction of its own (made before the row's, so that it stays even
  // when the row fails).
  auto transaction = accounting::Transaction::begin(*connection);
  if (!transaction) return std::unexpected(transaction.error());
  auto present = item_generators_present(*connection);
  Result<void> imported;
  if (present && item_generators_all(*present)) {
    imported = import_in_open_transaction(*transaction, [&] { return excel_item_import(*connection, row); });
  } else {
    (void)transaction->rollback(false);
    // If only ST_ITEM_PRICE is missing, the first transaction is ended, that generator is made,
    // and the row is imported in a new transaction. Nothing of the row is lost by the rollback,
    // since only the generator query had run.
    if (auto ready = item_generators_ready(*connection, present); !ready) return std::unexpected(ready.error());
    imported = excel_items_import_tx(*connection, row);
  }
  if (!imported) return std::unexpected(imported.error());
  return Json{{"action", row.action}};
}

}  // namespace vontrel::import_export
