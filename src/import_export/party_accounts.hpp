#pragma once
// A party's place in the ledger: the control account it belongs under, and
// its own GL_ACC account (CODE the party code) created or refreshed there.
// Both run on the connection inside the party's transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "import_export/party_kind.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

struct ControlAccount {
  std::string code;  // as GL_ACC stores it
  std::int64_t key = 0;
};

// The workbook's controlaccount, else the existing party's, else the
// request's default must name a control account of the kind exactly; only
// the registry default falls back to the single control account of the
// kind when it names none.
Result<ControlAccount> party_control_account_resolve(accounting::Connection& connection, const PartyKind& kind,
                                                     const Json& master_fields, const std::optional<Json>& existing,
                                                     std::string_view default_control_account,
                                                     const accounting::JsonRows& registry);

// Inserts the party's account under `control_key`, or moves an existing one
// there with the current company name.
Result<void> party_ledger_account_save(accounting::Connection& connection, const PartyKind& kind, std::string_view code,
                                       std::string_view company_name, std::int64_t control_key);

}  // namespace vontrel::import_export
