#include "accounting/customers/customer_lookup.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounting/access/connection.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"

namespace vontrel::accounting::customers {
namespace {

struct SelectItem {
  const char* expression;
  const char* cast;  // nullptr: the bare expression
  const char* alias;
};

constexpr SelectItem customer_items[] = {
    {"AR_CUSTOMER.CODE", "VARCHAR(160)", "CODE"},
    {"AR_CUSTOMER.PriceTag", "VARCHAR(160)", "PRICETAG"},
    {"AR_CUSTOMER.COMPANYNAME", "VARCHAR(400)", "COMPANYNAME"},
    {"AR_CUSTOMER.CREDITTERM", "VARCHAR(40)", "CREDITTERM"},
    {"AR_CUSTOMER.outstanding", nullptr, "OUTSTANDING"},
    {"AR_CUSTOMER.AGENT", "VARCHAR(160)", "AGENT"},
    {"dt.ADDRESS1", "VARCHAR(400)", "ADDRESS1"},
    {"dt.MOBILE", "VARCHAR(200)", "MOBILE"},
    {"dt.ADDRESS2", "VARCHAR(400)", "ADDRESS2"},
    {"dt.ADDRESS3", "VARCHAR(400)", "ADDRESS3"},
    {"dt.ADDRESS4", "VARCHAR(400)", "ADDRESS4"},
    {"dt.ATTENTION", "VARCHAR(400)", "ATTENTION"},
    {"dt.PHONE1", "VARCHAR(200)", "PHONE1"},
    {"ar_customer.brn2", "VARCHAR(200)", "BRN2"},
    {"dt.email", "VARCHAR(400)", "EMAIL"},
    {"ar_customer.controlaccount", "VARCHAR(160)", "CONTROLACCOUNT"},
    {"AR_CUSTOMER.idType", "VARCHAR(40)", "IDTYPE"},
    {"AR_CUSTOMER.idno", "VARCHAR(200)", "IDNO"},
    {"AR_CUSTOMER.tin", "VARCHAR(200)", "TIN"},
    {"AR_CUSTOMER.SUBMISSIONTYPE", "VARCHAR(40)", "SUBMISSIONTYPE"},
    {"AR_CUSTOMER.SALESTAXNO", "VARCHAR(200)", "SALESTAXNO"},
    {"dt.postcode", "VARCHAR(80)", "POSTCODE"},
    {"dt.city", "VARCHAR(200)", "CITY"},
    {"dt.state", "VARCHAR(200)", "STATE"},
    {"dt.country", "VARCHAR(200)", "COUNTRY"},
};

// The select list of a customer row; UDF_DOB is read as null where the
// database lacks the column, so a read never needs to add it.
std::string customer_select_list(bool udf_dob_present, bool with_last_modified) {
  std::string list;
  for (const SelectItem& item : customer_items) {
    if (!list.empty()) list += ',';
    list += item.cast ? fmt::format("CAST({} AS {}) AS {}", item.expression, item.cast, item.alias)
                      : std::string(item.expression);
  }
  list += udf_dob_present ? ",AR_CUSTOMER.UDF_DOB" : ",CAST(NULL AS DATE) AS UDF_DOB";
  if (with_last_modified) list += ",AR_CUSTOMER.LASTMODIFIED";
  return list;
}

std::string filter_fragment(const CustomerListFilter& filter) {
  static constexpr const char* field_fragments[] = {
      " WHERE BRANCHTYPE='B' and ar_customer.ControlAccount = ",  " WHERE BRANCHTYPE='B' and ar_customer.area = ",
      " WHERE BRANCHTYPE='B' and ar_customer.CompanyCategory = ", " WHERE BRANCHTYPE='B' and ar_customer.Agent = ",
      " WHERE BRANCHTYPE='B' and ar_customer.PriceTag = ",
  };
  if (filter.kind == 2) return " WHERE BRANCHTYPE='B'";
  if (filter.kind >= 3 && filter.kind <= 7) return field_fragments[filter.kind - 3] + sql_quote(filter.code);
  return " WHERE 1=2";
}

}  // namespace

CustomerListFilter customer_list_filter(const Json& body) {
  CustomerListFilter filter;
  if (!body.is_object()) return filter;
  if (auto kind = body.find("syncCustomerType"); kind != body.end() && kind->is_number_integer()) {
    if (!kind->is_number_unsigned() || kind->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      filter.kind = kind->get<std::int64_t>();
    }
  }
  if (auto code = body.find("syncCustomerTypeCode"); code != body.end() && code->is_string()) {
    filter.code = code->get<std::string>();
  }
  if (auto after = body.find("lastModifiedAfter"); after != body.end() && after->is_number_integer()) {
    if (!after->is_number_unsigned() || after->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      filter.modified_after = std::max<std::int64_t>(after->get<std::int64_t>(), 0);
    }
  }
  return filter;
}

Result<Json> customer_list_query(const AccountingDbSettings& settings, const CustomerListFilter& filter,
                                 UdfDobColumn& udf_dob) {
  auto connected = ardenoacc_connect(settings);
  if (!connected) return std::unexpected(connected.error());
  auto present = udf_dob.present(*connected, settings.database);
  if (!present) return std::unexpected(present.error());
  std::string sql = "select " + customer_select_list(*present, true) +
                    " FROM AR_CUSTOMER left join AR_CUSTOMERBRANCH dt ON AR_CUSTOMER.code = dt.code" +
                    filter_fragment(filter);
  if (filter.modified_after > 0) sql += fmt::format("  AND AR_CUSTOMER.LASTMODIFIED > {}", filter.modified_after);
  sql += " order by dt.code";
  auto rows = connected->query(sql);
  if (!rows) return std::unexpected(rows.error());
  Json list = Json::array();
  for (const Row& row : *rows) list.push_back(row_to_object(row));
  return list;
}

Result<Json> customer_find(const AccountingDbSettings& settings, std::string_view code, UdfDobColumn& udf_dob) {
  auto connected = ardenoacc_connect(settings);
  if (!connected) return std::unexpected(connected.error());
  auto present = udf_dob.present(*connected, settings.database);
  if (!present) return std::unexpected(present.error());
  const std::string literal = sql_quote(code);
  const std::string sql = fmt::format(
      "select first 1 {0} FROM AR_CUSTOMER left join AR_CUSTOMERBRANCH dt ON AR_CUSTOMER.code = dt.code and "
      "dt.BRANCHTYPE='B' WHERE UPPER(AR_CUSTOMER.CODE)=UPPER({1}) OR UPPER(COALESCE(dt.PHONE1, ''))=UPPER({1}) OR "
      "UPPER(COALESCE(dt.MOBILE, ''))=UPPER({1}) OR UPPER(COALESCE(AR_CUSTOMER.IDNO, ''))=UPPER({1})",
      customer_select_list(*present, false), literal);
  auto rows = ardenoacc_query_rows(*connected, sql);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return Json{{"status", 0}, {"found", false}};
  return Json{{"status", 0}, {"found", true}, {"customer", rows->front()}};
}

Result<Json> customer_credit_limit_get(const AccountingDbSettings& settings, std::string_view code) {
  auto rows = ardenoacc_select_with_fallback(
      settings, "customer credit limit",
      "SELECT CODE, OUTSTANDING, CREDITLIMIT FROM AR_CUSTOMER WHERE UPPER(CODE)=UPPER(" + sql_quote(code) + ")");
  if (!rows) return std::unexpected(rows.error());
  const bool found = rows->is_array() && !rows->empty();
  return Json{{"status", 0}, {"found", found}, {"customer", found ? rows->front() : Json(nullptr)}};
}

}  // namespace vontrel::accounting::customers
