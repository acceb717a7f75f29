/*
 * Builds and runs the SQL behind each kind of Excel export and returns the rows as JSON objects.
 * excel_export_query validates the stock group filter, connects, opens one read-only transaction
 * and lets export_mode_rows pick the query by mode. The queries are put together from column lists
 * checked against the tables' actual columns and from filter fragments that each start with "
 * AND", hence the "WHERE 1=1" before them. The fragments name fixed table aliases, so an alias
 * can't be renamed in a query alone. Errors travel back as Result values, and the transaction is
 * committed only after all rows are read.
 */
#include "import_export/excel_export_queries.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/sql_literals.hpp"
#include "import_export/excel_export_qoh.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::import_export {
namespace {

// The error texts of both selection filters spell out this number, so they have to change with it.
constexpr std::size_t export_selection_limit = 1000;

// Each pair is the exported name, then the table column it is read from, as in the other lists
// below.
const ExportColumnPairs& export_item_pairs() {
  static const ExportColumnPairs pairs = {
      {"ITEMCODE", "CODE"},
      {"DESCRIPTION", "DESCRIPTION"},
      {"DESC2", "DESCRIPTION2"},
      {"GROUP", "STOCKGROUP"},
      {"STOCKCONTROL", "STOCKCONTROL"},
      {"SLTAX", "SLTAX"},
      {"PHTAX", "PHTAX"},
      {"REMARK1", "REMARK1"},
      {"REMARK2", "REMARK2"},
      {"REORDERLEVEL", "REORDERLEVEL"},
      {"REORDERQTY", "REORDERQTY"},
      {"CLASSIFICATION", "IRBM_CLASSIFICATION"},
  };
  return pairs;
}

// Without include_cost the cost column is left out of the statement itself, so the value is never
// fetched.
ExportColumnPairs export_unit_pairs(bool include_cost) {
  ExportColumnPairs pairs = {
      {"UOM", "UOM"}, {"RATE", "RATE"}, {"PRICE", "REFPRICE"}, {"MINPRICE", "MINPRICE"}, {"BARCODE", "BARCODE"}};
  if (include_cost) pairs.emplace_back("COST", "REFCOST");
  return pairs;
}

const ExportColumnPairs& export_price_pairs() {
  static const ExportColumnPairs pairs = {
      {"ITEMCODE", "CODE"},     {"UOM", "UOM"},          {"PRICETAG", "PRICETAG"}, {"COMPANY", "COMPANY"},
      {"QUANTITY", "QTY"},      {"PRICE", "STOCKVALUE"}, {"DISCOUNT", "DISCOUNT"}, {"NOTE", "NOTE"},
      {"DATEFROM", "DATEFROM"}, {"DATETO", "DATETO"},
  };
  return pairs;
}

ExportColumnPairs export_party_pairs(bool customers) {
  ExportColumnPairs pairs = {
      {"CODE", "CODE"},
      {"COMPANYNAME", "COMPANYNAME"},
      {"COMPANYNAME2", "COMPANYNAME2"},
      {"CONTROL", "CONTROLACCOUNT"},
      {"CREDITTERM", "CREDITTERM"},
      {"CREDITLIMIT", "CREDITLIMIT"},
      {"CATEGORY", "COMPANYCATEGORY"},
      {"TAX", "TAX"},
      {"REGISTERNO", "BRN"},
      {"BRN2", "BRN2"},
      {"GSTNO", "GSTNO"},
      {"REMARK", "REMARK"},
      {"PRICETAG", "PRICETAG"},
      {"AREA", "AREA"},
      {"AGENT", "AGENT"},
      {"TIN", "TIN"},
      {"IDTYPE", "IDTYPE"},
      {"IDNO", "IDNO"},
      {"SALESTAXNO", "SALESTAXNO"},
      {"SERVICETAXNO", "SERVICETAXNO"},
      {"CURRENCYCODE", "CURRENCYCODE"},
  };
  if (customers) pairs.emplace_back("DOB", "UDF_DOB");
  return pairs;
}

// These columns keep their own names. They share a row with those of export_party_pairs, so no
// exported name may occur in both lists.
ExportColumnPairs export_branch_pairs(bool customers) {
  ExportColumnPairs pairs;
  for (const char* column : {"ADDRESS1", "ADDRESS2", "ADDRESS3", "ADDRESS4", "PHONE1", "PHONE2", "FAX1", "FAX2",
                             "EMAIL", "ATTENTION", "MOBILE", "POSTCODE", "CITY", "STATE", "COUNTRY"})
    pairs.emplace_back(column, column);
  if (customers) pairs.emplace_back("EXPIREDATE", "EXPIREDATE");
  return pairs;
}

std::string export_comma_join(const std::vector<std::string>& items) {
  return fmt::format("{}", fmt::join(items, ","));
}

// The literals of a "selection" array, between the bounds the export allows.
Result<std::string> export_selection_literals(const Json& body, const char* key, accounting::SelectionKind kind,
                                              const char* missing, const char* bounds) {
  // The object test comes first because find is meaningful only on an object; any other body ends
  // in the "missing" error, as does a value that is not an array.
  const auto found = body.is_object() ? body.find(key) : body.end();
  if (!body.is_object() || found == body.end() || !found->is_array()) return fail(missing);
  // An empty array has to be refused here, since it would otherwise produce "IN ()", which is not
  // valid SQL.
  if (found->empty() || found->size() > export_selection_limit) return fail(bounds);
  auto literals = accounting::selection_literal_list(*found, kind);
  if (!literals) return std::unexpected(literals.error());
  return export_comma_join(*literals);
}

// Whether the table has every one of the columns.
Result<bool> export_table_has(accounting::Connection& connection, std::string_view table,
                              std::initializer_list<const char*> columns) {
  auto found = accounting::fb_table_columns(connection, table);
  if (!found) return std::unexpected(found.error());
  for (const char* column : columns)
    if (!found->contains(column)) return false;
  return true;
}

Result<std::vector<std::string>> export_select_pairs_of(
    accounting::Connection& connection,
    std::initializer_list<std::tuple<std::string_view, std::string_view, const ExportColumnPairs*>> tables) {
  // Keeps the order of the tables and of their pairs, and stops at the first table that can't be
  // read.
  std::vector<std::string> items;
  for (const auto& [table, alias, pairs] : tables) {
    auto selected = export_select_columns(connection, table, alias, *pairs);
    if (!selected) return selected;
    items.insert(items.end(), selected->begin(), selected->end());
  }
  return items;
}

Result<accounting::JsonRows> export_items(accounting::Connection& connection, bool include_cost,
                                          const std::string& stock_groups) {
  const ExportColumnPairs units = export_unit_pairs(include_cost);
  auto items = export_select_pairs_of(connection,
                                      {{"ST_ITEM", "i", &export_item_pairs()}, {"ST_ITEM_UOM", "u", &units}});
  if (!items) return std::unexpected(items.error());
  // These lookups are optional. Where the table lacks one of the columns, the field is left out of
  // the rows, whereas export_select_columns would give NULL.
  auto barcodes = export_table_has(connection, "ST_ITEM_BARCODE", {"CODE", "UOM", "BARCODE"});
  if (!barcodes) return std::unexpected(barcodes.error());
  // LIST yields a blob, which the cast turns into plain text. Control character 31 separates the
  // barcodes, while the categories below are joined with commas.
  if (*barcodes)
    items->emplace_back(
        "(SELECT CAST(LIST(b.BARCODE, ASCII_CHAR(31)) AS VARCHAR(32765)) FROM ST_ITEM_BARCODE b WHERE b.CODE=i.CODE "
        "AND b.UOM=u.UOM) AS EXTRA_BARCODES");
  auto categories = export_table_has(connection, "ST_ITEM_CATEGORY", {"CODE", "CATEGORY"});
  if (!categories) return std::unexpected(categories.error());
  if (*categories)
    items->emplace_back(
        "(SELECT CAST(LIST(c.CATEGORY, ',') AS VARCHAR(8191)) FROM ST_ITEM_CATEGORY c WHERE c.CODE=i.CODE) AS "
        "CATEGORY");
  // One row per item and unit, so an item with three units appears three times. The limit of
  // 100001 fetches one row more than the 100,000 named in the error, so that an overlong result is
  // noticed instead of being cut off.
  return export_query_rows(connection,
                           fmt::format("SELECT FIRST 100001 {} FROM ST_ITEM i JOIN ST_ITEM_UOM u ON u.CODE=i.CODE "
                                       "WHERE 1=1{} ORDER BY i.CODE,u.RATE,u.UOM",
                                       export_comma_join(*items), stock_groups));
}

// Joins two sources into one list: stored customer-type price rows, then reference prices (and
// costs) from the unit table written as if they were price tags.
Result<accounting::JsonRows> export_prices(accounting::Connection& connection, bool include_cost,
                                           const std::string& stock_groups) {
  auto items = export_select_columns(connection, "ST_ITEM_PRICE", "p", export_price_pairs());
  if (!items) return std::unexpected(items.error());
  // Stored rows tagged REFCOST or REFPRICE are left out, because the loop below adds rows under
  // those tags from the unit table and they would otherwise appear twice.
  auto rows = export_query_rows(
      connection, fmt::format("SELECT FIRST 100001 {} FROM ST_ITEM_PRICE p JOIN ST_ITEM i ON i.CODE=p.CODE WHERE "
                              "p.TAGTYPE='C' AND UPPER(COALESCE(p.PRICETAG,'')) NOT IN ('REFCOST','REFPRICE'){} "
                              "ORDER BY p.CODE,p.UOM,p.SEQ,p.DTLKEY",
                              export_comma_join(*items), stock_groups));
  if (!rows) return rows;
  auto units = export_query_rows(
      connection, fmt::format("SELECT FIRST 100001 u.CODE AS ITEMCODE,u.UOM,u.REFPRICE AS PRICE{} FROM ST_ITEM_UOM u "
                              "JOIN ST_ITEM i ON i.CODE=u.CODE WHERE 1=1{} ORDER BY u.CODE,u.UOM",
                              include_cost ? ",u.REFCOST AS COST" : "", stock_groups));
  if (!units) return units;
  // Each entry is the tag to write and the field of the unit row that holds its value.
  std::vector<std::pair<const char*, const char*>> references = {{"REFPRICE", "PRICE"}};
  if (include_cost) references.emplace_back("REFCOST", "COST");
  for (const Json& unit : *units) {
    // A unit with REFPRICE 5 and REFCOST 3 adds two rows when costs are included, one when they
    // are not; a null value adds none.
    for (const auto& [tag, key] : references) {
      const auto value = unit.find(key);
      if (value == unit.end() || value->is_null()) continue;
      // Reading a const Json with [] requires the key to exist, so the query above must keep
      // selecting ITEMCODE and UOM. These rows carry only the five fields given here.
      rows->push_back(Json{
          {"ITEMCODE", unit["ITEMCODE"]}, {"UOM", unit["UOM"]}, {"PRICETAG", tag}, {"PRICE", *value}, {"QUANTITY", 0}});
    }
  }
  return rows;
}

Result<accounting::JsonRows> export_balance(accounting::Connection& connection, const Json& body, bool include_cost,
                                            const std::string& stock_groups, QohJob* job) {
  // Filters the locations to list; export_qoh_calculate builds the same filter again from the body
  // for the movements it sums.
  auto location = export_location_filter(body, "l.CODE");
  if (!location) return std::unexpected(location.error());
  auto active_items = export_active_filter(connection, "ST_ITEM", "i");
  if (!active_items) return std::unexpected(active_items.error());
  auto active_locations = export_active_filter(connection, "ST_LOCATION", "l");
  if (!active_locations) return std::unexpected(active_locations.error());
  // The cross join pairs each item having a base unit with each location, so 2 items and 3
  // locations give 6 rows, also where nothing ever moved. QOH is a typed NULL that only reserves
  // the field, and the order by item code keeps the rows of a code together for the grouping in
  // export_qoh_calculate.
  auto rows = export_query_rows(
      connection,
      fmt::format("SELECT FIRST 100001 i.CODE AS ITEMCODE,i.DESCRIPTION,u.UOM,l.CODE AS LOCATION,CAST(NULL AS DOUBLE "
                  "PRECISION) AS QOH{} FROM ST_ITEM i JOIN ST_ITEM_UOM u ON u.CODE=i.CODE AND u.ISBASE=TRUE CROSS "
                  "JOIN ST_LOCATION l WHERE 1=1{}{}{}{} ORDER BY i.CODE,l.CODE",
                  include_cost ? ",u.REFCOST AS COST" : "", *location, stock_groups, *active_items, *active_locations));
  if (!rows) return rows;
  return export_qoh_calculate(connection, body, std::move(*rows), job);
}

Result<accounting::JsonRows> export_locations(accounting::Connection& connection, const Json& body) {
  static const ExportColumnPairs pairs = {{"CODE", "CODE"}, {"DESCRIPTION", "DESCRIPTION"}};
  auto items = export_select_columns(connection, "ST_LOCATION", "l", pairs);
  if (!items) return std::unexpected(items.error());
  auto active = export_active_filter(connection, "ST_LOCATION", "l");
  if (!active) return std::unexpected(active.error());
  auto location = export_location_filter(body, "l.CODE");
  if (!location) return std::unexpected(location.error());
  return export_query_rows(connection, fmt::format("SELECT {} FROM ST_LOCATION l WHERE 1=1{}{} ORDER BY l.CODE",
                                                   export_comma_join(*items), *active, *location));
}

Result<accounting::JsonRows> export_parties(accounting::Connection& connection, bool customers) {
  const std::string table = customers ? "AR_CUSTOMER" : "AP_SUPPLIER";
  // Gives AR_CUSTOMERBRANCH or AP_SUPPLIERBRANCH.
  const std::string branch_table = table + "BRANCH";
  const ExportColumnPairs parties = export_party_pairs(customers);
  const ExportColumnPairs branches = export_branch_pairs(customers);
  auto items = export_select_pairs_of(connection, {{table, "p", &parties}, {branch_table, "b", &branches}});
  if (!items) return std::unexpected(items.error());
  // The left join keeps a party without a matching branch, its branch fields being null; a party
  // with several branches of type B gets a row for each.
  return export_query_rows(connection,
                           fmt::format("SELECT FIRST 100001 {} FROM {} p LEFT JOIN {} b ON b.CODE=p.CODE AND "
                                       "b.BRANCHTYPE='B' ORDER BY p.CODE",
                                       export_comma_join(*items), table, branch_table));
}

// Modes match exactly, case included. An unknown one is refused only here, after the connection
// and transaction have been opened.
Result<accounting::JsonRows> export_mode_rows(accounting::Connection& connection, const std::string& mode,
                                              const Json& body, bool include_cost, const std::string& stock_groups,
                                              QohJob* job) {
  if (mode == "items") return export_items(connection, include_cost, stock_groups);
  if (mode == "prices") return export_prices(connection, include_cost, stock_groups);
  if (mode == "balance") return export_balance(connection, body, include_cost, stock_groups, job);
  if (mode == "locations") return export_locations(connection, body);
  if (mode == "customers") return export_parties(connection, true);
  if (mode == "suppliers") return export_parties(connection, false);
  return fail("Unknown Excel export");
}

}  // namespace

