#include "accounting/loyalty/free_qr_vouchers.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "accounting/loyalty/calendar_dates.hpp"
#include "accounting/loyalty/request_fields.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::loyalty {
namespace {

constexpr std::string_view free_qr_description = "Free QR Voucher";
constexpr std::size_t issued_list_limit = 500;

constexpr std::array<std::string_view, 18> issued_voucher_columns{
    "DOCKEY",      "DOCNO",       "DOCDATE",   "EXPIREDATE",  "CODE",       "COMPANYNAME",
    "DESCRIPTION", "FROMDOCTYPE", "FROMDOCNO", "FROMDOCDATE", "FROMDOCAMT", "POINTS",
    "REMARK1",     "CANCELLED",   "ROWVER",    "VALUETYPE",   "MINAMOUNT",  "USEDBYOWNERONLY"};

constexpr std::array<std::string_view, 5> bill_lookup_columns{"VOUCHERVALUE", "DOCNO", "FROMDOCTYPE", "FROMDOCNO",
                                                              "DESCRIPTION"};

bool free_qr_number(std::string_view number) {
  if (number.size() != 14 || !number.starts_with("FQR-")) return false;
  for (char c : number.substr(4)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<FreeQrIssueRequest> issue_request_read(const Json& body) {
  FreeQrIssueRequest request{
      .bill_no = shared::json_field_text(body, "billNo"),
      .bill_date = shared::json_field_text(body, "billDate"),
      .bill_amount = shared::json_f64(body, "billAmount"),
      .member_code = shared::json_field_text(body, "memberCode"),
      .member_name = shared::json_field_text(body, "memberName"),
      .price_tag = shared::json_field_text(body, "priceTag"),
      .voucher_no = shared::json_field_text(body, "voucherNo"),
  };
  const bool valid = !request.bill_no.empty() && request.bill_no.size() <= 20 && is_calendar_date(request.bill_date) &&
                     std::isfinite(request.bill_amount) && request.bill_amount > 0 &&
                     request.member_code.size() <= 10 && request.member_name.size() <= 100 &&
                     request.price_tag.size() <= 10 && free_qr_number(request.voucher_no);
  if (!valid) return fail("Invalid bill or Free QR Voucher number");
  return request;
}

Json not_issued_reply() {
  Json reply = Json::object();
  reply["status"] = 0;
  reply["issued"] = false;
  return reply;
}

bool has_columns(const ColumnCache& cache, std::string_view table, std::span<const std::string_view> columns) {
  auto entry = cache.find(std::string(table));
  if (entry == cache.end()) return false;
  for (std::string_view column : columns) {
    if (!entry->second.columns.contains(std::string(column))) return false;
  }
  return true;
}

// No rule grants a voucher: the bill's earlier voucher, if there is one.
Result<Json> no_rule_reply(Connection& connection, const ColumnCache& cache, const std::string& bill_no) {
  if (!has_columns(cache, "SL_PT", bill_lookup_columns)) return not_issued_reply();
  auto existing = free_qr_voucher_of_bill(connection, bill_no);
  if (!existing) return existing;
  return existing->is_null() ? not_issued_reply() : *existing;
}

Result<std::optional<Json>> rule_choose(Connection& connection, const ColumnCache& cache,
                                        const FreeQrIssueRequest& request) {
  const bool has_minimum = cache.at("SUMFREEVOUCHER").columns.contains("MINAMOUNT");
  const std::string tag = sql_quote(request.price_tag.empty() ? std::string("<None>") : request.price_tag);
  const std::string bill_date = ardenoacc_sql_literal(AccValue::Date(request.bill_date));
  auto rows = ardenoacc_query_rows(
      connection,
      fmt::format(
          "SELECT FIRST 1 CAST(ID AS BIGINT) AS ID, CAST(DISC AS VARCHAR(20)) AS DISC, VALIDAFTERDAY, VALIDDAY, "
          "USEDBYOWNERONLY, {0} FROM SUMFREEVOUCHER WHERE DISCFROM<={1} AND DISCTO>={1} AND PRICETAG IN "
          "({2},'<All>') AND AMOUNT<={3} ORDER BY CASE WHEN PRICETAG={2} THEN 0 ELSE 1 END, AMOUNT DESC, ID "
          "DESC",
          has_minimum ? "MINAMOUNT" : "0 AS MINAMOUNT", bill_date, tag,
          ardenoacc_sql_literal(AccValue::Float(request.bill_amount))));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Json>();
  return std::optional<Json>(std::move(rows->front()));
}

// SL_PT's columns, with VOUCHERVALUE added when an older layout lacks it.
Result<ColumnCache> voucher_columns_ready(Connection& connection, ColumnCache cache) {
  auto table = cache.find("SL_PT");
  if (table == cache.end()) return fail("Ardeno Account SL_PT table is missing");
  for (std::string_view column : issued_voucher_columns) {
    if (!table->second.columns.contains(std::string(column))) {
      return fail(fmt::format("Ardeno Account SL_PT.{} column is missing", column));
    }
  }
  if (table->second.columns.contains("VOUCHERVALUE")) return cache;
  if (auto added = ardenoacc_execute(connection, "ALTER TABLE SL_PT ADD VOUCHERVALUE NUMERIC(18,4)"); !added) {
    // Another counter may have added it meanwhile.
    auto exists = ardenoacc_column_exists(connection, "SL_PT", "VOUCHERVALUE");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists)
      return fail(fmt::format("Could not add Ardeno Account SL_PT.VOUCHERVALUE: {}", added.error().message));
  }
  auto reloaded = ardenoacc_table_columns(connection, {"SL_PT"});
  if (!reloaded) return std::unexpected(reloaded.error());
  if (!has_columns(*reloaded, "SL_PT", std::array<std::string_view, 1>{"VOUCHERVALUE"})) {
    return fail("Ardeno Account SL_PT.VOUCHERVALUE column is missing after repair");
  }
  return reloaded;
}

struct VoucherValue {
  double value = 0;
  int type = 1;  // 2: a percentage of the bill, 1: an amount
};

Result<VoucherValue> voucher_value_of(const std::string& disc) {
  std::string_view number = disc;
  const bool percentage = number.ends_with('%');
  while (number.ends_with('%')) number.remove_suffix(1);
  const auto value = shared::parse_f64_text(shared::trim(number));
  if (!value) return fail("Invalid saved voucher discount");
  return VoucherValue{*value, percentage ? 2 : 1};
}

struct ValidityDates {
  std::string from;
  std::string expiry;
};

Result<ValidityDates> validity_dates(const FreeQrIssueRequest& request, const Json& rule) {
  const auto bill_day = calendar_date_parse(request.bill_date);
  if (!bill_day) return fail(fmt::format("Invalid bill date {}", request.bill_date));
  const auto from = calendar_days_after(*bill_day, f64_to_i64_truncated(shared::json_f64(rule, "VALIDAFTERDAY")));
  if (!from) return fail("Invalid voucher start date");
  const auto expiry = calendar_days_after(*bill_day, f64_to_i64_truncated(shared::json_f64(rule, "VALIDDAY")));
  if (!expiry) return fail("Invalid voucher expiry date");
  return ValidityDates{calendar_date_text(*from), calendar_date_text(*expiry)};
}

Result<Json> issue_in(Connection& connection, const ColumnCache& cache, const FreeQrIssueRequest& request,
                      const Json& rule) {
  auto existing = free_qr_voucher_of_bill(connection, request.bill_no);
  if (!existing) return existing;
  if (!existing->is_null()) return existing;
  auto value = voucher_value_of(shared::json_text(rule, "DISC"));
  if (!value) return std::unexpected(value.error());
  auto dates = validity_dates(request, rule);
  if (!dates) return std::unexpected(dates.error());
  auto taken = ardenoacc_query(connection,
                               fmt::format("SELECT COUNT(*) FROM SL_PT WHERE DOCNO={}", sql_quote(request.voucher_no)));
  if (!taken) return std::unexpected(taken.error());
  if (*taken > 0) return fail("Free QR Voucher number already exists; retry generation");
  auto key = ardenoacc_gen_id(connection, "SL_PT", 1);
  if (!key) return std::unexpected(key.error());
  const std::int64_t rule_id = shared::json_int_get(request_member(rule, "ID")).value_or(0);
  const double min_amount = shared::json_f64(rule, "MINAMOUNT");
  const bool owner_only = shared::json_value_flag(rule.value("USEDBYOWNERONLY", Json()));
  const AccRow row{
      {"DOCKEY", AccValue::Int(*key)},
      {"DOCNO", AccValue::Text(request.voucher_no)},
      {"DOCDATE", AccValue::Date(dates->from)},
      {"EXPIREDATE", AccValue::Date(dates->expiry)},
      {"CODE", AccValue::Text(request.member_code)},
      {"COMPANYNAME", AccValue::Text(request.member_name)},
      {"DESCRIPTION", AccValue::Text(std::string(free_qr_description))},
      {"FROMDOCTYPE", AccValue::Text("CS")},
      {"FROMDOCNO", AccValue::Text(request.bill_no)},
      {"FROMDOCDATE", AccValue::Date(request.bill_date)},
      {"FROMDOCAMT", AccValue::Float(request.bill_amount)},
      {"POINTS", AccValue::Float(0)},
      {"REMARK1", AccValue::Text(fmt::format("SUMFREEVOUCHER:{}", rule_id))},
      {"CANCELLED", AccValue::Bool(false)},
      {"ROWVER", AccValue::Int(0)},
      {"VOUCHERVALUE", AccValue::Float(value->value)},
      {"VALUETYPE", AccValue::Int(value->type)},
      {"MINAMOUNT", AccValue::Float(min_amount)},
      {"USEDBYOWNERONLY", AccValue::Bool(owner_only)},
  };
  if (auto inserted = ardenoacc_insert(connection, cache, "SL_PT", row); !inserted) {
    return std::unexpected(inserted.error());
  }
  Json reply = Json::object();
  reply["status"] = 0;
  reply["issued"] = true;
  reply["voucherNo"] = request.voucher_no;
  reply["billNo"] = request.bill_no;
  reply["billDate"] = request.bill_date;
  reply["memberCode"] = request.member_code;
  reply["memberName"] = request.member_name;
  reply["validFrom"] = dates->from;
  reply["expireDate"] = dates->expiry;
  reply["value"] = value->value;
  reply["valueType"] = value->type;
  reply["ownerOnly"] = rule.value("USEDBYOWNERONLY", Json());
  reply["minAmount"] = min_amount;
  return reply;
}

Result<Json> issue_attempt(const AccountingDbSettings& settings, const FreeQrIssueRequest& request) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  auto cache = ardenoacc_table_columns(*connection, {"SL_PT", "SUMFREEVOUCHER"});
  if (!cache) return std::unexpected(cache.error());
  if (!cache->contains("SUMFREEVOUCHER")) return no_rule_reply(*connection, *cache, request.bill_no);
  auto rule = rule_choose(*connection, *cache, request);
  if (!rule) return std::unexpected(rule.error());
  if (!*rule || (request.member_code.empty() && shared::json_value_flag((*rule)->value("USEDBYOWNERONLY", Json())))) {
    return no_rule_reply(*connection, *cache, request.bill_no);
  }
  auto columns = voucher_columns_ready(*connection, std::move(*cache));
  if (!columns) return std::unexpected(columns.error());
  auto transaction = Transaction::begin(*connection);
  if (!transaction) return std::unexpected(transaction.error());
  // A failure drops the transaction, which rolls it back.
  auto reply = issue_in(*connection, *columns, request, **rule);
  if (!reply) return reply;
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return reply;
}

Result<Json> issued_attempt(const AccountingDbSettings& settings, const std::string& bill_no) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  auto cache = ardenoacc_table_columns(*connection, {"SL_PT"});
  if (!cache) return std::unexpected(cache.error());
  auto table = cache->find("SL_PT");
  if (table == cache->end()) return fail("Ardeno Account SL_PT table is missing");
  Json reply = Json::object();
  reply["status"] = 0;
  reply["rows"] = Json::array();
  if (!table->second.columns.contains("VOUCHERVALUE")) return reply;
  const std::string bill_filter = bill_no.empty() ? std::string()
                                                  : fmt::format(" AND UPPER(TRIM(FROMDOCNO))={}",
                                                                sql_quote(shared::ascii_upper(bill_no)));
  auto rows = ardenoacc_query_rows(
      *connection,
      fmt::format(
          "SELECT FIRST {} CAST(DOCNO AS VARCHAR(20)) AS VOUCHER_NO, CAST(FROMDOCNO AS VARCHAR(20)) AS BILL_NO, "
          "CAST(FROMDOCDATE AS VARCHAR(10)) AS BILL_DATE, CAST(CODE AS VARCHAR(10)) AS MEMBER_CODE, "
          "CAST(COMPANYNAME AS VARCHAR(100)) AS MEMBER_NAME, CAST(DOCDATE AS VARCHAR(10)) AS VALID_FROM, "
          "CAST(EXPIREDATE AS VARCHAR(10)) AS EXPIRE_DATE, VOUCHERVALUE, VALUETYPE, USEDBYOWNERONLY, "
          "MINAMOUNT, CAST(REMARK1 AS VARCHAR(200)) AS RULE_REF, CAST(USEDBYDOCNO AS VARCHAR(20)) AS "
          "USED_BY_DOC_NO, CANCELLED FROM SL_PT WHERE FROMDOCTYPE='CS' AND DESCRIPTION='Free QR Voucher'{} "
          "ORDER BY DOCKEY DESC",
          bill_no.empty() ? issued_list_limit : 1, bill_filter));
  if (!rows) return std::unexpected(rows.error());
  reply["rows"] = std::move(*rows);
  return reply;
}

}  // namespace

