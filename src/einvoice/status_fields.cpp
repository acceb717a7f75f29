#include "einvoice/status_fields.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "accounting/access/rows.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::einvoice {
namespace {

constexpr std::array<std::string_view, 3> identifier_keys{"irbm_uuid", "irbm_longid", "irbm_internalid"};

std::int64_t integer_reading(const Json& row, const char* key) {
  if (!row.is_object()) return 0;
  const auto found = row.find(key);
  return shared::json_int_parse(found == row.end() ? nullptr : &*found).value_or(0);
}

double number_reading(const Json& fields, std::string_view key) {
  return fields.is_object() ? shared::json_f64(fields, key) : 0.0;
}

std::int64_t whole_number_reading(const Json& fields, std::string_view key) {
  return accounting::f64_to_i64_truncated(number_reading(fields, key));
}

bool literal_true(const Json& options, const char* key) {
  if (!options.is_object()) return false;
  const auto found = options.find(key);
  return found != options.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

Json einvoice_fields_from_json(const Json& row) {
  Json fields = Json::object();
  fields["irbm_status"] = integer_reading(row, "irbm_status");
  for (std::string_view key : identifier_keys) fields[std::string(key)] = shared::json_field_text(row, key);
  fields["submissiontype"] = integer_reading(row, "submissiontype");
  return fields;
}

bool einvoice_fields_present(const Json& fields) {
  if (!fields.is_object()) return false;
  if (number_reading(fields, "irbm_status") > 0) return true;
  for (std::string_view key : identifier_keys) {
    if (!shared::json_field_text(fields, key).empty()) return true;
  }
  return false;
}

bool einvoice_fields_differ(const Json& a, const Json& b) {
  if (whole_number_reading(a, "irbm_status") != whole_number_reading(b, "irbm_status")) return true;
  for (std::string_view key : identifier_keys) {
    if (shared::json_field_text(a, key) != shared::json_field_text(b, key)) return true;
  }
  return whole_number_reading(a, "submissiontype") != whole_number_reading(b, "submissiontype");
}

bool einvoice_target_ahead(const Json& options, const Json& target, const Json& incoming) {
  if (literal_true(options, "queryOnly")) return true;
  if (literal_true(options, "forceUpdate")) return false;
  if (!einvoice_fields_present(target)) return false;
  if (number_reading(target, "irbm_status") > number_reading(incoming, "irbm_status")) return true;
  for (std::string_view key : identifier_keys) {
    if (shared::json_field_text(incoming, key).empty() && !shared::json_field_text(target, key).empty()) return true;
  }
  return false;
}

}  // namespace vontrel::einvoice
