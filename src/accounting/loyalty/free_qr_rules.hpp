#pragma once
// Free QR voucher rules in SUMFREEVOUCHER: which bills earn a voucher (date
// period, least bill amount, price tag) and what the voucher is worth and
// how long it lives. The table is created when missing and completed with
// MINAMOUNT when an earlier layout lacks it. Routes /free_qr_rules,
// /save_free_qr_rule and /delete_free_qr_rule.
#include <cstdint>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::loyalty {

Result<void> sumfreevoucher_table_ensure(Connection& connection);

// {"status":0,"rows":[...]}: by AMOUNT, then ID, both from the largest.
Result<Json> free_qr_rules_list(const AccountingDbSettings& settings);

// Checks the rule ("Invalid Free QR Voucher rule", then "Invalid rule ID"
// for a negative id) before anything is opened.
Result<Json> free_qr_rule_save_request(const AccountingDbSettings& settings, const Json& body);
// {"status":0,"id":n}. Id 0 writes a new rule under the largest number
// plus 1; another id must still exist.
Result<Json> free_qr_rule_save(const AccountingDbSettings& settings, const Json& body, std::int64_t id);

Result<Json> free_qr_rule_delete_request(const AccountingDbSettings& settings, const Json& body);
// {"status":0,"deleted":n}; a number that matches no rule deletes 0.
Result<Json> free_qr_rule_delete(const AccountingDbSettings& settings, std::int64_t id);

}  // namespace vontrel::accounting::loyalty
