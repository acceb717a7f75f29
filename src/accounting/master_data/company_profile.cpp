/*
 * Reads the company profile from SY_PROFILE, whose column names differ between databases, and
 * returns it under fixed keys. One table of fields drives both ends: it builds the select from the
 * columns that exist and later guides the copying of the aliased values into the answer. A load
 * lists the columns, reads the profile and the version, then prepares the posting schema, all on
 * one connection. The route supplies the settings and the control account, and the fallback runner
 * makes each attempt a complete load.
 */
#include "accounting/master_data/company_profile.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "accounting/access/fallback.hpp"
#include "accounting/access/posting_readiness.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/master_data/route_runner.hpp"
#include "http_api/extract.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::master_data {
namespace {

// One item of the select. The alias is the name the value is read back under, whichever candidate
// column supplied it.
struct ProfileField {
  const char* alias;
  std::array<const char*, 9> candidates;  // first present wins; unused slots null
  unsigned width;
  const char* answer_key;  // null: read only for the tax number
};

// The order here is the order of the select items and of the answer's keys. The array size must
// match the entries, as an unfilled slot would have a null alias. IDNO uses all nine candidate
// slots, so a tenth name needs a larger array.
constexpr std::array<ProfileField, 15> profile_fields = {{
    {"COMPANYNAME", {"COMPANYNAME"}, 400, "companyname"},
    {"REMARK", {"REMARK"}, 2000, "remark"},
    {"ADDRESS1", {"ADDRESS1", "ADDR1"}, 400, "address1"},
    {"ADDRESS2", {"ADDRESS2", "ADDR2"}, 400, "address2"},
    {"ADDRESS3", {"ADDRESS3", "ADDR3"}, 400, "address3"},
    {"ADDRESS4", {"ADDRESS4", "ADDR4"}, 400, "address4"},
    {"ADDRESS5", {"ADDRESS5", "ADDR5"}, 400, "address5"},
    {"POSTCODE", {"POSTCODE", "ZIPCODE", "ZIP"}, 80, "postcode"},
    {"CITY", {"CITY"}, 200, "city"},
    {"STATE", {"STATE"}, 200, "state"},
    {"COUNTRY", {"COUNTRY"}, 80, "country"},
    {"IDNO",
     {"BRN2", "IDNO", "ID_NO", "BRN", "REGNO", "REGISTERNO", "REGISTRATIONNO", "COMPANYREGNO", "ROCNO"},
     200,
     "idno"},
    {"SSTNO", {"SSTNO", "SST_NO", "SST", "GSTNO"}, 200, nullptr},
    {"SALESTAXNO", {"SALESTAXNO"}, 200, nullptr},
    {"SERVICETAXNO", {"SERVICETAXNO"}, 200, nullptr},
}};

// A profile text as stored; null or missing reads as empty.
std::string stored_text(const Json& profile, const char* alias) {
  auto member = profile.find(alias);
  return member != profile.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// The tax number: both registrations joined, else the one present, else
// the older SST number.
std::string tax_number(const Json& profile) {
  const std::string sales = stored_text(profile, "SALESTAXNO");
  const std::string service = stored_text(profile, "SERVICETAXNO");
  if (!sales.empty() && !service.empty()) return fmt::format("{};{}", sales, service);
  if (!sales.empty()) return sales;
  if (!service.empty()) return service;
  return stored_text(profile, "SSTNO");
}

// The trims remove the blanks that pad Firebird's system names, and upper case lets the names
// match the candidates, since the set compares exactly.
Result<std::set<std::string>> profile_columns(Connection& connection) {
  auto rows = ardenoacc_query_rows(connection, "SELECT CAST(TRIM(RDB$FIELD_NAME) AS VARCHAR(80)) AS FIELD_NAME FROM "
                                               "RDB$RELATION_FIELDS WHERE TRIM(RDB$RELATION_NAME)='SY_PROFILE'");
  if (!rows) return std::unexpected(rows.error());
  std::set<std::string> columns;
  for (const Json& row : *rows) columns.insert(shared::ascii_upper(shared::json_text(row, "FIELD_NAME")));
  return columns;
}

}  // namespace

std::string company_profile_select(const std::set<std::string>& columns) {
  std::string items;
  for (const ProfileField& field : profile_fields) {
    if (!items.empty()) items += ", ";
    const char* chosen = nullptr;
    for (const char* candidate : field.candidates) {
      // The null test comes first because the lookup builds a std::string, which must not be given
      // a null pointer.
      if (candidate != nullptr && columns.contains(candidate)) {
        chosen = candidate;
        break;
      }
    }
    // A field with no column still yields its alias with an empty text, so the result has the same
    // fifteen columns on every layout. With ADDR1 but no ADDRESS1, the item is CAST(ADDR1 AS
    // VARCHAR(400)) AS ADDRESS1.
    items += chosen != nullptr ? fmt::format("CAST({} AS VARCHAR({})) AS {}", chosen, field.width, field.alias)
                               : fmt::format("CAST('' AS VARCHAR(1)) AS {}", field.alias);
  }
  return fmt::format("SELECT {} FROM SY_PROFILE", items);
}

Result<Json> company_profile_get(const AccountingDbSettings& settings, std::string_view control_account) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  auto columns = profile_columns(*connection);
  if (!columns) return std::unexpected(columns.error());
  auto profile_rows = ardenoacc_query_rows(*connection, company_profile_select(*columns));
  if (!profile_rows) return std::unexpected(profile_rows.error());
  // No profile row becomes an empty object, from which every field reads as empty text instead of
  // failing.
  const Json profile = profile_rows->empty() ? Json::object() : profile_rows->front();

  auto version_rows = ardenoacc_query_rows(
      *connection, "SELECT CAST(RValue AS VARCHAR(80)) AS DB_VERSION FROM SY_REGISTRY WHERE RName='db.version'");
  if (!version_rows) return std::unexpected(version_rows.error());
  std::string version;
  // A missing or null version stays empty and does not stop the load.
  if (!version_rows->empty()) {
    const Json& value = version_rows->front()["DB_VERSION"];
    if (value.is_string()) version = value.get<std::string>();
  }

  // Reached only when every read has succeeded, so an attempt that fails to read does not start on
  // the schema.
  Json maintenance = ardenoacc_posting_schema_prepare(*connection, version, control_account);

  Json answer = Json::object();
  answer["status"] = "OK";
  for (const ProfileField& field : profile_fields) {
    // The three tax columns have no key of their own and reach the answer through tax_number.
    if (field.answer_key == nullptr) continue;
    answer[field.answer_key] = stored_text(profile, field.alias);
  }
  answer["sstno"] = tax_number(profile);
  answer["dbversion"] = version;
  answer["maintenance"] = std::move(maintenance);
  return answer;
}

Result<Json> sy_profile_get_with_fallback(const AccountingDbSettings& settings, std::string_view control_account) {
  return ardenoacc_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return company_profile_get(attempt, control_account); });
}

http_api::Response get_sy_profile_route(const http_api::Request& request, const AccountingLoginDefaults& login) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return settings_refusal(settings.error());
  const std::string control_account = shared::json_field_text(*body, "arControlAccount");
  auto profile = sy_profile_get_with_fallback(*settings, control_account);
  if (!profile) {
    // The database named is the one from the request's settings, even when an attempt used
    // another.
    return http_api::error_envelope(500, fmt::format("{} [{}]", profile.error().message, settings->database));
  }
  return http_api::json_response(200, *profile);
}

}  // namespace vontrel::accounting::master_data
