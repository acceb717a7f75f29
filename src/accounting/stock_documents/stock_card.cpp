#include "accounting/stock_documents/stock_card.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>

#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/stock_documents/read_fallback.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"
#include "shared/json_writer.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::stock_documents {
namespace {

struct StockCardRequest {
  std::string product;
  std::string location;
  std::string date_from;  // empty: the period has no start
  std::string date_to;    // empty: no end
  std::string doc_type;
};

StockCardRequest stock_card_request_read(const Json& body) {
  StockCardRequest request;
  request.product = shared::json_field_text(body, "product");
  request.location = shared::json_field_text(body, "location");
  if (shared::json_bool_or(body, "useDateFrom", true)) {
    request.date_from = shared::text_first_10(shared::json_field_text(body, "dateFrom"));
  }
  if (shared::json_bool_or(body, "useDateTo", false)) {
    request.date_to = shared::text_first_10(shared::json_field_text(body, "dateTo"));
  }
  request.doc_type = shared::json_field_text(body, "docType");
  return request;
}

std::string trimmed_text(const Json& row, std::string_view key) { return shared::json_text(row, key); }

// A movement straight from its fetched row, by the columns' places in the
// movement SELECT: a card can hold many thousands of movements, and a
// keyed row object for each would cost as much again.
double movement_number(const ColumnValue& value) {
  if (const double* floating = value.floating()) return *floating;
  const Json json = column_value_json(value);
  return shared::json_number_or_zero(&json);
}

// As json_text reads the value of a row object.
std::string movement_text(const ColumnValue& value) {
  const Json json = column_value_json(value);
  if (json.is_string()) return std::string(shared::trim(json.get_ref<const std::string&>()));
  return std::string(shared::trim(shared::json_value_text_opt(json).value_or(std::string())));
}

// Room for a card of some 200,000 movements at once. Growing by doubling
// would copy the card and hold both copies; and this is above the largest
// size the allocator serves from its own heap, so the card's text is a
// mapping of its own, given back whole once the answer is sent. Pages never
// written are never resident.
constexpr std::size_t card_room = (std::size_t{32} << 20) + 1;

// The movements written into the answer as the fetch hands them over, so
// a card of many thousands of movements is held once, as its text.
class MovementWriter final : public RowSink {
 public:
  explicit MovementWriter(std::string& out) : out_(&out) {}

  void columns(std::span<const std::string>) override {}

  void row(std::span<ColumnValue> values) override {
    std::string& out = *out_;
    if (written_++ > 0) out += ',';
    if (values.size() < 7) {
      out += "{}";
      return;
    }
    out += "{\"postdate\":";
    shared::append_json_quoted(out, shared::text_first_10(movement_text(values[0])));
    out += ",\"doctype\":";
    shared::append_json_quoted(out, movement_text(values[1]));
    out += ",\"docno\":";
    shared::append_json_quoted(out, movement_text(values[2]));
    out += ",\"qty\":";
    shared::append_compact_json(out, Json(movement_number(values[3])));
    out += ",\"cost\":";
    shared::append_compact_json(out, Json(movement_number(values[4])));
    out += ",\"price\":";
    shared::append_compact_json(out, Json(movement_number(values[5])));
    out += ",\"dockey\":";
    shared::append_compact_json(out, column_value_json(values[6]));
    out += '}';
  }

