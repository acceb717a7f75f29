#include "accounting/document_posting/fast_qoh_adjustment.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/document_posting/stock_adjustment.hpp"
#include "accounting/loyalty/calendar_dates.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_writer.hpp"
#include "shared/number_text.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::document_posting {
namespace {

struct QohRequest {
  std::string product;
  std::string location;
  std::string doc_no;
  std::string post_date;
  std::optional<double> physical_qty;
  std::optional<double> cost;
  bool cost_provided = false;
  std::string remark;
  bool excel_import = false;
  std::string balance_date;
  std::string project;
  std::string description;
};

// A JSON number, or a text that parses as one; none for anything else, so
// that a typo is never read as 0.
std::optional<double> qoh_number(const Json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find(key);
  if (found == body.end()) return std::nullopt;
  if (found->is_number()) return found->get<double>();
  if (found->is_string()) return shared::parse_f64_text(shared::trim(found->get_ref<const std::string&>()));
  return std::nullopt;
}

// The value as it was sent, for the refusal text.
std::string qoh_sent_value(const Json& body, std::string_view key) {
  if (!body.is_object() || !body.contains(key)) return "";
  const Json& value = body.at(key);
  if (value.is_string()) return value.get<std::string>();
  return shared::to_compact_json(value);
}

QohRequest qoh_request_read(const Json& body) {
  QohRequest request;
  request.product = shared::ascii_upper(shared::json_field_text(body, "product"));
  request.location = shared::ascii_upper(shared::json_field_text(body, "location"));
  request.doc_no = shared::ascii_upper(shared::json_field_text(body, "docNo"));
  request.post_date = std::string(shared::utf8_prefix(shared::json_field_text(body, "postDate"), 10));
  request.physical_qty = qoh_number(body, "physicalQty");
  request.cost = qoh_number(body, "cost");
  request.cost_provided = body.is_object() && body.contains("costProvided") && body.at("costProvided").is_boolean() &&
                          body.at("costProvided").get<bool>();
  request.remark = shared::json_field_text(body, "remark");
  request.excel_import = shared::json_bool_or(body, "excelImport", false);
  request.balance_date = shared::json_field_text(body, "balanceDate");
  request.project = shared::json_field_text(body, "project");
  request.description = shared::json_field_text(body, "description");
  return request;
}

Result<void> qoh_request_check(const QohRequest& request, const Json& body) {
  if (shared::utf8_count(request.remark) > 80) return fail("Stock Adjustment Remark can have up to 80 characters");
  if (!request.balance_date.empty() && !loyalty::is_calendar_date(request.balance_date))
    return fail("Invalid QOH date");
  if (request.product.empty() || request.location.empty() || request.doc_no.empty() || request.doc_no.size() > 20 ||
      request.post_date.empty())
    return fail("Product, location, document number, and date are required");
  if (!request.physical_qty) return fail(fmt::format("Invalid physicalQty: {}", qoh_sent_value(body, "physicalQty")));
  if (!std::isfinite(*request.physical_qty) || *request.physical_qty < 0)
    return fail("Physical Quantity On Hand must be zero or greater");
  // A cost that is not a finite number would post 0 (NaN, minus infinity)
  // or an endless amount (infinity) in place of the cost the counter gave.
  if (request.cost_provided && (!request.cost || !std::isfinite(*request.cost)))
    return fail(fmt::format("Invalid cost: {}", qoh_sent_value(body, "cost")));
  return {};
}

// RATE or REFCOST of the chosen unit row: its number, or its text parsed
// (0 when it does not parse).
double qoh_unit_number(const Json& row, std::string_view key) { return shared::json_f64(row, key); }

// The columns of the tables the adjustment writes; the ones it cannot post
// without must be there.
Result<ColumnCache> qoh_tables_read(Connection& connection) {
  auto cache = ardenoacc_table_columns(connection,
                                       {"ST_AJ", "ST_AJDTL", "ST_TR", "ST_TR_CALC", "ST_ITEM", "ST_ITEM_UOM"});
  if (!cache) return std::unexpected(cache.error());
  for (const char* table : {"ST_AJ", "ST_AJDTL", "ST_TR"}) {
    if (!cache->count(table)) return fail(fmt::format("Ardeno Accounting table {} is unavailable", table));
  }
  return cache;
}

// The item's own description, else the one the request gives; an item that
// does not exist fails.
Result<std::string> qoh_item_description(Connection& connection, const QohRequest& request,
                                         const std::string& item_literal) {
  auto items = ardenoacc_query_rows(
      connection, fmt::format("SELECT FIRST 1 CAST(DESCRIPTION AS VARCHAR(600)) AS DESCRIPTION FROM ST_ITEM WHERE "
                              "UPPER(CODE)=UPPER({})",
                              item_literal));
  if (!items) return std::unexpected(items.error());
  if (items->empty()) return fail(fmt::format("Item code {} does not exist", request.product));
  std::string description = shared::json_text(items->front(), "DESCRIPTION");
  if (description.empty()) description = request.description;
  return description;
}

// The input's unit, rate and unit cost: the item's base unit, and the cost
// the request gives when it gives one.
Result<void> qoh_base_unit_read(Connection& connection, const QohRequest& request, const std::string& item_literal,
                                StockAdjustmentInput& input) {
  const JsonRows units = ardenoacc_query_rows_or_empty(
      connection,
      fmt::format("SELECT FIRST 1 CAST(UOM AS VARCHAR(40)) AS UOM, CAST(COALESCE(RATE,1) AS DOUBLE PRECISION) AS "
                  "RATE, CAST(COALESCE(REFCOST,0) AS DOUBLE PRECISION) AS REFCOST FROM ST_ITEM_UOM WHERE "
                  "UPPER(CODE)=UPPER({}) ORDER BY CASE WHEN COALESCE(RATE,1)=1 THEN 0 ELSE 1 END, COALESCE(RATE,1)",
                  item_literal));
  if (!units.empty()) {
    input.uom = shared::json_text(units.front(), "UOM");
    const double rate = qoh_unit_number(units.front(), "RATE");
    input.rate = rate > 0 ? rate : 1;
    input.unit_cost = std::max(0.0, qoh_unit_number(units.front(), "REFCOST"));
  }
  // The count and the balance are in base units: posting their difference
  // under a larger unit would move the stock by that unit's rate times over.
  if (input.rate != 1) return fail(fmt::format("No base unit of rate 1 for item {}", request.product));
  if (request.cost_provided) input.unit_cost = std::max(0.0, *request.cost);
  return {};
}

// The rest of the input, as the request gives it.
void qoh_request_input_fill(const QohRequest& request, std::string description, StockAdjustmentInput& input) {
  input.excel_import = request.excel_import;
  input.location = request.location;
  input.project = request.project;
  input.balance_date = request.balance_date;
  input.item_code = request.product;
  input.physical_qty = *request.physical_qty;
  input.doc_no = request.doc_no;
  input.posting_date = request.post_date;
  input.remark = request.remark;
  input.description = std::move(description);
}

Json qoh_posted_answer(const QohRequest& request, const StockAdjustmentPosted& posted) {
  Json answer = Json::object();
  answer["status"] = "posted";
  answer["docNo"] = request.doc_no;
  answer["docKey"] = posted.doc_key;
  answer["qtyAdjust"] = posted.qty_adjust;
  answer["physicalQty"] = *request.physical_qty;
  return answer;
}

Result<Json> qoh_attempt(const AccountingDbSettings& settings, const Json& body) {
  const QohRequest request = qoh_request_read(body);
  if (auto checked = qoh_request_check(request, body); !checked) return std::unexpected(checked.error());

  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  auto cache = qoh_tables_read(*connection);
  if (!cache) return std::unexpected(cache.error());
  const std::string item_literal = sql_quote(request.product);

  auto description = qoh_item_description(*connection, request, item_literal);
  if (!description) return std::unexpected(description.error());
  StockAdjustmentInput input;
  if (auto unit = qoh_base_unit_read(*connection, request, item_literal, input); !unit) {
    return std::unexpected(unit.error());
  }
  qoh_request_input_fill(request, std::move(*description), input);
  auto posted = stock_adjustment_post(*connection, *cache, input);
  if (!posted) return std::unexpected(posted.error());
  return qoh_posted_answer(request, *posted);
}

}  // namespace

Result<Json> fast_qoh_adjustment_run(const AccountingDbSettings& settings, const Json& body) {
  return ardenoacc_with_fallback(settings,
                                 [&body](const AccountingDbSettings& attempt) { return qoh_attempt(attempt, body); });
}

}  // namespace vontrel::accounting::document_posting
