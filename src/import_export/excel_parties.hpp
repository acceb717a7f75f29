#pragma once
// One row of a customer or supplier workbook into the accounting database:
// the party's ledger account, master row and billing branch, and for a
// loyalty member its opening points, all in one transaction. The answer
// says whether the party was added or updated.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/row_writers.hpp"
#include "import_export/party_kind.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

// A row that passed the checks that need no database.
struct ExcelPartyRow {
  const PartyKind* kind = &customer_party;
  std::string code;          // trimmed, ASCII upper case
  std::string company_name;  // trimmed
  Json master_fields;        // an object; a new party's defaults are added
  Json branch_fields;        // an object
  std::string default_control_account;
  std::string default_price_tag;
  bool import_opening_point = false;
  std::string opening_date;  // YYYY-MM-DD when opening points are asked for
  std::optional<double> open_point;
  std::string action = "updated";
  std::int64_t now_seconds = 0;  // LASTMODIFIED of the written master row
};

// The request checks, in order; the first failing one is the answer.
Result<ExcelPartyRow> excel_party_row_check(const Json& body);

// Checks, connects (with the alternates), adds the optional customer
// columns and the branch generator outside the row's transaction, then
// imports. The answer is {"action", "type"}.
Result<Json> excel_parties_import(const accounting::AccountingDbSettings& settings, const Json& body,
                                  std::int64_t now_seconds);

// All the writes of one party, on a connection inside its transaction.
Result<void> excel_party_import(accounting::Connection& connection, ExcelPartyRow& row);

// The fields object as statement columns: each key, upper-cased, must be in
// `allowed` and in the table, and its value is typed by the column.
Result<std::vector<accounting::ParamColumn>> excel_import_field_check(const accounting::ColumnTypeMap& columns,
                                                                      const Json& fields,
                                                                      std::span<const std::string_view> allowed);

}  // namespace vontrel::import_export
