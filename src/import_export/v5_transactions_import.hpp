#pragma once
// Held bills, cash sales with the counter closings, and scale item settings
// of the previous version. Unlike the other imports these first check that
// their tables are there with their key columns, before any row is read.
#include <string_view>

#include "import_export/v5_settings_import.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

Result<Json> import_on_hold_v5(std::string_view path, const V5Login& login);
Result<Json> import_cash_sales_v5(std::string_view path, const V5Login& login);
Result<Json> import_scale_items_v5(std::string_view path, const V5Login& login);

}  // namespace vontrel::import_export
