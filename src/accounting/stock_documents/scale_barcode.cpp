/*
 * Finds the scale set-up row for a department, sequence number and code length with one joined
 * SELECT and turns the first row into a JSON answer. Connecting, querying and building the answer
 * all happen inside the callback given to the read fallback, so they use the settings passed to
 * that call. Finding no row is a normal answer, while connection and query errors go back to the
 * fallback.
 */
#include "accounting/stock_documents/scale_barcode.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/stock_documents/read_fallback.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::stock_documents {
namespace {

// A body that is no object, a missing key or an unreadable value gives 0, so without "seq" the
// statement looks for SEQ=0 instead of failing.
std::int64_t scale_int_field(const Json& body, const char* key) {
  if (!body.is_object()) return 0;
  const auto it = body.find(key);
  return shared::json_int_parse(it == body.end() ? nullptr : &*it).value_or(0);
}

}  // namespace

Result<Json> scale_barcode_item_lookup(const AccountingDbSettings& settings, const Json& body) {
  return ardenoacc_read_with_fallback(settings, [&](const AccountingDbSettings& attempt) -> Result<Json> {
    auto connection = ardenoacc_connect(attempt);
    if (!connection) return std::unexpected(connection.error());
    auto rows = ardenoacc_query_rows(
        *connection,
        fmt::format("SELECT hd.SCALEMODE, CAST(dt.PRODUCT AS VARCHAR(480)) AS PRODUCT, CAST(dt.UOM AS VARCHAR(480)) "
                    "AS UOM FROM SCALE_DT dt JOIN SCALE_HD hd ON dt.DOCKEY=hd.DOCKEY WHERE dt.SEQ={} AND hd.CODE={} "
                    "AND hd.CODELENGTH={}",
                    scale_int_field(body, "seq"), sql_quote_or_null(shared::json_field_text(body, "department")),
                    scale_int_field(body, "codeLength")));
    if (!rows) return std::unexpected(rows.error());
    Json answer = Json::object();
    answer["status"] = 0;
    answer["found"] = !rows->empty();
    if (!rows->empty()) {
      const Json& row = rows->front();
      const auto mode = row.is_object() ? row.find("SCALEMODE") : row.end();
      // The mode keeps the JSON type the row has, unlike the two text fields below; a row without
      // the column gives null.
      answer["scaleMode"] = row.is_object() && mode != row.end() ? *mode : Json();
      answer["product"] = shared::json_text(row, "PRODUCT");
      answer["uom"] = shared::json_text(row, "UOM");
    }
    return answer;
  });
}

}  // namespace vontrel::accounting::stock_documents
