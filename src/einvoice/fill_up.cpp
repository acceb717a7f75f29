#include "einvoice/fill_up.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "accounting/access/fallback.hpp"
#include "accounting/access/generators.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/schema_checks.hpp"
#include "accounting/access/sql_literals.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/text_tests.hpp"
#include "shared/utf8.hpp"

namespace vontrel::einvoice {
namespace {

using accounting::Connection;

// Every member is read before the database is opened.
struct FillUpRequest {
  std::string action;
  std::string date_from;
  std::string date_to;
  std::int64_t submission_type = 0;
  std::string country;      // upper case, at most 3 characters
  std::string credit_term;  // at most 10 characters
  double credit_limit = 0;  // not below 0
  double tax_rate = 0;      // 0 to 99
};

FillUpRequest fill_up_request_read(const Json& body) {
  FillUpRequest request;
  request.action = shared::json_field_text(body, "action");
  request.date_from = shared::json_field_text(body, "dateFrom");
  request.date_to = shared::json_field_text(body, "dateTo");
  const auto type = body.is_object() ? body.find("submissionType") : body.end();
  request.submission_type =
      shared::json_int_parse(body.is_object() && type != body.end() ? &*type : nullptr).value_or(0);
  request.country = std::string(shared::utf8_prefix(shared::ascii_upper(shared::json_field_text(body, "country")), 3));
  request.credit_term = std::string(shared::utf8_prefix(shared::json_field_text(body, "creditTerm"), 10));
  const double limit = shared::json_f64(body, "creditLimit");
  request.credit_limit = std::isnan(limit) || limit < 0 ? 0 : limit;
  const double rate = shared::json_f64(body, "taxRate");
  request.tax_rate = std::isnan(rate) ? 0 : std::clamp(rate, 0.0, 99.0);
  return request;
}

Result<void> fill_up_run(Connection& connection, const std::string& sql, std::uint64_t& total) {
  return accounting::ardenoacc_query_handle(connection, sql, total);
}

Result<void> fill_bill_country(Connection& connection, const FillUpRequest&, std::uint64_t& total) {
  for (const char* table : {"SL_CS", "SL_CN"}) {
    if (auto done = fill_up_run(
            connection, fmt::format("UPDATE {} SET COUNTRY='MY' WHERE COUNTRY='' OR COUNTRY IS NULL", table), total);
        !done)
      return done;
  }
  return {};
}

Result<void> fill_customer_country(Connection& connection, const FillUpRequest& request, std::uint64_t& total) {
  if (request.country.empty()) return fail("Country code is required");
  if (auto ready = accounting::ardenoacc_table_required(
          connection, "AR_CUSTOMERBRANCH", std::pair<std::string_view, std::string_view>{"COUNTRY", request.country});
      !ready)
    return ready;
  return fill_up_run(connection,
                     fmt::format("UPDATE AR_CUSTOMERBRANCH SET COUNTRY={} WHERE COUNTRY IS NULL OR COUNTRY=''",
                                 accounting::sql_quote_or_null(request.country)),
                     total);
}

Result<void> fill_customer_submission(Connection& connection, const FillUpRequest& request, std::uint64_t& total) {
  const std::int64_t type = request.submission_type;
  if (type != 0 && type != 17 && type != 18) return fail("Invalid submission type");
  return fill_up_run(connection, fmt::format("UPDATE AR_CUSTOMER SET SUBMISSIONTYPE={}", type), total);
}

Result<void> fill_customer_credit_term(Connection& connection, const FillUpRequest& request, std::uint64_t& total) {
  if (request.credit_term.empty()) return fail("Credit term is required");
  if (auto ready = accounting::ardenoacc_table_required(
          connection, "AR_CUSTOMER", std::pair<std::string_view, std::string_view>{"CREDITTERM", request.credit_term});
      !ready)
    return ready;
  return fill_up_run(
      connection,
      fmt::format("UPDATE AR_CUSTOMER SET CREDITTERM={}", accounting::sql_quote_or_null(request.credit_term)), total);
}

Result<void> fill_customer_credit_limit(Connection& connection, const FillUpRequest& request, std::uint64_t& total) {
  return fill_up_run(
      connection,
      fmt::format("UPDATE AR_CUSTOMER SET CREDITLIMIT={}", accounting::sql_number_text(request.credit_limit)), total);
}

Result<void> fill_sve_exemption(Connection& connection, const FillUpRequest& request, std::uint64_t& total) {
  const std::string rate = accounting::sql_number_text(request.tax_rate);
  if (auto done = fill_up_run(
          connection,
          fmt::format("UPDATE SL_CSDTL SET TAXEXEMPTIONREASON={}, EXEMPTED_TAXRATE={} WHERE TAX='SVE' AND "
                      "EXEMPTED_TAXRATE IS NULL",
                      accounting::sql_quote_or_null(service_tax_exemption_reason),
                      accounting::sql_quote_or_null(rate + "%")),
          total);
      !done)
    return done;
  // The rate as a double: an exact division by 100.0 keeps the scale of
  // its operands, so 6 / 100.0 would give 0.0 and every exemption 0.
  return fill_up_run(connection,
                     fmt::format("UPDATE SL_CSDTL SET EXEMPTED_TAXAMT=ROUND((CAST({} AS DOUBLE PRECISION) / 100.0) * "
                                 "TAXABLEAMT, 2) WHERE TAX='SVE' AND EXEMPTED_TAXAMT IS NULL",
                                 rate),
                     total);
}

// The probe, the clearing of empty ids, then SL_CS documents under 10,000
// and SL_CN documents of the range that are not submitted yet.
Result<void> fill_up_to_conso(Connection& connection, const FillUpRequest& request, std::string_view condition,
                              std::uint64_t& total) {
  if (!shared::is_iso_date_text(request.date_from) || !shared::is_iso_date_text(request.date_to)) {
    return fail("A valid date range is required");
  }
  auto columns = accounting::ardenoacc_db_version_get(connection);
  if (!columns) return std::unexpected(columns.error());
  if (auto cleared = einvoice_ids_clear(connection, columns->uuid, total); !cleared) return cleared;
  for (const char* table : {"SL_CS", "SL_CN"}) {
    const std::string sql = fmt::format(
        "UPDATE {} SET SUBMISSIONTYPE=18 WHERE DOCDATE>={} AND DOCDATE<={} AND {} AND ({}=0 OR {} IS NULL){}", table,
        accounting::sql_quote_or_null(request.date_from), accounting::sql_quote_or_null(request.date_to), condition,
        columns->status, columns->status, std::string_view(table) == "SL_CS" ? " AND COALESCE(DOCAMT,0)<10000" : "");
    if (auto done = fill_up_run(connection, sql, total); !done) return done;
  }
  return {};
}

Result<void> ardenoacc_none_to_conso(Connection& connection, const FillUpRequest& request, std::uint64_t& total) {
  return fill_up_to_conso(connection, request, "(SUBMISSIONTYPE=0 OR SUBMISSIONTYPE IS NULL)", total);
}

Result<void> ardenoacc_einvoice_to_conso(Connection& connection, const FillUpRequest& request, std::uint64_t& total) {
  return fill_up_to_conso(connection, request, "SUBMISSIONTYPE=17", total);
}

Result<void> upgrade_v874(Connection& connection, const FillUpRequest&, std::uint64_t& total) {
  auto columns = accounting::ardenoacc_db_version_get(connection);
  if (!columns) return std::unexpected(columns.error());
  if (auto cleared = einvoice_ids_clear(connection, columns->uuid, total); !cleared) return cleared;
  for (const char* table : {"SL_CS", "SL_CN", "GL_CB"}) {
    for (const std::string& sql :
         {fmt::format("UPDATE {} SET IDTYPE=0 WHERE IDTYPE IS NULL", table),
          fmt::format("UPDATE {} SET SUBMISSIONTYPE=0 WHERE SUBMISSIONTYPE IS NULL", table),
          fmt::format("UPDATE {} SET {}=0 WHERE {} IS NULL", table, columns->status, columns->status)}) {
      if (auto done = fill_up_run(connection, sql, total); !done) return done;
    }
  }
  for (const char* sql : {"UPDATE AR_PM SET LASTMODIFIED=0 WHERE LASTMODIFIED IS NULL",
                          "UPDATE AR_PM SET BANKTRANSFERTYPE=0 WHERE BANKTRANSFERTYPE IS NULL"}) {
    if (auto done = fill_up_run(connection, sql, total); !done) return done;
  }
  return {};
}

using FillUpAction = Result<void> (*)(Connection&, const FillUpRequest&, std::uint64_t&);

struct FillUpActionEntry {
  std::string_view name;
  FillUpAction run;
};

constexpr std::array<FillUpActionEntry, 9> fill_up_actions{{
    {"fill_bill_country", fill_bill_country},
    {"fill_customer_country", fill_customer_country},
    {"fill_customer_submission", fill_customer_submission},
    {"fill_customer_credit_term", fill_customer_credit_term},
    {"fill_customer_credit_limit", fill_customer_credit_limit},
    {"fill_sve_exemption", fill_sve_exemption},
    {"ardenoacc_none_to_conso", ardenoacc_none_to_conso},
    {"ardenoacc_einvoice_to_conso", ardenoacc_einvoice_to_conso},
    {"upgrade_v874", upgrade_v874},
}};

Result<Json> fill_up_attempt(const accounting::AccountingDbSettings& settings, const FillUpRequest& request) {
  auto connection = accounting::ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  const auto entry = std::find_if(fill_up_actions.begin(), fill_up_actions.end(),
                                  [&](const FillUpActionEntry& candidate) { return candidate.name == request.action; });
  if (entry == fill_up_actions.end()) return fail("Unsupported E-Invoice Fill Up action");
  auto transaction = accounting::Transaction::begin(*connection);
  if (!transaction) return std::unexpected(transaction.error());
  std::uint64_t total = 0;
  if (auto done = entry->run(*connection, request, total); !done) return std::unexpected(done.error());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return Json{{"ok", true}, {"action", request.action}, {"total", total}};
}

}  // namespace

Result<void> einvoice_ids_clear(Connection& connection, std::string_view uuid_column, std::uint64_t& total) {
  for (const char* table : {"SL_CS", "SL_CN"}) {
    for (const std::string& sql : {fmt::format("UPDATE {} SET {}=NULL WHERE {}=''", table, uuid_column, uuid_column),
                                   fmt::format("UPDATE {} SET IRBM_LONGID=NULL WHERE IRBM_LONGID=''", table),
                                   fmt::format("UPDATE {} SET IRBM_INTERNALID=NULL WHERE IRBM_INTERNALID=''", table)}) {
      if (auto done = fill_up_run(connection, sql, total); !done) return done;
    }
  }
  return {};
}

Result<Json> einvoice_fill_up(const accounting::AccountingDbSettings& settings, const Json& body) {
  const FillUpRequest request = fill_up_request_read(body);
  return accounting::ardenoacc_with_fallback(
      settings, [&](const accounting::AccountingDbSettings& attempt) { return fill_up_attempt(attempt, request); });
}

}  // namespace vontrel::einvoice
