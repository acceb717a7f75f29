#pragma once
// A loyalty member's opening points balance as one SL_PT document whose
// number comes from the customer code and the opening date, so a row
// imported again replaces its points instead of adding to them.
#include <string>
#include <string_view>

#include "accounting/access/connection.hpp"
#include "shared/error.hpp"

namespace vontrel::import_export {

// "OP-" and the first 8 bytes of the SHA-256 of "{code}|{date}" in
// upper-case hexadecimal. `date` must already be written as YYYY-MM-DD, so
// that one day gives one number however the workbook spelled it.
std::string opening_points_document_number(std::string_view code, std::string_view date);

// Runs inside the customer's transaction; changes nothing outside SL_PT and
// its generator. `date` is YYYY-MM-DD.
Result<void> opening_points_import(accounting::Connection& connection, std::string_view code,
                                   std::string_view company_name, std::string_view date, double points);

}  // namespace vontrel::import_export
