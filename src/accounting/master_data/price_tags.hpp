#pragma once
// Price tags (ST_PRICETAG: a code and its name) from the front end: the
// list (POST /st_pricetag), the create (POST /create_pricetag) and the
// rename (POST /save_pricetag). Each reads the accounting database with the
// connection of the request's headers, or the cloud API when the body's
// "ardenoapi" holds "enabled": true. A database write runs in one
// transaction that reads the row back before it commits.
#include <optional>
#include <string>
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "http_api/http_types.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::master_data {

// Whether the row read back (CODE, DESCRIPTION) holds exactly the expected
// texts once trailing white space is removed from the row's; leading white
// space and letter case count.
bool code_pair_matches(const std::optional<Row>& row, std::string_view code, std::string_view description);

// A new name for the price tag whose code is exactly `code`.
Result<void> price_tag_update(Connection& connection, const std::string& code, const std::string& description);
// A new price tag; its code (upper case) must not exist in any letter case.
Result<void> price_tag_insert(Connection& connection, const std::string& code, const std::string& description);

// The database back end of a save (create false) or create: the request is
// checked again, written and verified. {"status":"OK","code","description"}.
Result<Json> price_tag_firebird_task(const AccountingDbSettings& settings, const Json& request, bool create);

// The operation of /save_pricetag and /create_pricetag; every failure is an
// answer: 400 for the request and the cloud path, 500 (masked) for the
// database path.
http_api::Response price_tag_save_handle(const http_api::HeaderList& headers, const Json& body, bool create,
                                         const AccountingLoginDefaults& login, const cloud_api::ArdenoApi& api);

// POST /st_pricetag: the price tags ordered by code.
http_api::Response st_pricetag_route(const http_api::Request& request, const AccountingLoginDefaults& login,
                                     const cloud_api::ArdenoApi& api);

}  // namespace vontrel::accounting::master_data
