/*
 * Writes the barcodes, categories and price-tag prices that come with one item row of an import.
 * Once its value has passed the first checks, an element is looked up in the database, and the
 * rows found decide between an insert, an update, no write and an error. An error is returned at
 * once and nothing is undone here, so the caller's transaction has to cover the entire call.
 */
#include "import_export/excel_item_lists.hpp"

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/sql_literals.hpp"
#include "import_export/import_connection.hpp"
#include "import_export/import_lookups.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"

namespace vontrel::import_export {

using accounting::sql_quote_or_null;

// One foreign row is enough for true. False for a non-empty list therefore means that every row
// belongs to this item and unit, which item_barcode_apply relies on.
bool rows_have_other_code_uom(const accounting::JsonRows& rows, std::string_view code, std::string_view uom) {
  for (const Json& row : rows) {
    if (!shared::eq_ignore_ascii_case(shared::json_text(row, "CODE"), code) ||
        !shared::eq_ignore_ascii_case(shared::json_text(row, "UOM"), uom))
      return true;
  }
  return false;
}

// The SELECT and the UPDATE of item_tag_price_apply share this text, so the rows found are the
// rows changed. A null quantity counts as 0, while a rule with quantity 10 is not matched and
// keeps its price. `uom` must come upper-cased, as it is compared with UPPER(UOM).
std::string item_price_tag_match(std::string_view code, std::string_view uom, std::string_view tag) {
  return fmt::format("{} AND UPPER(UOM)={} AND PRICETAG={} AND TAGTYPE='C' AND COMPANY IS NULL AND DATEFROM IS NULL "
                     "AND DATETO IS NULL AND COALESCE(QTY,0)=0 AND (DISCOUNT IS NULL OR DISCOUNT='')",
                     import_code_match(code), sql_quote_or_null(uom), sql_quote_or_null(tag));
}

namespace {

// The string elements of an array member; other elements and other kinds
// of the member give nothing.
std::vector<std::string> item_list_texts(const Json& body, const char* key) {
  std::vector<std::string> texts;
  auto member = body.find(key);
  if (member == body.end() || !member->is_array()) return texts;
  for (const Json& element : *member)
    if (element.is_string()) texts.push_back(element.get<std::string>());
  return texts;
}

// The lookup goes by barcode alone, across all items. If A1/PCS holds the barcode, importing it
// again for A1/PCS writes nothing, while A1/BOX or B2/PCS gets the error.
Result<void> item_barcode_apply(accounting::Connection& connection, const std::string& code, const std::string& uom,
                                const std::string& barcode) {
  // A blank cell of the workbook is no barcode; storing it would match
  // nothing and pile up empty rows with every import.
  if (shared::trim(barcode).empty()) return {};
  auto rows = accounting::ardenoacc_query_rows(
      connection, fmt::format("SELECT CODE,UOM FROM ST_ITEM_BARCODE WHERE BARCODE={}", sql_quote_or_null(barcode)));
  if (!rows) return std::unexpected(rows.error());
  // This has to come before the test for an existing row, which would otherwise accept another
  // item's barcode as already stored.
  if (rows_have_other_code_uom(*rows, code, uom))
    return fail(fmt::format("Barcode {} belongs to another item or UOM", barcode));
  if (!rows->empty()) return {};
  const accounting::SqlParam params[] = {code, uom, barcode};
  auto inserted = result_error_text(connection.execute(
      "INSERT INTO ST_ITEM_BARCODE (AUTOKEY,CODE,UOM,BARCODE) VALUES (NEXT VALUE FOR ST_ITEM_BARCODE,?,?,?)", params));
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

Result<void> item_category_apply(accounting::Connection& connection, const std::string& code,
                                 const std::string& category) {
  if (auto resolved = master_code_resolve(connection, "ST_CATEGORY", category); !resolved) return resolved;
  // Case is ignored in this comparison, so "Food" is not added beside "FOOD"; the insert below
  // stores the category as it was sent.
  auto rows = accounting::ardenoacc_query_rows(
      connection, fmt::format("SELECT CODE FROM ST_ITEM_CATEGORY WHERE UPPER(CODE)={} AND UPPER(CATEGORY)=UPPER({})",
                              sql_quote_or_null(code), sql_quote_or_null(category)));
  if (!rows) return std::unexpected(rows.error());
  if (!rows->empty()) return {};
  const accounting::SqlParam params[] = {code, category};
  auto inserted =
      result_error_text(connection.execute("INSERT INTO ST_ITEM_CATEGORY (CODE,CATEGORY) VALUES (?,?)", params));
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

// The price stays raw JSON so that item_tag_price_apply can check it and fail the row.
struct TagPrice {
  std::string tag;
  Json price;  // null when the element has none
};

std::vector<TagPrice> item_tag_prices(const Json& body, const Json& uom_fields) {
  std::vector<TagPrice> list;
  auto member = body.find("priceTags");
  if (member != body.end() && member->is_array()) {
    for (const Json& element : *member) {
      TagPrice entry{shared::json_field_text(element, "tag"), Json()};
      if (element.is_object()) {
        auto price = element.find("price");
        if (price != element.end()) entry.price = *price;
      }
      list.push_back(std::move(entry));
    }
  }
  // The single tag takes its price from REFPRICE and goes last. With priceTags giving A the price
  // 5, priceTag A and REFPRICE 6, the price 5 is applied first and 6 after it.
  const std::string price_tag = shared::json_field_text(body, "priceTag");
  auto refprice = uom_fields.find("REFPRICE");
  if (!price_tag.empty() && refprice != uom_fields.end()) list.push_back({price_tag, *refprice});
  return list;
}

Result<void> item_tag_price_apply(accounting::Connection& connection, const std::string& code, const std::string& uom,
                                  const TagPrice& entry) {
  // Checked before any query; 0 is a valid price.
  const auto price = json_number_f64(&entry.price);
  if (!price || !std::isfinite(*price) || *price < 0) return fail("Invalid Price Tag price");
  if (auto resolved = master_code_resolve(connection, "ST_PRICETAG", entry.tag); !resolved) return resolved;
  const std::string match = item_price_tag_match(code, uom, entry.tag);
  auto rules = accounting::ardenoacc_query_rows(connection, "SELECT DTLKEY FROM ST_ITEM_PRICE WHERE " + match);
  if (!rules) return std::unexpected(rules.error());
  Result<std::uint64_t> written;
  if (!rules->empty()) {
    const accounting::SqlParam params[] = {*price};
    written = result_error_text(connection.execute("UPDATE ST_ITEM_PRICE SET STOCKVALUE=? WHERE " + match, params));
  } else {
    // The code is bound twice, first for the MAX(SEQ) subquery and then for the CODE column. An
    // item whose highest SEQ is 3 gets 4; with no rules MAX is null and COALESCE gives 1.
    const accounting::SqlParam params[] = {code, code, uom, entry.tag, *price};
    written = result_error_text(connection.execute(
        "INSERT INTO ST_ITEM_PRICE (DTLKEY,SEQ,CODE,UOM,PRICETAG,TAGTYPE,STOCKVALUE) VALUES (NEXT VALUE FOR "
        "ST_ITEM_PRICE,COALESCE((SELECT MAX(SEQ)+1 FROM ST_ITEM_PRICE WHERE CODE=?),1),?,?,?,'C',?)",
        params));
  }
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace

Result<void> excel_item_lists_apply(accounting::Connection& connection, const std::string& code, const std::string& uom,
                                    const Json& body, const Json& uom_fields) {
  for (const std::string& barcode : item_list_texts(body, "barcodes"))
    if (auto applied = item_barcode_apply(connection, code, uom, barcode); !applied) return applied;
  for (const std::string& category : item_list_texts(body, "categories"))
    if (auto applied = item_category_apply(connection, code, category); !applied) return applied;
  for (const TagPrice& entry : item_tag_prices(body, uom_fields))
    if (auto applied = item_tag_price_apply(connection, code, uom, entry); !applied) return applied;
  return {};
}

}  // namespace vontrel::import_export
