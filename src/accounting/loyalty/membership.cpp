#include "accounting/loyalty/membership.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounting/access/connection.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "accounting/loyalty/calendar_dates.hpp"
#include "accounting/loyalty/loyalty_statements.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::loyalty {
namespace {

constexpr std::string_view renewal_not_written =
    "AR_CUSTOMERBRANCH.EXPIREDATE update failed: no billing branch was updated";
constexpr std::string_view renewal_unverified = "AR_CUSTOMERBRANCH.EXPIREDATE verification failed";

struct RenewalStatements {
  std::string update;
  std::string check;
};

// "EXPIREDATE IS NULL" for an empty date, else the comparison with it.
std::string expiry_condition(const std::string& date_literal) {
  return date_literal == "NULL" ? std::string("EXPIREDATE IS NULL")
                                : fmt::format("CAST(EXPIREDATE AS DATE)={}", date_literal);
}

std::string date_literal_or_null(const std::string& date) {
  return date.empty() ? std::string("NULL") : fmt::format("CAST({} AS DATE)", sql_quote(date));
}

Result<RenewalStatements> renewal_statements(const Json& request, const std::string& code, const std::string& expiry) {
  if (code.empty()) return fail("Customer code is required");
  if (!expiry.empty() && !is_calendar_date(expiry)) return fail("Invalid membership expiry date");
  const std::string new_value = date_literal_or_null(expiry);
  const std::string branch = fmt::format("UPPER(TRIM(CODE))=UPPER({}) AND BRANCHTYPE='B'", sql_quote(code));
  std::string guard;
  if (request.is_object() && request.contains("previousExpiredate")) {
    const std::string previous = shared::json_field_text(request, "previousExpiredate");
    if (!previous.empty() && !is_calendar_date(previous)) return fail("Invalid prior membership expiry date");
    guard = fmt::format(" AND ({} OR {})", expiry_condition(date_literal_or_null(previous)),
                        expiry_condition(new_value));
  }
  return RenewalStatements{
      fmt::format("UPDATE AR_CUSTOMERBRANCH SET EXPIREDATE={} WHERE {}{}", new_value, branch, guard),
      fmt::format("SELECT COUNT(*) FROM AR_CUSTOMERBRANCH WHERE {} AND {}", branch, expiry_condition(new_value)),
  };
}

Result<Json> renew_attempt(const AccountingDbSettings& settings, const Json& request) {
  const std::string code = shared::json_field_text(request, "code");
  const std::string expiry = shared::json_field_text(request, "expiredate");
  auto statements = renewal_statements(request, code, expiry);
  if (!statements) return std::unexpected(statements.error());
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  std::uint64_t updated = 0;
  {
    auto transaction = Transaction::begin(*connection);
    if (!transaction) return std::unexpected(transaction.error());
    // Every failure below drops the transaction, which rolls it back.
    auto changed = execute_changing(*connection, statements->update);
    if (!changed) return std::unexpected(changed.error());
    if (*changed == 0) return fail(std::string(renewal_not_written));
    updated = *changed;
    auto counted = ardenoacc_query(*connection, statements->check);
    if (!counted) return std::unexpected(counted.error());
    if (*counted != static_cast<std::int64_t>(updated)) return fail(std::string(renewal_unverified));
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  }
  auto counted = ardenoacc_query(*connection, statements->check);
  if (!counted) return std::unexpected(counted.error());
  if (*counted != static_cast<std::int64_t>(updated)) return fail(std::string(renewal_unverified));
  Json reply = Json::object();
  reply["status"] = 0;
  reply["verified"] = true;
  reply["updatedRows"] = updated;
  reply["table"] = "AR_CUSTOMERBRANCH";
  reply["expiredate"] = expiry;
  reply["error_message"] = "";
  return reply;
}

Result<Json> history_rows_attempt(const AccountingDbSettings& settings, const Json& request, bool with_start_date) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  const std::string code = sql_quote_or_null(shared::json_field_text(request, "code"));
  // A movement whose CANCELLED was never set counts in the balance, so the
  // history lists it too.
  const std::string sql =
      with_start_date
          ? fmt::format(
                "SELECT CAST(DOCNO AS VARCHAR(120)) AS DOCNO, DOCDATE, CAST(FROMDOCNO AS VARCHAR(120)) AS FROMDOCNO, "
                "FROMDOCDATE, FROMDOCAMT, POINTS, CANCELLED, CAST(FROMDOCTYPE AS VARCHAR(10)) AS FROMDOCTYPE, "
                "CAST(DESCRIPTION AS VARCHAR(400)) AS DESCRIPTION FROM SL_PT WHERE CODE={} AND "
                "(COALESCE(CANCELLED,FALSE)=FALSE OR (CANCELLED=TRUE AND FROMDOCTYPE='CS')) ORDER BY DOCDATE, DOCKEY",
                code)
          : fmt::format(
                "SELECT CAST(DOCNO AS VARCHAR(120)) AS DOCNO, DOCDATE, DOCAMT AS AMOUNT FROM SL_CS WHERE CODE={} AND "
                "CANCELLED=FALSE ORDER BY DOCDATE, DOCKEY",
                code);
  auto rows = ardenoacc_query_rows(*connection, sql);
  if (!rows) return std::unexpected(rows.error());
  Json reply = Json::object();
  reply["status"] = 0;
  reply["rows"] = std::move(*rows);
  if (with_start_date) {
    // The start date is a courtesy: a database without it still answers.
    Json start = nullptr;
    auto customer = ardenoacc_query_rows(*connection,
                                         fmt::format("SELECT CREATIONDATE FROM AR_CUSTOMER WHERE CODE={}", code));
    if (customer && !customer->empty() && customer->front().contains("CREATIONDATE")) {
      start = customer->front()["CREATIONDATE"];
    }
    reply["startDate"] = std::move(start);
  }
  return reply;
}

}  // namespace

Result<Json> membership_renew(const AccountingDbSettings& settings, const Json& request) {
  return ardenoacc_with_fallback(settings,
                                 [&](const AccountingDbSettings& attempt) { return renew_attempt(attempt, request); });
}

Result<Json> member_history_get(const AccountingDbSettings& settings, const Json& request) {
  return ardenoacc_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return history_rows_attempt(attempt, request, true); });
}

Result<Json> customer_cash_sales_list(const AccountingDbSettings& settings, const Json& request) {
  return ardenoacc_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return history_rows_attempt(attempt, request, false); });
}

}  // namespace vontrel::accounting::loyalty