 private:
  std::string* out_;
  std::size_t written_ = 0;
};

// The item's description; empty for an item the database does not hold.
Result<std::string> item_description_read(Connection& connection, const std::string& product) {
  auto item = ardenoacc_query_rows(
      connection,
      fmt::format("SELECT CAST(DESCRIPTION AS VARCHAR(600)) AS DESCRIPTION FROM ST_ITEM WHERE CODE={}", product));
  if (!item) return std::unexpected(item.error());
  return item->empty() ? std::string() : trimmed_text(item->front(), "DESCRIPTION");
}

// The quantity held before the period starts; 0 when it has no start.
Result<double> brought_forward_balance(Connection& connection, const StockCardRequest& request,
                                       const std::string& product, const std::string& location_filter) {
  double balance = 0;
  if (!request.date_from.empty()) {
    auto brought_forward = ardenoacc_query_rows(
        connection, fmt::format("SELECT CAST(COALESCE(SUM(QTY),0) AS DOUBLE PRECISION) AS BAL FROM ST_TR WHERE "
                                "ITEMCODE={} AND POSTDATE < {}{}",
                                product, sql_quote(request.date_from), location_filter));
    if (!brought_forward) return std::unexpected(brought_forward.error());
    if (!brought_forward->empty()) balance = shared::json_f64(brought_forward->front(), "BAL");
  }
  return balance;
}

// The movements of the period, of the one document type when asked for, in
// the order they were posted.
std::string movements_sql_build(const StockCardRequest& request, const std::string& product,
                                const std::string& location_filter) {
  std::string movements_sql = fmt::format(
      "SELECT CAST(POSTDATE AS DATE) AS POSTDATE, CAST(DOCTYPE AS VARCHAR(20)) AS DOCTYPE, CAST(DOCNO AS "
      "VARCHAR(80)) AS DOCNO, CAST(QTY AS DOUBLE PRECISION) AS QTY, CAST(COST AS DOUBLE PRECISION) AS COST, "
      "CAST(PRICE AS DOUBLE PRECISION) AS PRICE, DOCKEY FROM ST_TR WHERE ITEMCODE={}{}",
      product, location_filter);
  if (!request.date_from.empty()) movements_sql += fmt::format(" AND POSTDATE>={}", sql_quote(request.date_from));
  if (!request.date_to.empty()) movements_sql += fmt::format(" AND POSTDATE<={}", sql_quote(request.date_to));
  if (!request.doc_type.empty()) movements_sql += fmt::format(" AND DOCTYPE={}", sql_quote(request.doc_type));
  movements_sql += " ORDER BY POSTDATE, DOCKEY";
  return movements_sql;
}

// The active locations as the card's list of codes and descriptions.
void locations_append(std::string& out, const JsonRows& location_rows) {
  bool first = true;
  for (const Json& row : location_rows) {
    out += first ? "{\"code\":" : ",{\"code\":";
    first = false;
    shared::append_json_quoted(out, trimmed_text(row, "CODE"));
    out += ",\"description\":";
    shared::append_json_quoted(out, trimmed_text(row, "DESCRIPTION"));
    out += '}';
  }
}

}  // namespace

Result<StockAnswer> stock_card_query(const AccountingDbSettings& settings, const Json& body) {
  const StockCardRequest request = stock_card_request_read(body);
  if (request.product.empty()) return fail("Product is required");
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  const std::string product = sql_quote(request.product);
  const std::string location_filter =
      request.location.empty() ? std::string() : fmt::format(" AND LOCATION={}", sql_quote(request.location));

  auto description = item_description_read(*connection, product);
  if (!description) return std::unexpected(description.error());
  auto location_rows = ardenoacc_query_rows(
      *connection,
      "SELECT CAST(CODE AS VARCHAR(40)) AS CODE, CAST(DESCRIPTION AS VARCHAR(400)) AS DESCRIPTION FROM ST_LOCATION "
      "WHERE ISACTIVE=true ORDER BY CODE");
  if (!location_rows) return std::unexpected(location_rows.error());
  auto balance = brought_forward_balance(*connection, request, product, location_filter);
  if (!balance) return std::unexpected(balance.error());
  const std::string movements_sql = movements_sql_build(request, product, location_filter);

  // Members in the order the card has always had them.
  WrittenJson card;
  std::string& out = card.text;
  out.reserve(card_room);
  out += "{\"description\":";
  shared::append_json_quoted(out, *description);
  out += ",\"balanceCd\":";
  shared::append_compact_json(out, Json(*balance));
  out += ",\"rows\":[";
  MovementWriter movements(out);
  if (auto fetched = connection->query_into(movements_sql, movements); !fetched) {
    return fail(fmt::format("{} | SQL: {}", fetched.error().message, movements_sql));
  }
  connection->close();
  out += "],\"locations\":[";
  locations_append(out, *location_rows);
  out += "]}";
  return card;
}

Result<StockAnswer> stock_card_with_fallback(const AccountingDbSettings& settings, const Json& body) {
  return ardenoacc_read_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return stock_card_query(attempt, body); });
}

}  // namespace vontrel::accounting::stock_documents
