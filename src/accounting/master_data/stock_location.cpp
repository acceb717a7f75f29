/*
 * Turns a JSON request into one new ST_LOCATION row and answers with the values that were stored.
 * The route reads the body, then the connection settings from the headers, and passes both on; the
 * fields are validated before connecting, so a refused code or name opens no connection. The
 * insert relies on that validation for a trimmed, upper-cased code. Failures travel up as text and
 * become a 500 in the route, while unusable settings keep their own status.
 */
#include "accounting/master_data/stock_location.hpp"

#include <fmt/format.h>

#include <vector>

#include "accounting/access/schema_checks.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "http_api/extract.hpp"
#include "shared/case_mapping.hpp"
#include "shared/json_readers.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::master_data {
namespace {

constexpr std::string_view location_code_message = "Location Code must be 1 to 10 characters and cannot be ----";
constexpr std::string_view location_name_message = "Location Name must be 1 to 80 characters";

}  // namespace

Result<LocationFields> location_fields_validate(std::string_view code, std::string_view name) {
  LocationFields fields{shared::to_upper(shared::trim(code)), std::string(shared::trim(name))};
  // The length is taken after upper-casing, which can lengthen a code: "abcdefghiß" has ten
  // letters but becomes ABCDEFGHISS with eleven, and is refused.
  const std::size_t code_length = shared::utf8_count(fields.code);
  if (code_length == 0 || code_length > 10 || fields.code == "----" || shared::utf8_has_control(fields.code)) {
    return fail(std::string(location_code_message));
  }
  const std::size_t name_length = shared::utf8_count(fields.name);
  if (name_length == 0 || name_length > 80 || fields.name.find('\0') != std::string::npos) {
    return fail(std::string(location_name_message));
  }
  return fields;
}

Result<void> stock_location_insert(Connection& connection, const LocationFields& fields) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return fail(transaction.error().message);
  // Only the stored side is normalised in the query, so fields.code must already be trimmed and
  // upper-cased or a duplicate would slip past.
  auto taken = ardenoacc_query(
      connection, fmt::format("SELECT COUNT(*) FROM ST_LOCATION WHERE UPPER(TRIM(CODE))={}", sql_quote(fields.code)));
  if (!taken) return fail(taken.error().message);
  if (*taken > 0) return fail("Location Code already exists");
  // Runs before the INSERT so that a value too long for this table's columns is reported as such
  // and not as a failed insert.
  auto fits = ardenoacc_customer_schema_check(connection, "ST_LOCATION", std::pair{"CODE", fields.code},
                                              std::pair{"DESCRIPTION", fields.name});
  if (!fits) return fits;
  const std::vector<SqlParam> params = {fields.code, fields.name};
  auto inserted = connection.execute("INSERT INTO ST_LOCATION (CODE, DESCRIPTION, ISACTIVE) VALUES (?, ?, true)",
                                     params);
  if (!inserted) return fail(fmt::format("Could not create Location: {}", inserted.error().message));
  // Every earlier return leaves without this commit, so the transaction ends with nothing written.
  return transaction->commit();
}

Result<Json> stock_location_create(const AccountingDbSettings& settings, const Json& body) {
  auto fields = location_fields_validate(shared::json_field_text(body, "code"),
                                         shared::json_field_text(body, "description"));
  if (!fields) return fail(fields.error().message);
  auto connection = ardenoacc_connect(settings);
  if (!connection) return fail(connection.error().message);
  if (auto inserted = stock_location_insert(*connection, *fields); !inserted) return fail(inserted.error().message);
  Json answer = Json::object();
  answer["status"] = "OK";
  answer["code"] = fields->code;
  answer["description"] = fields->name;
  return answer;
}

http_api::Response create_location_route(const http_api::Request& request, const AccountingLoginDefaults& login) {
  auto body = http_api::json_value_body(request);
  // A body that cannot be read is answered first, before the headers are looked at.
  if (!body) return std::move(body.error());
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return http_api::error_envelope(settings.error().status, settings.error().message);
  auto created = stock_location_create(*settings, *body);
  if (!created) {
    return http_api::error_envelope(500,
                                    fmt::format("/create_location direct handler failed: {}", created.error().message));
  }
  return http_api::json_response(200, *created);
}

}  // namespace vontrel::accounting::master_data
