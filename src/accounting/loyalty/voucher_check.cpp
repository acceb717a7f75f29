/*
 * Finds one SL_PT row by voucher number and either reports it with the members it was issued to
 * and used by, or judges what it takes off a bill. The lookup and the counter check run as
 * attempts under ardenoacc_with_fallback, each attempt on a connection it opens itself, while the
 * posting check runs its statement on the caller's batch. Counter and posting share the input
 * check, the statement and voucher_redeem_check, so a rule changed there changes for both. The
 * counter goes one step further and hands a passed answer to voucher_points_check.
 */
#include "accounting/loyalty/voucher_check.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "accounting/access/connection.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/loyalty/point_redemption.hpp"
#include "shared/ascii.hpp"
#include "shared/json_fields.hpp"
#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::loyalty {
namespace {

// Compared with the byte length of the number, and equal to the width DOCNO is cast to in the
// statements below.
constexpr std::size_t voucher_number_limit = 20;
// Half a cent of slack for the minimum bill comparison, so that floating-point noise in a bill
// total does not refuse a bill that meets the minimum.
constexpr double minimum_tolerance = 0.005;

// Has no condition beyond the number, so cancelled, expired and valueless rows are found too and
// the caller sees their state. With both dates set, NOT_YET_VALID and VALID_NOW both 0 means the
// voucher has expired; the two are never 1 together.
constexpr std::string_view lookup_row_sql_template =
    "SELECT FIRST 1 CAST(DOCNO AS VARCHAR(20)) AS VOUCHER_NO, CAST(DOCDATE AS VARCHAR(10)) AS ISSUE_DATE, "
    "CAST(EXPIREDATE AS VARCHAR(10)) AS EXPIRE_DATE, CAST(DESCRIPTION AS VARCHAR(200)) AS DESCRIPTION, "
    "CAST(REMARK2 AS VARCHAR(200)) AS CREATED_BY, CAST(CODE AS VARCHAR(10)) AS MEMBER_CODE, "
    "CAST(COMPANYNAME AS VARCHAR(100)) AS MEMBER_NAME, POINTS AS POINTS, VOUCHERVALUE AS VOUCHER_VALUE, "
    "VALUETYPE AS VALUE_TYPE, CAST(FROMDOCTYPE AS VARCHAR(2)) AS FROM_DOC_TYPE, CAST(FROMDOCNO AS VARCHAR(20)) AS "
    "FROM_DOC_NO, CAST(USEDBYDOCTYPE AS VARCHAR(2)) AS USED_BY_DOC_TYPE, CAST(USEDBYDOCNO AS VARCHAR(20)) AS "
    "USED_BY_DOC_NO, COALESCE(CANCELLED,FALSE) AS CANCELLED, CASE WHEN DOCDATE>CURRENT_DATE THEN 1 ELSE 0 END AS "
    "NOT_YET_VALID, CASE WHEN DOCDATE<=CURRENT_DATE AND EXPIREDATE>=CURRENT_DATE THEN 1 ELSE 0 END AS VALID_NOW "
    "FROM SL_PT WHERE UPPER(TRIM(DOCNO))={}";

// Rows without an expiry date or a value are filtered out here, so they end in the "not found"
// refusal rather than in a later one. VALID_NOW uses the database's current date and includes both
// the first and the last day. The column aliases are the keys voucher_redeem_check reads, so they
// must change together.
constexpr std::string_view voucher_row_sql_template =
    "SELECT FIRST 1 CAST(DOCNO AS VARCHAR(20)) AS VOUCHER_NO, CAST(REMARK1 AS VARCHAR(200)) AS NAME, CAST(CODE AS "
    "VARCHAR(20)) AS MEMBER_CODE, CAST(REMARK3 AS VARCHAR(20)) AS VOUCHER_KIND, CAST(POINTS AS DOUBLE PRECISION) AS "
    "POINTS, CAST(FROMDOCTYPE AS VARCHAR(10)) AS FROM_DOC_TYPE, CAST(COALESCE(VOUCHERVALUE,0) AS DOUBLE PRECISION) "
    "AS VOUCHER_VALUE, COALESCE(VALUETYPE,0) AS VALUE_TYPE, CAST(COALESCE(MINAMOUNT,0) AS DOUBLE PRECISION) AS "
    "MIN_BILL_AMOUNT, COALESCE(USEDBYOWNERONLY,FALSE) AS OWNER_ONLY, COALESCE(CANCELLED,FALSE) AS CANCELLED, "
    "CAST(USEDBYDOCNO AS VARCHAR(20)) AS USED_BY_DOC_NO, CAST(USEDBYDOCTYPE AS VARCHAR(2)) AS USED_BY_DOC_TYPE, "
    "CASE WHEN DOCDATE<=CURRENT_DATE AND EXPIREDATE>=CURRENT_DATE THEN 1 ELSE 0 END AS VALID_NOW FROM SL_PT WHERE "
    "UPPER(TRIM(DOCNO))={} AND EXPIREDATE IS NOT NULL AND VOUCHERVALUE IS NOT NULL";

// Compares DOCNO without UPPER, so unlike a voucher number the document number has to match in
// case.
constexpr std::string_view sales_member_sql =
    "SELECT FIRST 1 CAST(CODE AS VARCHAR(10)) AS MEMBER_CODE, CAST(COMPANYNAME AS VARCHAR(100)) AS MEMBER_NAME FROM "
    "SL_CS WHERE TRIM(DOCNO)={}";

// Both texts stay empty while the member is unknown, and go into the reply that way.
struct Member {
  std::string code;
  std::string name;
};

// A failing statement counts as no row here: the names are a courtesy.
std::optional<Json> first_row_or_none(Connection& connection, const std::string& sql) {
  auto rows = ardenoacc_query_rows(connection, sql);
  if (!rows || rows->empty()) return std::nullopt;
  return rows->front();
}

// Gives nothing both when the sale is missing and when the query fails, which lets the caller keep
// the member it already has.
std::optional<Member> sale_member(Connection& connection, const std::string& document_number) {
  auto row = first_row_or_none(connection, fmt::format(fmt::runtime(sales_member_sql), sql_quote(document_number)));
  if (!row) return std::nullopt;
  return Member{shared::json_text(*row, "MEMBER_CODE"), shared::json_text(*row, "MEMBER_NAME")};
}

// A failure of the voucher statement fails the attempt, whereas the later header and sale reads
// can fail without losing the reply; they merely leave the defaults in place.
Result<Json> lookup_attempt(const AccountingDbSettings& settings, const std::string& number) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  auto rows = ardenoacc_query_rows(*connection,
                                   fmt::format(fmt::runtime(lookup_row_sql_template), voucher_number_literal(number)));
  if (!rows) return std::unexpected(rows.error());
  Json reply = Json::object();
  reply["status"] = 0;
  // An unknown number is a normal answer with status 0, not an error.
  if (rows->empty()) {
    reply["found"] = false;
    return reply;
  }
  Json row = rows->front();
  const std::string from_type = shared::json_text(row, "FROM_DOC_TYPE");
  const std::string from_number = shared::json_text(row, "FROM_DOC_NO");
  const std::string used_number = shared::json_text(row, "USED_BY_DOC_NO");
  const Member own{shared::json_text(row, "MEMBER_CODE"), shared::json_text(row, "MEMBER_NAME")};
  Member issued = own;
  Member used;
  // The row's own member changes its role here. On a GN row it counts as the user, and the issuing
  // member is looked up through the sale in FROM_DOC_NO; if that sale gives nothing, the own
  // member stands for both. On other rows it counts as the issuer, and the user comes from the
  // sale in USED_BY_DOC_NO when that document is of type CS.
  if (shared::eq_ignore_ascii_case(from_type, "GN")) {
    used = own;
    if (!from_number.empty()) {
      auto header = first_row_or_none(
          *connection, fmt::format("SELECT FIRST 1 CAST(RECORDBY AS VARCHAR(200)) AS CREATED_BY FROM VOUCHER_HD "
                                   "WHERE TRIM(STARTNO)={}",
                                   sql_quote(from_number)));
      if (header) {
        const std::string creator = shared::json_text(*header, "CREATED_BY");
        // Replaces the REMARK2 text the statement delivered as CREATED_BY; an empty creator in the
        // header keeps that text.
        if (!creator.empty()) row["CREATED_BY"] = creator;
      }
      if (auto member = sale_member(*connection, from_number)) issued = *member;
    }
  } else if (!used_number.empty() && shared::eq_ignore_ascii_case(shared::json_text(row, "USED_BY_DOC_TYPE"), "CS")) {
    if (auto member = sale_member(*connection, used_number)) used = *member;
  }
  // These four keys are set on all found vouchers, with empty text for an unknown member, and must
  // be set before the row is moved into the reply.
  row["ISSUED_MEMBER_CODE"] = issued.code;
  row["ISSUED_MEMBER_NAME"] = issued.name;
  row["USED_MEMBER_CODE"] = used.code;
  row["USED_MEMBER_NAME"] = used.name;
  reply["found"] = true;
  reply["voucher"] = std::move(row);
  return reply;
}

