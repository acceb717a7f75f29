/*
 * Answers whether a supplier code exists and which company name goes with it. The body is checked
 * first, then the headers become connection settings, and then the lookup runs against one table
 * or, where that one is absent, the other. Both lookups use the same SQL shape and feed the same
 * reply building, so the caller cannot tell which table answered. A failed step ends the request
 * at once with its own error reply.
 */
#include "accounting/master_data/supplier_validation.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "accounting/access/fallback.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/master_data/optional_table_select.hpp"
#include "http_api/extract.hpp"
#include "shared/connection_text.hpp"
#include "shared/json_fields.hpp"

namespace vontrel::accounting::master_data {
namespace {

// sql_quote turns the code into a literal, while `table` goes into the statement as it stands and
// so must be a fixed name. UPPER on both sides lets 400-s0001 match 400-S0001.
std::string supplier_sql(std::string_view table, std::string_view code) {
  return fmt::format(
      "SELECT FIRST 1 CAST(CODE AS VARCHAR(160)) AS code, CAST(COMPANYNAME AS VARCHAR(400)) AS companyname FROM {} "
      "WHERE UPPER(CODE)=UPPER({})",
      table, sql_quote(code));
}

http_api::Response supplier_error(std::uint16_t status, std::string_view message) {
  Json body = Json::object();
  body["status"] = "error";
  body["found"] = false;
  body["error_message"] = std::string(message);
  return http_api::json_response(status, body);
}

// The first of `keys` that holds a text.
std::string row_text(const Json& row, std::initializer_list<const char*> keys, std::string fallback) {
  for (const char* key : keys) {
    auto member = row.find(key);
    // The first key present decides: a null or a number under it gives the fallback, and the later
    // keys are not tried.
    if (member != row.end()) return member->is_string() ? member->get<std::string>() : fallback;
  }
  return fallback;
}

}  // namespace

http_api::Response validate_supplier_route(const http_api::Request& request, const AccountingLoginDefaults& login) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  const std::string code = shared::json_text_field(*body, "code");
  if (code.empty()) return supplier_error(400, "Missing supplier code");
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return supplier_error(settings.error().status, settings.error().message);

  // AR_SUPPLIER is asked only where the catalogue lacks AP_SUPPLIER: a
  // failing AP_SUPPLIER read is answered as the failure it is.
  Json rows;
  auto payables = select_if_present(*settings, "validate_supplier", supplier_sql("AP_SUPPLIER", code), "AP_SUPPLIER",
                                    {"CODE", "COMPANYNAME"});
  if (!payables) return supplier_error(500, shared::semicolon_list_join(payables.error().message));
  // An engaged but empty row list is still an answer: a code missing from an existing AP_SUPPLIER
  // is reported as not found, without asking AR_SUPPLIER.
  if (payables->rows) {
    rows = std::move(*payables->rows);
  } else {
    auto receivables = ardenoacc_select_with_fallback(*settings, "validate_supplier",
                                                      supplier_sql("AR_SUPPLIER", code));
    if (!receivables) return supplier_error(500, shared::semicolon_list_join(receivables.error().message));
    rows = std::move(*receivables);
  }

  Json answer = Json::object();
  answer["status"] = "OK";
  if (rows.is_array() && !rows.empty()) {
    const Json& row = rows.front();
    answer["found"] = true;
    // The reply carries the code as the table spells it, so a request for o'neil answers O'NEIL.
    answer["code"] = row_text(row, {"code", "CODE"}, code);
    answer["companyname"] = row_text(row, {"companyname", "COMPANYNAME"}, "");
  } else {
    // An unknown code still has status OK and HTTP 200, so callers must look at "found".
    answer["found"] = false;
    answer["code"] = code;
    answer["error_message"] = "Supplier code not found";
  }
  return http_api::json_response(200, answer);
}

}  // namespace vontrel::accounting::master_data
