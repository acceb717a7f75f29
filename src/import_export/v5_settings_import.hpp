#pragma once
// The previous version's configuration for the front end: its settings
// table (with the company logo, or with the member price tags), document
// numbering, payment types and users. Each opens the file, reads, closes it
// and answers the reply object; nothing is written anywhere.
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

using V5Login = accounting::AccountingLoginDefaults;

// status, dbPath, sourceTable, count, rows and, with `member_price_tags`,
// memberPriceTags.
Result<Json> v5_settings_read(std::string_view path, const V5Login& login, bool member_price_tags);

// The settings with the company logo appended as one more row.
Result<Json> import_settings_v5(std::string_view path, const V5Login& login);
Result<Json> import_einvoice_settings_v5(std::string_view path, const V5Login& login);
Result<Json> import_member_settings_v5(std::string_view path, const V5Login& login);
Result<Json> import_numbering_v5(std::string_view path, const V5Login& login);
Result<Json> import_payment_types_v5(std::string_view path, const V5Login& login);
// Every user row, texts exactly as stored and column names in their case.
Result<Json> import_users_v5(std::string_view path, const V5Login& login);

}  // namespace vontrel::import_export