// Expects a number that is already trimmed: 20 bytes pass, 21 are refused. The finite test is
// needed besides the sign test because infinity is greater than 0.
Result<void> bill_inputs_check(std::string_view trimmed_number, double bill_amount) {
  if (trimmed_number.empty() || trimmed_number.size() > voucher_number_limit || !std::isfinite(bill_amount) ||
      !(bill_amount > 0)) {
    return fail("Enter a voucher number for a positive bill amount");
  }
  return {};
}

// Shared end of the counter and posting paths, so both word a missing voucher alike.
Result<Json> judged_first_row(const JsonRows& rows, std::string_view member_code, double bill_amount,
                              std::string_view bill_number) {
  if (rows.empty()) return fail("Voucher number was not found in Ardeno Account");
  return voucher_redeem_check(rows.front(), member_code, bill_amount, bill_number);
}

// Connects before it checks the inputs, so with an unreachable database the caller gets the
// connection error even for a blank number.
Result<Json> check_attempt(const AccountingDbSettings& settings, const std::string& voucher_number,
                           const std::string& member_code, double bill_amount, const Json& body) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  const std::string number(shared::trim(voucher_number));
  if (auto inputs = bill_inputs_check(number, bill_amount); !inputs) return std::unexpected(inputs.error());
  auto rows = ardenoacc_query_rows(*connection, voucher_row_sql(number));
  if (!rows) return std::unexpected(rows.error());
  // The empty bill number means that no recorded redemption is excused at the counter.
  auto judged = judged_first_row(*rows, member_code, bill_amount, "");
  if (!judged) return judged;
  // Runs after the judgement has passed, takes over its answer and decides the final reply.
  return voucher_points_check(*connection, std::move(*judged), member_code, body);
}