// The connector is passed in as a value, so a caller of excel_export_query can put another in its
// place, as the tests do to hold statements at a gate.
ExportConnect default_export_connect() {
  return [](const accounting::AccountingDbSettings& settings) { return accounting::ardenoacc_connect(settings); };
}

Result<std::string> export_stock_group_filter(const Json& body) {
  // A missing mode counts as "all", which gives an empty fragment and thus no restriction.
  const std::string mode = shared::json_field_text(body, "stockGroupMode");
  if (mode.empty() || mode == "all") return std::string();
  if (mode != "selection") return fail("Unknown stock group selection");
  auto literals = export_selection_literals(body, "stockGroups", accounting::SelectionKind::stock_groups,
                                            "Select at least one stock group",
                                            "Select between 1 and 1,000 stock groups");
  if (!literals) return literals;
  // Usable only in a query that calls ST_ITEM "i", as those for items, prices and balance do.
  return fmt::format(" AND UPPER(TRIM(i.STOCKGROUP)) IN ({})", *literals);
}

// Combines two independent filters, a single location and a selected list. When both are given a
// row must pass both. The column goes into the SQL unquoted, so it has to be a name fixed in the
// code, never request text.
Result<std::string> export_location_filter(const Json& body, std::string_view column) {
  const std::string location = shared::json_field_text(body, "location");
  std::string condition;
  if (!location.empty()) condition = fmt::format(" AND UPPER({})=UPPER({})", column, accounting::sql_quote(location));
  const std::string mode = shared::json_field_text(body, "locationMode");
  if (mode.empty() || mode == "all") return condition;
  if (mode != "selection") return fail("Unknown location selection");
  auto literals = export_selection_literals(body, "locations", accounting::SelectionKind::locations,
                                            "Select at least one location", "Select between 1 and 1,000 locations");
  if (!literals) return literals;
  // Only the column is upper-cased here, so a literal matches only if it is already in upper case.
  return condition + fmt::format(" AND UPPER({}) IN ({})", column, *literals);
}

