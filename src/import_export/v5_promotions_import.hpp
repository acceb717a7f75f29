#pragma once
// Promotions and the touch panel of the previous version: mix-and-match,
// group discounts, buy-one-free-one with buy-one-discount-next, and the
// touch panel's categories with their item buttons. The readers take any
// open connection (the accounting database's POS data import reads the same
// tables) and answer the reply object without "dbPath"; the imports open
// the file, append "dbPath" and close it.
#include <string_view>

#include "accounting/access/connection.hpp"
#include "import_export/v5_settings_import.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

Result<Json> v5_mixnmatch_read(accounting::Connection& connection);
Result<Json> v5_groupdisc_read(accounting::Connection& connection);
Result<Json> v5_buy1free1_read(accounting::Connection& connection);
Result<Json> v5_touch_panel_read(accounting::Connection& connection);

Result<Json> import_mixnmatch_v5(std::string_view path, const V5Login& login);
Result<Json> import_groupdisc_v5(std::string_view path, const V5Login& login);
Result<Json> import_buy1free1_v5(std::string_view path, const V5Login& login);
Result<Json> import_touch_panel_v5(std::string_view path, const V5Login& login);

}  // namespace vontrel::import_export