// A JSON number, or a text that reads as one once trimmed.
std::optional<double> row_number(const Json& row, std::string_view key) {
  if (!row.is_object()) return std::nullopt;
  auto found = row.find(key);
  if (found == row.end()) return std::nullopt;
  if (found->is_number()) return found->get<double>();
  if (found->is_string()) {
    const std::string text = found->get<std::string>();
    // Blank text counts as absent, like null or a missing key, so the caller's own default
    // applies: a refusal for VALID_NOW, 0 for the amounts.
    if (shared::trim(text).empty()) return std::nullopt;
    const double value = shared::json_f64(row, key);
    return value;
  }
  return std::nullopt;
}

// std::round takes halves away from zero: 0.125 becomes 12.5 cents, then 13, then 0.13.
double round_cents_half_away(double amount) { return std::round(amount * 100) / 100; }

}  // namespace

// The counterpart of UPPER(TRIM(DOCNO)) in both statements: "ab-1" finds a stored "AB-1 ". The
// column side is trimmed in SQL but this side is not, so a leading blank left in the number would
// prevent the match.
std::string voucher_number_literal(std::string_view trimmed_number) {
  return sql_quote(shared::ascii_upper(trimmed_number));
}

std::string voucher_row_sql(std::string_view trimmed_number) {
  return fmt::format(fmt::runtime(voucher_row_sql_template), voucher_number_literal(trimmed_number));
}

// The length check sits here and not in voucher_lookup, so direct callers of that function have to
// bring a checked number.
Result<Json> voucher_lookup_request(const AccountingDbSettings& settings, const Json& body) {
  const std::string number = shared::json_field_text(body, "voucherNo");
  if (number.empty() || number.size() > voucher_number_limit) {
    return fail("Enter a voucher number (up to 20 characters)");
  }
  return voucher_lookup(settings, number);
}

Result<Json> voucher_lookup(const AccountingDbSettings& settings, const std::string& voucher_number) {
  return ardenoacc_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return lookup_attempt(attempt, voucher_number); });
}

// Checks nothing itself: the number and amount are judged inside the attempt, and the whole body
// goes along for voucher_points_check.
Result<Json> voucher_check_request(const AccountingDbSettings& settings, const Json& body) {
  return voucher_check_for_bill(settings, shared::json_field_text(body, "voucherNo"),
                                shared::json_field_text(body, "customerCode"), shared::json_f64(body, "billAmount"),
                                body);
}

Result<Json> voucher_check_for_bill(const AccountingDbSettings& settings, const std::string& voucher_number,
                                    const std::string& member_code, double bill_amount, const Json& body) {
  return ardenoacc_with_fallback(settings, [&](const AccountingDbSettings& attempt) {
    return check_attempt(attempt, voucher_number, member_code, bill_amount, body);
  });
}

