#include "accounting/customers/cloud_customer_record.hpp"

#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/reply_envelope.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::customers {
namespace {

using Keys = std::initializer_list<std::string_view>;

constexpr std::string_view modified_keys[] = {"lastmodified",        "last_modified", "lastmodifiedepoch",
                                              "last_modified_epoch", "updatedepoch",  "updated_epoch"};

// The member of the first alias found, exactly and then ignoring ASCII case.
const Json* member_any(const Json& object, Keys aliases) {
  if (!object.is_object()) return nullptr;
  for (std::string_view alias : aliases) {
    if (auto exact = object.find(alias); exact != object.end()) return &*exact;
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (shared::eq_ignore_ascii_case(it.key(), alias)) return &*it;
    }
  }
  return nullptr;
}

Json billing_branch(const Json& record) {
  const Json* branches = member_any(
      record, {"branches", "branch", "customerbranch", "customer_branch", "ar_customerbranch", "arcustomerbranch"});
  if (!branches) return record;
  const std::vector<Json> rows = shared::json_find_rows(*branches);
  if (rows.empty()) return record;
  for (const Json& row : rows) {
    if (shared::eq_ignore_ascii_case(shared::json_text_any(row, {"branchtype", "branch_type"}), "B")) return row;
  }
  return rows.front();
}

}  // namespace

Json customer_record_normalise(const Json& record) {
  const Json branch = billing_branch(record);
  auto text = [&](Keys keys) { return shared::json_text_any(record, keys); };
  auto branch_text = [&](Keys keys) {
    std::string value = shared::json_text_any(branch, keys);
    return value.empty() ? shared::json_text_any(record, keys) : value;
  };
  auto raw = [&](Keys keys) {
    const Json* member = member_any(record, keys);
    return member ? *member : Json(nullptr);
  };
  Json out = Json::object();
  out["CODE"] = text({"code", "customer", "customercode", "debtor", "debtorcode"});
  out["PRICETAG"] = text({"pricetag", "price_tag"});
  out["COMPANYNAME"] = text({"companyname", "company", "name"});
  out["CREDITTERM"] = text({"creditterm", "credit_term", "terms"});
  out["outstanding"] = raw({"outstanding"});
  out["AGENT"] = text({"agent"});
  out["ADDRESS1"] = branch_text({"address1", "addr1"});
  out["MOBILE"] = branch_text({"mobile", "mobilephone"});
  out["ADDRESS2"] = branch_text({"address2", "addr2"});
  out["ADDRESS3"] = branch_text({"address3", "addr3"});
  out["ADDRESS4"] = branch_text({"address4", "addr4"});
  out["ATTENTION"] = branch_text({"attention", "contact"});
  out["PHONE1"] = branch_text({"phone1", "phone", "tel"});
  out["BRN2"] = text({"brn2", "brn"});
  out["EMAIL"] = branch_text({"email", "emailaddress"});
  out["CONTROLACCOUNT"] = text({"controlaccount", "control_account"});
  out["IDTYPE"] = text({"idtype", "id_type"});
  out["IDNO"] = text({"idno", "id_no", "registrationno", "registration_no"});
  out["TIN"] = text({"tin"});
  out["SUBMISSIONTYPE"] = text({"submissiontype", "submission_type"});
  out["SALESTAXNO"] = text({"salestaxno", "sales_tax_no"});
  out["POSTCODE"] = branch_text({"postcode", "zip"});
  out["CITY"] = branch_text({"city"});
  out["STATE"] = branch_text({"state"});
  out["COUNTRY"] = branch_text({"country"});
  out["UDF_DOB"] = raw({"udf_dob", "dob"});
  out["LASTMODIFIED"] = shared::json_int_any(record, modified_keys).value_or(0);
  return out;
}

bool customer_filter_match(const Json& record, std::int64_t kind, std::string_view code) {
  const std::string_view trimmed = shared::trim(code);
  if (kind == 2) return true;
  if (kind < 3 || kind > 7 || trimmed.empty()) return false;
  std::string value;
  switch (kind) {
    case 3:
      value = shared::json_text_any(record, {"controlaccount", "control_account"});
      break;
    case 4:
      value = shared::json_text_any(record, {"area"});
      break;
    case 5:
      value = shared::json_text_any(record, {"companycategory", "company_category", "category"});
      break;
    case 6:
      value = shared::json_text_any(record, {"agent"});
      break;
    default:
      value = shared::json_text_any(record, {"pricetag", "price_tag"});
      break;
  }
  return shared::eq_ignore_ascii_case(value, trimmed);
}

Json customer_api_records_filter(const std::vector<Json>& records, const CustomerListFilter& filter) {
  Json list = Json::array();
  for (const Json& record : records) {
    if (!customer_filter_match(record, filter.kind, filter.code)) continue;
    const std::int64_t modified = shared::json_int_any(record, modified_keys).value_or(0);
    if (modified != 0 && filter.modified_after > 0 && modified <= filter.modified_after) continue;
    list.push_back(customer_record_normalise(record));
  }
  return list;
}

}  // namespace vontrel::accounting::customers
