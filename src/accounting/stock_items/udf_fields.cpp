/*
 * Brings seven columns of the accounting database into the shape the program needs, driven by one
 * table that holds the ADD and ALTER statement for each. The ensure walks that table over a single
 * connection: it probes for the column, adds it if missing, otherwise checks its type and alters
 * it if it does not fit, then records the outcome in a report. A refused statement is recorded and
 * the walk goes on, while a failed probe ends the run with an error. UdfFieldsOnce wraps the
 * ensure with a mutex-guarded set of databases already found in order, so that routes can call it
 * before their work at little cost.
 */
#include "accounting/stock_items/udf_fields.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "accounting/stock_documents/read_fallback.hpp"
#include "shared/ascii.hpp"

namespace vontrel::accounting::stock_items {

namespace {

struct UdfColumn {
  std::string_view table;
  std::string_view column;
  std::string_view add_sql;
  std::string_view alter_sql;
};

// The report lists its fields in the order of these rows. The ALTER statements change the type
// alone, so an altered column does not gain the default that the ADD would have given it.
constexpr std::array<UdfColumn, 7> udf_columns = {{
    {"ST_ITEM", "UDF_IS_SCALE_ITEM", "ALTER TABLE ST_ITEM ADD UDF_IS_SCALE_ITEM BOOLEAN DEFAULT FALSE",
     "ALTER TABLE ST_ITEM ALTER COLUMN UDF_IS_SCALE_ITEM TYPE BOOLEAN"},
    {"ST_ITEM", "UDF_PRICE_REVERT_QTY", "ALTER TABLE ST_ITEM ADD UDF_PRICE_REVERT_QTY BOOLEAN DEFAULT FALSE",
     "ALTER TABLE ST_ITEM ALTER COLUMN UDF_PRICE_REVERT_QTY TYPE BOOLEAN"},
    {"ST_ITEM", "UDF_EXPIRETYPE", "ALTER TABLE ST_ITEM ADD UDF_EXPIRETYPE VARCHAR(20) DEFAULT ''",
     "ALTER TABLE ST_ITEM ALTER COLUMN UDF_EXPIRETYPE TYPE VARCHAR(20)"},
    {"ST_ITEM", "UDF_EXPIRETYPEVALUE", "ALTER TABLE ST_ITEM ADD UDF_EXPIRETYPEVALUE INTEGER DEFAULT 0",
     "ALTER TABLE ST_ITEM ALTER COLUMN UDF_EXPIRETYPEVALUE TYPE INTEGER"},
    {"ST_ITEM", "UDF_POINT", "ALTER TABLE ST_ITEM ADD UDF_POINT INTEGER DEFAULT 0",
     "ALTER TABLE ST_ITEM ALTER COLUMN UDF_POINT TYPE INTEGER"},
    {"ST_ITEM", "UDF_TEMPLATETYPE", "ALTER TABLE ST_ITEM ADD UDF_TEMPLATETYPE INTEGER DEFAULT 0",
     "ALTER TABLE ST_ITEM ALTER COLUMN UDF_TEMPLATETYPE TYPE INTEGER"},
    {"AR_CUSTOMER", "UDF_DOB", "ALTER TABLE AR_CUSTOMER ADD UDF_DOB DATE",
     "ALTER TABLE AR_CUSTOMER ALTER COLUMN UDF_DOB TYPE DATE"},
}};

// Codes that Firebird keeps in RDB$FIELD_TYPE.
constexpr std::int64_t boolean_type = 23;
constexpr std::int64_t date_type = 12;
constexpr std::int64_t timestamp_type = 35;

// Looser than the types in the table above, so that a usable column is left as it is: a SMALLINT
// serves as a flag and a BIGINT as a number. Sub type 0 is required because Firebird stores
// NUMERIC and DECIMAL in the same integer types with another sub type. The names are compared
// exactly, so the caller must pass them in upper case.
bool udf_type_rule(std::string_view column, const ColumnType& type) {
  const bool whole = type.field_type == field_type::smallint || type.field_type == field_type::integer ||
                     type.field_type == field_type::bigint;
  if (column == "UDF_IS_SCALE_ITEM" || column == "UDF_PRICE_REVERT_QTY") {
    return (whole || type.field_type == boolean_type) && type.sub_type == 0;
  }
  if (column == "UDF_EXPIRETYPEVALUE" || column == "UDF_POINT" || column == "UDF_TEMPLATETYPE") {
    return whole && type.sub_type == 0;
  }
  if (column == "UDF_EXPIRETYPE") {
    // A longer text column fits and is not shortened; VARCHAR(10) does not fit and gets altered to
    // 20.
    return (type.field_type == field_type::varchar || type.field_type == field_type::char_) && type.length >= 20;
  }
  if (column == "UDF_DOB") return type.field_type == date_type || type.field_type == timestamp_type;
  return true;
}

Json udf_field_entry(const UdfColumn& udf, std::string_view action) {
  return Json{{"table", udf.table}, {"column", udf.column}, {"action", action}};
}

Json udf_failed_entry(const UdfColumn& udf, std::string error) {
  Json entry = udf_field_entry(udf, "failed");
  entry["error"] = std::move(error);
  return entry;
}

std::string udf_field_name(const UdfColumn& udf) { return fmt::format("{}.{}", udf.table, udf.column); }

}  // namespace

Result<bool> udf_column_type_fits(Connection& connection, std::string_view table, std::string_view column) {
  // Firebird stores unquoted names in upper case, and the map lookup and the type rule both need
  // that spelling.
  auto columns = fb_table_columns(connection, shared::ascii_upper(table));
  if (!columns) return std::unexpected(columns.error());
  const std::string name = shared::ascii_upper(column);
  const auto found = columns->find(name);
  if (found == columns->end()) return false;
  return udf_type_rule(name, found->second);
}

Result<Json> ardenoacc_udf_fields_ensure(const AccountingDbSettings& settings) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  Json added = Json::array();
  Json updated = Json::array();
  Json fields = Json::array();
  // Counts columns rather than ending the loop, so one that cannot be mended does not keep the
  // later ones from being added.
  int failures = 0;
  for (const UdfColumn& udf : udf_columns) {
    auto present = ardenoacc_column_exists(*connection, udf.table, udf.column);
    if (!present) return std::unexpected(present.error());
    if (!*present) {
      auto ran = connection->execute(udf.add_sql);
      if (ran) {
        added.push_back(udf_field_name(udf));
        fields.push_back(udf_field_entry(udf, "added"));
        continue;
      }
      // Another client may have added it meanwhile.
      auto again = ardenoacc_column_exists(*connection, udf.table, udf.column);
      if (!again) return std::unexpected(again.error());
      // If the column is there after all, the error of the failed ADD is dropped and the column
      // does not count as a failure.
      if (*again) {
        fields.push_back(udf_field_entry(udf, "exists"));
      } else {
        fields.push_back(udf_failed_entry(udf, ran.error().message));
        ++failures;
      }
      continue;
    }
    auto fits = udf_column_type_fits(*connection, udf.table, udf.column);
    if (!fits) return std::unexpected(fits.error());
    if (*fits) {
      fields.push_back(udf_field_entry(udf, "exists"));
      continue;
    }
    // Firebird refuses some conversions, such as NUMERIC to BOOLEAN. Its text goes into the entry
    // and the column keeps its old type.
    if (auto altered = connection->execute(udf.alter_sql); !altered) {
      fields.push_back(udf_failed_entry(udf, altered.error().message));
      ++failures;
      continue;
    }
    // The type is read back from the system tables, and the column is listed as updated only if it
    // now fits.
    auto fits_now = udf_column_type_fits(*connection, udf.table, udf.column);
    if (!fits_now) return std::unexpected(fits_now.error());
    if (*fits_now) {
      updated.push_back(udf_field_name(udf));
      fields.push_back(udf_field_entry(udf, "updated"));
    } else {
      fields.push_back(udf_failed_entry(udf, "Column structure is still incompatible after ALTER TABLE"));
      ++failures;
    }
  }
  Json report = Json::object();
  // One failure makes the whole report not ok, even when "added" and "updated" name columns whose
  // changes are already committed.
  report["ok"] = failures == 0;
  report["added"] = std::move(added);
  report["updated"] = std::move(updated);
  report["fields"] = std::move(fields);
  return report;
}

Result<Json> udf_fields_ensure_with_fallback(const AccountingDbSettings& settings) {
  return stock_documents::ardenoacc_read_with_fallback(settings, ardenoacc_udf_fields_ensure);
}

Result<bool> UdfFieldsOnce::ensure(const AccountingDbSettings& settings) {
  {
    // The lock covers the lookup and not the database work, so a slow ensure does not hold up
    // requests for other databases. Two first calls for one database may both run it, which is
    // harmless because present columns are left alone.
    std::lock_guard lock(mutex_);
    if (ok_databases_.contains(settings.database)) return true;
  }
  auto report = ardenoacc_udf_fields_ensure(settings);
  if (!report) return std::unexpected(report.error());
  const auto ok = report->find("ok");
  const bool in_order = !(ok != report->end() && ok->is_boolean() && !ok->get<bool>());
  // Only a good outcome is remembered; after a false or an error the next call runs the ensure
  // again. The key is the database string as given, so two spellings of one database are checked
  // separately.
  if (in_order) {
    std::lock_guard lock(mutex_);
    ok_databases_.insert(settings.database);
  }
  return in_order;
}

}  // namespace vontrel::accounting::stock_items