Result<std::vector<std::string>> export_select_columns(accounting::Connection& connection, std::string_view table,
                                                       std::string_view alias, const ExportColumnPairs& pairs) {
  auto columns = accounting::fb_table_columns(connection, table);
  if (!columns) return std::unexpected(columns.error());
  // CODE serves as the sign that the table is there at all, since the queries join or sort by it.
  if (!columns->contains("CODE")) return fail(fmt::format("Ardeno Account table {} is unavailable", table));
  std::vector<std::string> items;
  items.reserve(pairs.size());
  for (const auto& [output, column] : pairs) {
    // A column this database lacks becomes NULL under the same exported name, so the row keeps its
    // shape. The pair GROUP and STOCKGROUP gives i.STOCKGROUP AS "GROUP"; the quotes are needed
    // because GROUP is a reserved word.
    const std::string expression = columns->contains(column) ? fmt::format("{}.{}", alias, column) : "NULL";
    items.push_back(fmt::format("{} AS \"{}\"", expression, output));
  }
  return items;
}

Result<std::string> export_active_filter(accounting::Connection& connection, std::string_view table,
                                         std::string_view alias) {
  auto active = export_table_has(connection, table, {"ISACTIVE"});
  if (!active) return std::unexpected(active.error());
  // A table without ISACTIVE yields no condition, so all its rows count as active.
  return *active ? fmt::format(" AND {}.ISACTIVE=TRUE", alias) : std::string();
}

