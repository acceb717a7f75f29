/*
 * Imports one customer or supplier row: the account, its ledger account, its billing branch and,
 * for a customer on request, its opening points. excel_parties_import first has the JSON body
 * turned into an ExcelPartyRow without touching the database, then connects, adds missing date
 * columns and sees to the branch key generator, and only then applies the row in one transaction.
 * A failure there undoes the row but not an added column. The ExcelPartyRow is passed along and
 * changed on the way: the import fills in defaults for a new account and sets the action that the
 * answer reports.
 */
#include "import_export/excel_parties.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "accounting/access/generators.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "import_export/excel_prices.hpp"
#include "import_export/import_connection.hpp"
#include "import_export/import_lookups.hpp"
#include "import_export/opening_points.hpp"
#include "import_export/party_accounts.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"

namespace vontrel::import_export {

using accounting::ColumnTypeMap;
using accounting::ParamColumn;

namespace {

// The columns masterFields may name, in upper case because excel_import_field_check raises the
// keys before comparing. CODE and LASTMODIFIED are missing from the list, so a row cannot set
// them; party_master_write supplies them itself.
constexpr std::array<std::string_view, 21> party_master_columns = {
    "COMPANYNAME", "COMPANYNAME2", "CONTROLACCOUNT", "CREDITTERM",   "CREDITLIMIT", "COMPANYCATEGORY", "TAX", "BRN",
    "BRN2",        "GSTNO",        "REMARK",         "PRICETAG",     "AREA",        "AGENT",           "TIN", "IDNO",
    "IDTYPE",      "SALESTAXNO",   "SERVICETAXNO",   "CURRENCYCODE", "UDF_DOB"};
// DTLKEY, CODE, BRANCHTYPE and BRANCHNAME are left out, as party_branch_write sets them for a new
// branch.
constexpr std::array<std::string_view, 16> party_branch_columns = {
    "ADDRESS1", "ADDRESS2",  "ADDRESS3", "ADDRESS4", "PHONE1", "PHONE2", "FAX1",    "FAX2",
    "EMAIL",    "ATTENTION", "MOBILE",   "POSTCODE", "CITY",   "STATE",  "COUNTRY", "EXPIREDATE"};

// Applies to either sign, so -9999999 is still taken.
constexpr double opening_points_limit = 9999999;

// A registry amount; 0 for anything that is not a finite amount of zero or
// more.
double party_registry_amount(std::string_view text) {
  text = shared::trim(text);
  double value = 0;
  // from_chars ignores the locale and stops at the first character it cannot use, so the end is
  // compared too: "5000.00" gives 5000, but "5,000" stops at the comma and yields 0. It also reads
  // "inf", which is why the value must be finite.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0)
    return 0;
  return value;
}

// The row's fields are looked up by lower case keys and the defaults are listed by column name, so
// AREA is looked for as area.
bool party_field_absent(const Json& fields, std::string_view column) {
  return !fields.contains(shared::ascii_lower(column));
}

// For a new account only. A field the row brings is kept, even when it is null, because only its
// presence is tested. This has to run before the price tag is resolved and the master row is
// written, so that a default tag goes through the same lookup as a given one.
void party_new_fields_add(ExcelPartyRow& row, const ControlAccount& control, const accounting::JsonRows& registry) {
  Json& fields = row.master_fields;
  const auto& prefix = row.kind->registry_prefix;
  if (!fields.contains("controlaccount")) fields["controlaccount"] = control.code;
  if (!fields.contains("creditterm"))
    fields["creditterm"] = accounting::sy_registry_value_get(registry, prefix, "CreditTerm");
  if (!fields.contains("creditlimit"))
    fields["creditlimit"] = party_registry_amount(accounting::sy_registry_value_get(registry, prefix, "CreditLimit"));
  if (row.kind->customer && !fields.contains("pricetag") && !row.default_price_tag.empty())
    fields["pricetag"] = row.default_price_tag;
}

Result<void> party_master_write(accounting::Connection& connection, ExcelPartyRow& row, const ColumnTypeMap& columns,
                                bool exists) {
  auto params = excel_import_field_check(columns, row.master_fields, party_master_columns);
  if (!params) return std::unexpected(params.error());
  accounting::column_param_push(columns, *params, "LASTMODIFIED", row.now_seconds);
  Result<std::uint64_t> written;
  if (exists) {
    // Matched by the same condition that found the account. CODE is not among the parameters, so
    // the stored spelling stays, and columns the row does not name keep their values.
    written = accounting::ardenoacc_update_row(connection, row.kind->master_table, *params, import_code_match(row.code),
                                               {});
  } else {
    // Used for a new account only, and each entry only where the row has no such field: a row with
    // agent set keeps its own value, one without gets "----".
    const std::pair<std::string_view, Json> defaults[] = {
        {"CODE", row.code},
        {"COMPANYCATEGORY", "----"},
        {"AREA", "----"},
        {"AGENT", "----"},
        {"STATEMENTTYPE", "O"},
        {"CURRENCYCODE", "----"},
        {"OUTSTANDING", 0},
        {"OVERDUELIMIT", 0},
        {"ALLOWEXCEEDCREDITLIMIT", true},
        {"ADDPDCTOCRLIMIT", true},
        {"AGINGON", "I"},
        {"STATUS", "A"},
    };
    for (const auto& [column, value] : defaults)
      if (party_field_absent(row.master_fields, column)) accounting::column_param_push(columns, *params, column, value);
    std::vector<accounting::LiteralColumn> trailing;
    // CURRENT_TIMESTAMP is an expression for the server to evaluate and cannot be bound as a
    // value, so it goes in as a literal, and only if the table has the column.
    if (columns.contains("CREATIONDATE")) trailing.push_back({"CREATIONDATE", "CURRENT_TIMESTAMP"});
    written = accounting::ardenoacc_insert_row(connection, row.kind->master_table, {}, *params, trailing);
  }
  if (!written) return std::unexpected(written.error());
  return {};
}

Result<void> party_branch_write(accounting::Connection& connection, const ExcelPartyRow& row,
                                const ColumnTypeMap& columns) {
  const std::string_view table = row.kind->branch_table;
  auto branches = accounting::ardenoacc_query_rows(
      connection, fmt::format("SELECT DTLKEY FROM {} WHERE {} AND BRANCHTYPE='B'", table, import_code_match(row.code)));
  if (!branches) return std::unexpected(branches.error());
  // With two billing branches there is no telling which one the row means, so it is refused. With
  // one, the update goes by its DTLKEY and leaves branches of other types alone.
  if (branches->size() >= 2) return fail("Multiple billing branches exist for this Code");
  auto params = excel_import_field_check(columns, row.branch_fields, party_branch_columns);
  if (!params) return std::unexpected(params.error());
  Result<std::uint64_t> written;
  if (branches->size() == 1) {
    auto dtlkey = branches->front().find("DTLKEY");
    auto key = shared::json_int_parse(dtlkey == branches->front().end() ? nullptr : &*dtlkey);
    if (!key) return fail("Invalid Billing Branch key");
    written = accounting::ardenoacc_update_row(connection, table, *params, "DTLKEY=?", {*key});
  } else {
    // Added after the field check, which would refuse these names as unsupported. BRANCHTYPE B is
    // what the query above looks for, so the next import of this code finds the branch and updates
    // it.
    accounting::column_param_push(columns, *params, "CODE", row.code);
    accounting::column_param_push(columns, *params, "BRANCHTYPE", "B");
    accounting::column_param_push(columns, *params, "BRANCHNAME", "BILLING");
    // The table name is one of the program's own, never outside input.
    written = accounting::ardenoacc_insert_row(connection, table, {{"DTLKEY", fmt::format("NEXT VALUE FOR {}", table)}},
                                               *params, {});
  }
  if (!written) return std::unexpected(written.error());
  return {};
}

// A date column that a customer row may add to an older database.
Result<void> party_date_column_ensure(accounting::Connection& connection, std::string_view table,
                                      std::string_view column) {
  // Does nothing when the column is there. Must run before the row's transaction: Firebird lets a
  // new column be used only once the change is committed, and excel_party_import reads the column
  // list afterwards. Both names go into the SQL unquoted, so callers must pass fixed names, as
  // excel_parties_import does.
  auto columns = accounting::fb_table_columns(connection, table);
  if (!columns) return std::unexpected(columns.error());
  if (columns->contains(std::string(column))) return {};
  return accounting::ardenoacc_execute(connection, fmt::format("ALTER TABLE {} ADD {} DATE", table, column));
}

}  // namespace

Result<ExcelPartyRow> excel_party_row_check(const Json& body) {
  ExcelPartyRow row;
  const std::string type = shared::json_field_text(body, "type");
  // An empty type, like Customer, leaves kind at its default.
  if (shared::eq_ignore_ascii_case(type, "Supplier")) {
    row.kind = &supplier_party;
  } else if (!type.empty() && !shared::eq_ignore_ascii_case(type, "Customer")) {
    return fail("Type must be Customer or Supplier");
  }

  row.code = shared::ascii_upper(shared::json_field_text(body, "code"));
  row.master_fields = json_object_member(body, "masterFields");
  row.branch_fields = json_object_member(body, "branchFields");
  auto company = row.master_fields.find("companyname");
  if (company != row.master_fields.end() && company->is_string())
    row.company_name = std::string(shared::trim(company->get<std::string>()));
  // A company name that is not a text counts as missing. The code's limit of 20 is in bytes, after
  // trimming is left to the reader of the field.
  if (row.company_name.empty() || row.code.empty() || row.code.size() > 20)
    return fail("Code and Company Name are required");

  row.import_opening_point = shared::json_bool_or(body, "importOpeningPoint", false);
  if (row.import_opening_point) {
    // One day is one document: its number is built from this spelling.
    auto date = price_rule_date_parse(shared::json_field_text(body, "openingDate"));
    if (!row.kind->customer || !shared::json_bool_or(body, "memberEnabled", false) || !date)
      return fail("Opening Points require Customer mode, Member Module and a valid Opening Date");
    row.opening_date = std::move(*date);
  }

  if (body.is_object()) {
    auto points = body.find("openPoint");
    if (points != body.end() && !points->is_null()) {
      // Whole numbers only: for 12.5 trunc gives 12 and the row is refused, while -50 passes. A
      // missing or null openPoint leaves open_point empty, and then no points are imported even if
      // importOpeningPoint is set. The value is checked whether or not that flag is set.
      const auto value = json_number_f64(&*points);
      if (!value || !std::isfinite(*value) || std::trunc(*value) != *value || std::fabs(*value) > opening_points_limit)
        return fail("Invalid Opening Points");
      row.open_point = *value;
    }
  }

  auto limit = row.master_fields.find("creditlimit");
  if (limit != row.master_fields.end()) {
    const auto value = json_number_f64(&*limit);
    if (!value || !std::isfinite(*value) || *value < 0) return fail("Credit Limit must be zero or greater");
  }
  auto birth = row.master_fields.find("udf_dob");
  if (birth != row.master_fields.end() && birth->is_string() && !price_rule_date_parse(birth->get<std::string>()))
    return fail("Invalid udf_dob");
  auto expiry = row.branch_fields.find("expiredate");
  // For a supplier any expiry text is refused, even a valid date. Values that are not texts, such
  // as null, go on to the field check.
  if (expiry != row.branch_fields.end() && expiry->is_string() &&
      (!row.kind->customer || !price_rule_date_parse(expiry->get<std::string>())))
    return fail("Invalid customer Expiry Date");

  row.default_control_account = shared::json_field_text(body, "defaultControlAccount");
  row.default_price_tag = shared::json_field_text(body, "defaultPriceTag");
  return row;
}

Result<std::vector<ParamColumn>> excel_import_field_check(const ColumnTypeMap& columns, const Json& fields,
                                                          std::span<const std::string_view> allowed) {
  std::vector<ParamColumn> params;
  for (const auto& [key, value] : fields.items()) {
    // The name must be in the allowed list and then exist in this database, with a message for
    // each failure. What reaches the SQL is thus a listed name, while the messages quote the key
    // as sent.
    const std::string name = shared::ascii_upper(key);
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
      return fail(fmt::format("Unsupported import field: {}", key));
    auto column = columns.find(name);
    if (column == columns.end()) return fail(fmt::format("Ardeno Account does not support {}", key));
    // A blob without a text value becomes an empty text, where other columns get an empty
    // SqlParam.
    if (column->second.field_type == accounting::field_type::blob) {
      params.push_back({name, shared::json_value_text_opt(value).value_or(std::string())});
      continue;
    }
    params.push_back({name, accounting::column_param_value(columns, name, value).value_or(accounting::SqlParam())});
  }
  return params;
}

Result<void> excel_party_import(accounting::Connection& connection, ExcelPartyRow& row) {
  const PartyKind& kind = *row.kind;
  auto master_columns = accounting::fb_table_columns(connection, kind.master_table);
  if (!master_columns) return std::unexpected(master_columns.error());
  auto branch_columns = accounting::fb_table_columns(connection, kind.branch_table);
  if (!branch_columns) return std::unexpected(branch_columns.error());

  auto found = accounting::ardenoacc_query_rows(
      connection,
      fmt::format("SELECT CODE,CONTROLACCOUNT FROM {} WHERE {}", kind.master_table, import_code_match(row.code)));
  if (!found) return std::unexpected(found.error());
  if (found->size() >= 2) return fail("Multiple accounts have this Code");
  const std::optional<Json> existing = found->empty() ? std::nullopt : std::optional<Json>(found->front());

  auto registry = accounting::ardenoacc_query_rows(
      connection, fmt::format("SELECT RNAME,RVALUE FROM SY_REGISTRY WHERE RNAME STARTING WITH {}",
                              accounting::sql_quote(kind.registry_prefix)));
  if (!registry) return std::unexpected(registry.error());

  auto control = party_control_account_resolve(connection, kind, row.master_fields, existing,
                                               row.default_control_account, *registry);
  if (!control) return std::unexpected(control.error());
  // Runs for existing accounts too, so the ledger account is saved with the company name of the
  // row.
  if (auto saved = party_ledger_account_save(connection, kind, row.code, row.company_name, control->key); !saved)
    return saved;

  if (!existing) {
    row.action = "added";
    party_new_fields_add(row, *control, *registry);
  }
  auto tag = row.master_fields.find("pricetag");
  if (tag != row.master_fields.end() && tag->is_string() && !tag->get<std::string>().empty())
    if (auto resolved = master_code_resolve(connection, "ST_PRICETAG", tag->get<std::string>()); !resolved)
      return resolved;

  if (auto written = party_master_write(connection, row, *master_columns, existing.has_value()); !written)
    return written;
  if (auto written = party_branch_write(connection, row, *branch_columns); !written) return written;
  // Tests whether points were given, not their value, so 0 is passed on as well.
  if (row.import_opening_point && row.open_point)
    return opening_points_import(connection, row.code, row.company_name, row.opening_date, *row.open_point);
  return {};
}

Result<Json> excel_parties_import(const accounting::AccountingDbSettings& settings, const Json& body,
                                  std::int64_t now_seconds) {
  auto row = excel_party_row_check(body);
  if (!row) return std::unexpected(row.error());
  row->now_seconds = now_seconds;

  auto connection = import_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  if (row->kind->customer && row->master_fields.contains("udf_dob"))
    if (auto added = party_date_column_ensure(*connection, "AR_CUSTOMER", "UDF_DOB"); !added)
      return std::unexpected(added.error());
  if (row->kind->customer && row->branch_fields.contains("expiredate"))
    if (auto added = party_date_column_ensure(*connection, "AR_CUSTOMERBRANCH", "EXPIREDATE"); !added)
      return std::unexpected(added.error());
  if (auto ready = accounting::ardenoacc_generator_exists(*connection, row->kind->branch_table, "DTLKEY"); !ready)
    return std::unexpected(ready.error());
  // The row is captured by reference, because the action set inside the transaction is read for
  // the answer below.
  if (auto imported = import_in_transaction(*connection, [&] { return excel_party_import(*connection, *row); });
      !imported)
    return std::unexpected(imported.error());
  return Json{{"action", row->action}, {"type", row->kind->name}};
}

}  // namespace vontrel::import_export
