/*
 * Decides whether a sale number can be used and, when SL_CS already holds it, counts up to the
 * next one its series lacks. The route turns the request into a body and connection settings, then
 * the check turns away a blank number before the fallback runner makes its attempts. An attempt
 * looks up the exact number first and reads the series only when that lookup finds a row. Database
 * and series problems travel back as errors and become a 500, while a blank number is an ordinary
 * answer sent with 200.
 */
#include "accounting/master_data/cash_sale_number.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "accounting/access/fallback.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/customers/code_numbering.hpp"
#include "accounting/master_data/route_runner.hpp"
#include "http_api/extract.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::master_data {
namespace {

using customers::CodePattern;

constexpr std::int64_t default_number_width = 5;
constexpr std::int64_t largest_number_width = 20;

// Prefix and suffix count only as JSON strings, taken as sent.
std::string series_text(const Json& body, const char* key) {
  if (!body.is_object()) return {};
  auto member = body.find(key);
  return member != body.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// The digit count for the padded number. Absent or unreadable input gives 5, and the clamp keeps
// the rest within 1 to 20, so 0 becomes 1 and 50 becomes 20. Clamping before the cast matters,
// because a negative width would turn into a huge size_t.
std::size_t number_width(const Json& body) {
  const Json* member = nullptr;
  if (body.is_object()) {
    if (auto found = body.find("numberWidth"); found != body.end()) member = &*found;
  }
  const std::int64_t width = shared::json_int_parse(member).value_or(default_number_width);
  return static_cast<std::size_t>(std::clamp<std::int64_t>(width, 1, largest_number_width));
}

Json missing_docno() {
  Json answer = Json::object();
  answer["status"] = "error";
  answer["error_message"] = "Missing docno";
  return answer;
}

Result<Json> check_attempt(const AccountingDbSettings& settings, const Json& body, const std::string& docno) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());

  auto taken = ardenoacc_query_rows(
      *connection,
      "SELECT FIRST 1 CAST(DOCNO AS VARCHAR(120)) AS DOCNO FROM SL_CS WHERE DOCNO=" + sql_quote_or_null(docno));
  if (!taken) return std::unexpected(taken.error());
  Json answer = Json::object();
  answer["status"] = 0;
  // A free number is accepted before its prefix is looked at, so CS00009 with prefix INV is still
  // available.
  if (taken->empty()) {
    answer["available"] = true;
    return answer;
  }

  const CodePattern pattern{series_text(body, "prefix"), series_text(body, "suffix"), number_width(body)};
  const auto requested = customers::code_numeric_run_find(pattern, docno);
  if (!requested) return fail(fmt::format("Cannot determine the numeric sequence for {}", docno));
  auto series = ardenoacc_query_rows(*connection, "SELECT CAST(DOCNO AS VARCHAR(120)) AS DOCNO FROM SL_CS" +
                                                      sql_code_filter_build("DOCNO", pattern.prefix, pattern.suffix));
  if (!series) return std::unexpected(series.error());
  // Seeding with the requested number makes the search move past it whatever the series query
  // returns. Stored numbers count by value, so CS005 is 5. With 4 requested and 1, 2, 4, 5 and 7
  // in use, the answer is 6.
  std::unordered_set<std::int64_t> used = {*requested};
  for (const Json& row : *series) {
    // Rows without a numeric run under this pattern are skipped rather than failing the check.
    if (auto number = customers::code_numeric_run_find(pattern, shared::json_text(row, "DOCNO"))) used.insert(*number);
  }
  auto next = first_unused_number(*requested, used);
  if (!next) return std::unexpected(next.error());
  answer["available"] = false;
  answer["nextNo"] = *next;
  answer["nextDocNo"] = customers::code_number_format(pattern, *next);
  return answer;
}

}  // namespace

Result<std::int64_t> first_unused_number(std::int64_t start, const std::unordered_set<std::int64_t>& used) {
  std::int64_t number = std::max<std::int64_t>(start, 1);
  while (used.contains(number)) {
    // Tested before the increment, since going past the largest signed value is undefined
    // behaviour.
    if (number == std::numeric_limits<std::int64_t>::max()) {
      return fail("Bill number sequence exceeded its supported range");
    }
    ++number;
  }
  return number;
}

Result<Json> sl_cs_number_available_check(const AccountingDbSettings& settings, const Json& body) {
  // A request without a number is answered without a connection.
  const std::string docno = shared::json_field_text(body, "docno");
  if (docno.empty()) return missing_docno();
  return ardenoacc_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return check_attempt(attempt, body, docno); });
}

http_api::Response check_sl_cs_no_available_route(const http_api::Request& request,
                                                  const AccountingLoginDefaults& login) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return settings_refusal(settings.error());
  auto answer = sl_cs_number_available_check(*settings, *body);
  if (!answer) {
    return http_api::error_envelope(
        500, fmt::format("/check_sl_cs_no_available direct handler failed: {}", answer.error().message));
  }
  return http_api::json_response(200, *answer);
}

}  // namespace vontrel::accounting::master_data
