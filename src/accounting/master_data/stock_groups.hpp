#pragma once
// Stock groups (ST_GROUP): their description, costing method and the seven
// ledger accounts that posting uses for the group's items. An edit tests
// every account against GL_ACC before it writes, and reads the row back in
// the same transaction to prove the change.
#include <string>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::master_data {

struct StockGroupEdit {
  std::string code;  // trimmed; never empty nor "----"
  Json changes;      // editable key -> trimmed text, or the costing method 0..2 as a number; in request order
};

// Checks {"code": ..., "changes": {...}} without touching a database.
Result<StockGroupEdit> stock_group_field_edit(const Json& request);

// One transaction on an open connection: account tests, UPDATE with
// LASTMODIFIED where the table has it, read-back.
Result<void> stock_group_update(Connection& connection, const std::string& code, const Json& changes);

// {"status":"OK"}, or the failure text; an invalid request opens no connection.
Result<Json> stock_group_save_apply(const AccountingDbSettings& settings, const Json& request);

// The active groups (all where the table has no ISACTIVE) ordered by
// description, with the columns the connected table has.
Result<Json> stock_group_list(const AccountingDbSettings& settings);

}  // namespace vontrel::accounting::master_data
