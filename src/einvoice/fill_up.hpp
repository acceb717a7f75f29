#pragma once
// Bulk fill-up of e-invoice data that existing accounting rows lack: one
// named action, a fixed list of UPDATE statements, the rows they changed
// counted. An action runs in one transaction: a failing statement leaves
// nothing of it behind. Blocking.
#include <cstdint>
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::einvoice {

// {"ok": true, "action", "total"}, or the failure message. The alternate
// connection strings are tried while connecting fails; each attempt's text
// masked, joined with " | ".
Result<Json> einvoice_fill_up(const accounting::AccountingDbSettings& settings, const Json& body);

// Empty UUID, long id and internal id texts of SL_CS and SL_CN back to NULL,
// their changed rows added to `total`; stops at the first failure.
Result<void> einvoice_ids_clear(accounting::Connection& connection, std::string_view uuid_column, std::uint64_t& total);

// The exemption reason written on service-tax-exempt cash sale lines.
inline constexpr std::string_view service_tax_exemption_reason =
    "Service Tax Exempted between same service providers in Group G (excluding item J & K) or in Group I (item 8 "
    "only) or in Group J. Refer to Service Tax (Person exempted from Payment of Tax) Order 2018";

}  // namespace vontrel::einvoice