Result<accounting::JsonRows> export_query_rows(accounting::Connection& connection, std::string_view sql) {
  auto rows = connection.query(sql);
  if (!rows) return std::unexpected(rows.error());
  // Checked before the conversion, so that no objects are built for a result that is refused
  // anyway.
  if (rows->size() > export_row_limit) return fail(export_row_limit_text);
  return accounting::rows_to_objects_for_export(std::move(*rows));
}

Result<Json> excel_export_query(const accounting::AccountingDbSettings& settings, const Json& body, QohJob* job,
                                const ExportConnect& connect) {
  const std::string mode = shared::json_field_text(body, "mode");
  const bool include_cost = shared::json_bool_or(body, "includeCost", false);
  std::string stock_groups;
  // The other modes ignore the stock group fields, even wrong ones. Building the filter before
  // connecting lets a bad selection fail without touching the database.
  if (mode == "balance" || mode == "prices" || mode == "items") {
    auto condition = export_stock_group_filter(body);
    if (!condition) return std::unexpected(condition.error());
    stock_groups = std::move(*condition);
  }
  auto connection = connect(settings);
  if (!connection) return std::unexpected(connection.error());
  // A snapshot shows all statements of the export the same state of the data, so balance sums
  // fetched in several statements agree with each other and with the rows listed first.
  accounting::TransactionOptions options;
  options.isolation = accounting::TransactionOptions::Isolation::snapshot;
  options.access = accounting::TransactionOptions::Access::read_only;
  options.wait = true;
  // Rolled back and the connection closed on every failure below.
  auto transaction = accounting::Transaction::begin(*connection, options);
  if (!transaction) return std::unexpected(transaction.error());
  // A job cancelled before it began ends here, before any export query runs.
  if (auto stopped = qoh_job_check_stopped(job); !stopped) return std::unexpected(stopped.error());
  auto rows = export_mode_rows(*connection, mode, body, include_cost, stock_groups, job);
  if (!rows) return std::unexpected(rows.error());
  // Needed besides the check on each query: export_prices appends unit rows to a list that was
  // within the limit by itself.
  if (rows->size() > export_row_limit) return fail("Export exceeds 100,000 rows");
  // A failed commit fails the whole export, although the rows have been read by then.
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return Json{{"rows", std::move(*rows)}};
}

}  // namespace vontrel::import_export