// Works purely on its arguments and expects the columns of voucher_row_sql. The first rule that
// fails gives the message, so a cancelled voucher that has also expired is reported as cancelled.
Result<Json> voucher_redeem_check(const Json& voucher, std::string_view member_code, double bill_amount,
                                  std::string_view bill_number) {
  if (shared::json_bool_field(voucher, "CANCELLED")) return fail("Voucher has been cancelled");
  const std::optional<double> valid_now = row_number(voucher, "VALID_NOW");
  // A missing or unreadable VALID_NOW refuses, and the negated comparison makes NaN refuse as
  // well.
  if (!valid_now || !(*valid_now >= 1)) return fail("Voucher is outside its valid dates");
  const std::string used_number = shared::json_text(voucher, "USED_BY_DOC_NO");
  const std::string used_type = shared::json_text(voucher, "USED_BY_DOC_TYPE");
  if (!used_number.empty() || !used_type.empty()) {
    // The test for a non-empty bill number matters: without it, a row with type "CS" and no
    // document number would equal the counter's empty bill number and pass as redeemed by this
    // bill. Number and type are compared exactly, case included.
    const bool redeemed_by_this_bill = !bill_number.empty() && used_number == bill_number && used_type == "CS";
    if (!redeemed_by_this_bill) return fail("Voucher has already been redeemed");
  }
  const std::string_view member = shared::trim(member_code);
  const std::string owner = shared::json_text(voucher, "MEMBER_CODE");
  // A named owner binds the voucher whatever OWNER_ONLY says, and an empty member does not match a
  // named owner.
  if (!owner.empty() && !shared::eq_ignore_ascii_case(owner, member)) {
    return fail("Voucher belongs to a different member");
  }
  // Takes effect on rows that name no owner, since a named one has already refused an empty member
  // above.
  if (shared::json_bool_field(voucher, "OWNER_ONLY") && member.empty()) {
    return fail("Select the voucher owner before redeeming");
  }
  const double minimum = row_number(voucher, "MIN_BILL_AMOUNT").value_or(0);
  // With a minimum of 50.00 a bill of 49.996 passes, as 50.001 is not below it, while 49.99
  // reaches only 49.995 and is refused.
  if (minimum > bill_amount + minimum_tolerance) {
    return fail(fmt::format("Voucher requires a minimum bill amount of {:.2f}", minimum));
  }
  const double value = row_number(voucher, "VOUCHER_VALUE").value_or(0);
  const double type = std::trunc(row_number(voucher, "VALUE_TYPE").value_or(0));
  if (!(value > 0)) return fail("Voucher value is invalid");
  double discount = 0;
  // Type 1 is an amount and type 2 a percentage of at most 100: a value of 10 on a bill of 80
  // takes off 10 or 8. Other types, including the 0 that stands for a missing one, are refused.
  if (type == 1) {
    discount = value;
  } else if (type == 2 && value <= 100) {
    discount = value * bill_amount / 100;
  } else {
    return fail("Voucher value is invalid");
  }
  Json answer = Json::object();
  answer["status"] = 0;
  answer["voucher"] = voucher;
  // Capped at the bill, so a voucher of 20 on a bill of 15.50 gives 15.50. Rounding comes last: 7
  // percent of 12.50 is 0.875 and becomes 0.88.
  answer["discount"] = round_cents_half_away(std::min(discount, bill_amount));
  return answer;
}

// Takes one voucher per call. Its bill number lets a bill already recorded as the redeemer pass
// again.
Result<Json> bill_vouchers_check(PostingStatementBatch& batch, const std::string& voucher_number,
                                 const std::string& member_code, double bill_amount, std::string_view bill_number) {
  const std::string number(shared::trim(voucher_number));
  if (auto inputs = bill_inputs_check(number, bill_amount); !inputs) return std::unexpected(inputs.error());
  // Kept in a variable because the failure report below needs the same text to name the statement.
  const std::string sql = voucher_row_sql(number);
  auto rows = batch.query_rows(sql);
  if (!rows) return std::unexpected(batch_failure_naming(batch, rows.error(), sql));
  JsonRows objects;
  // Batch rows have another type than those of a plain connection; turning them into objects lets
  // the same judgement read both.
  for (const Row& row : *rows) objects.push_back(row_to_object(row));
  return judged_first_row(objects, member_code, bill_amount, bill_number);
}

}  // namespace vontrel::accounting::loyalty