Result<Json> free_qr_issue_request_read(const AccountingDbSettings& settings, const Json& body,
                                        KeyedLocks& bill_locks) {
  auto request = issue_request_read(body);
  if (!request) return std::unexpected(request.error());
  return free_qr_voucher_issue(settings, *request, bill_locks);
}

Result<Json> free_qr_voucher_issue(const AccountingDbSettings& settings, const FreeQrIssueRequest& request,
                                   KeyedLocks& bill_locks) {
  const KeyedLocks::Hold held = bill_locks.hold(request.bill_no);
  return ardenoacc_with_fallback(settings,
                                 [&](const AccountingDbSettings& attempt) { return issue_attempt(attempt, request); });
}

Result<Json> free_qr_voucher_of_bill(Connection& connection, const std::string& bill_no) {
  auto rows = ardenoacc_query_rows(
      connection, fmt::format("SELECT FIRST 1 CAST(DOCNO AS VARCHAR(20)) AS VOUCHER_NO FROM SL_PT WHERE "
                              "FROMDOCTYPE='CS' AND FROMDOCNO={} AND DESCRIPTION='Free QR Voucher'",
                              sql_quote(bill_no)));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return Json();
  Json reply = Json::object();
  reply["status"] = 0;
  reply["issued"] = false;
  reply["existing"] = true;
  reply["voucherNo"] = shared::json_text(rows->front(), "VOUCHER_NO");
  return reply;
}

Result<Json> free_qr_issued_request_read(const AccountingDbSettings& settings, const Json& body) {
  const std::string bill_no = shared::json_field_text(body, "billNo");
  if (bill_no.size() > 20) return fail("Invalid bill number");
  return free_qr_issued_list(settings, bill_no);
}

Result<Json> free_qr_issued_list(const AccountingDbSettings& settings, const std::string& bill_no) {
  return ardenoacc_with_fallback(settings,
                                 [&](const AccountingDbSettings& attempt) { return issued_attempt(attempt, bill_no); });
}

}  // namespace vontrel::accounting::loyalty
