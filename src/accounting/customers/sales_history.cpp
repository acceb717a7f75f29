#include "accounting/customers/sales_history.hpp"

#include <fmt/format.h>

#include <charconv>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/fallback.hpp"
#include "accounting/access/request_helpers.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/customers/date_of_birth.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::customers {
namespace {

struct TextFilter {
  const char* key;
  const char* column;
};

constexpr TextFilter text_filters[] = {
    {"customerCode", "hd.CODE"},   {"itemCode", "dt.ITEMCODE"},       {"promoter", "hd.AGENT"},
    {"attention", "hd.ATTENTION"}, {"chequeNo", "hd.P_CHEQUENUMBER"}, {"mobile", "hd.MOBILE"},
    {"identityNo", "hd.IDNO"},     {"referenceNo", "hd.DOCREF1"},
};

// Year, month and day of one or two digits, separated by single hyphens.
bool calendar_date(std::string_view text) {
  const std::size_t first = text.find('-');
  const std::size_t second = first == std::string_view::npos ? first : text.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  auto number = [](std::string_view part, std::size_t min_digits, std::size_t max_digits) -> int {
    if (part.size() < min_digits || part.size() > max_digits) return -1;
    int value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    return ec == std::errc() && ptr == part.data() + part.size() ? value : -1;
  };
  const int year = number(text.substr(0, first), 4, 4);
  const int month = number(text.substr(first + 1, second - first - 1), 1, 2);
  const int day = number(text.substr(second + 1), 1, 2);
  if (year < 0 || month < 0 || day < 0) return false;
  return dob_date_valid(fmt::format("{:04}-{:02}-{:02}", year, month, day));
}

}  // namespace

Result<std::string> text_filter_check(const Json& request, std::string_view key) {
  if (!request.is_object()) return std::string();
  auto member = request.find(key);
  if (member == request.end() || member->is_null()) return std::string();
  if (!member->is_string()) return fail(fmt::format("{} must be text", key));
  std::string text(shared::trim(member->get<std::string>()));
  if (shared::utf8_count(text) > 200) return fail(fmt::format("{} exceeds 200 characters", key));
  return text;
}

Result<SalesHistoryStatement> sales_history_statement(const Json& request) {
  auto source = text_filter_check(request, "source");
  if (!source) return std::unexpected(source.error());
  if (*source != "cash_sales" && *source != "invoice") return fail("Unsupported sales history source");
  auto order = text_filter_check(request, "order");
  if (!order) return std::unexpected(order.error());
  if (!order->empty() && *order != "asc" && *order != "desc") return fail("order must be asc or desc");
  auto mode = text_filter_check(request, "dateMode");
  if (!mode) return std::unexpected(mode.error());
  if (!mode->empty() && *mode != "all" && *mode != "on_or_after" && *mode != "on_or_before") {
    return fail("Unsupported date mode");
  }
  const bool dated = *mode == "on_or_after" || *mode == "on_or_before";
  auto date = text_filter_check(request, "date");
  if (!date) return std::unexpected(date.error());
  if (dated && !calendar_date(*date)) return fail("A valid date is required");
  auto limit = limit_param(request);
  if (!limit) return std::unexpected(limit.error());

  std::vector<std::string> conditions = {"hd.CANCELLED=FALSE"};
  std::vector<SqlParam> params;
  bool any_filter = false;
  for (const TextFilter& filter : text_filters) {
    auto value = text_filter_check(request, filter.key);
    if (!value) return std::unexpected(value.error());
    if (value->empty()) continue;
    any_filter = true;
    // 202 characters of up to four bytes each.
    conditions.push_back(fmt::format(
        "UPPER(COALESCE(CAST({} AS VARCHAR(400)),'')) LIKE UPPER(CAST(? AS VARCHAR(1000)))", filter.column));
    params.emplace_back("%" + *value + "%");
  }
  if (!dated && !any_filter) return fail("At least one sales history filter is required");
  if (dated) {
    conditions.push_back(
        fmt::format("hd.DOCDATE{}CAST({} AS DATE)", *mode == "on_or_after" ? ">=" : "<=", sql_quote(*date)));
  }
  std::string where;
  for (const std::string& condition : conditions) where += (where.empty() ? "" : " AND ") + condition;

  const bool cash_sales = *source == "cash_sales";
  const char* direction = *order == "asc" ? "ASC" : "DESC";
  std::string sql = fmt::format(
      "SELECT CAST({0} AS VARCHAR(20)) AS SOURCE, hd.DOCDATE AS DOCDATE, CAST(hd.DOCNO AS VARCHAR(120)) AS DOCNO, "
      "CAST(hd.CODE AS VARCHAR(160)) AS CUSTOMERCODE, CAST(hd.COMPANYNAME AS VARCHAR(400)) AS CUSTOMERNAME, "
      "CAST(dt.ITEMCODE AS VARCHAR(160)) AS ITEMCODE, CAST(dt.DESCRIPTION AS VARCHAR(400)) AS DESCRIPTION, "
      "COALESCE(dt.QTY,0) AS QTY, CAST(dt.UOM AS VARCHAR(80)) AS UOM, COALESCE(dt.UNITPRICE,0) AS UNITPRICE, "
      "CAST(dt.DISC AS VARCHAR(160)) AS DISC, COALESCE(dt.AMOUNT,0) AS AMOUNT FROM {1} hd JOIN {2} dt ON "
      "hd.DOCKEY=dt.DOCKEY WHERE {3} ORDER BY hd.DOCDATE {4}, hd.DOCKEY {4}, dt.SEQ {4}",
      sql_quote(cash_sales ? "ardenoacc-cs" : "ardenoacc-iv"), cash_sales ? "SL_CS" : "SL_IV",
      cash_sales ? "SL_CSDTL" : "SL_IVDTL", where, direction);
  if (*limit > 0) sql += fmt::format(" ROWS {}", *limit);
  return SalesHistoryStatement{std::move(sql), std::move(params)};
}

Result<Json> sales_history_query(const AccountingDbSettings& settings, const std::string& sql,
                                 const std::vector<SqlParam>& params) {
  return ardenoacc_with_fallback(settings, [&](const AccountingDbSettings& attempt) -> Result<Json> {
    auto connected = ardenoacc_connect(attempt);
    if (!connected) return std::unexpected(connected.error());
    auto rows = connected->query(sql, params);
    if (!rows) return std::unexpected(Error(fmt::format("{} | SQL: {}", rows.error().message, sql), rows.error().kind));
    Json objects = Json::array();
    for (const Row& row : *rows) objects.push_back(row_to_object(row));
    return Json{{"status", 0}, {"rows", std::move(objects)}};
  });
}

Result<Json> sales_history_search(const AccountingDbSettings& settings, const Json& request) {
  auto statement = sales_history_statement(request);
  if (!statement) return std::unexpected(statement.error());
  return sales_history_query(settings, statement->sql, statement->params);
}

}  // namespace vontrel::accounting::customers
