/*
 * Takes one JSON row and turns it into a price change in the accounting database.
 * excel_price_row_check normalises and validates the row without a connection; excel_price_import
 * then connects, and item_prices_import runs price_row_apply inside one transaction that is rolled
 * back on failure. The unit is resolved before any price is written, because the later statements
 * search by row.uom. After that either a column of ST_ITEM_UOM is set or a rule is updated or
 * inserted, and the item is stamped. The row and the action text are passed by reference and carry
 * the stored unit spelling and the outcome back to the answer.
 */
#include "import_export/excel_prices.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/generators.hpp"
#include "accounting/access/row_writers.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "import_export/import_connection.hpp"
#include "import_export/import_lookups.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::import_export {

using accounting::sql_quote;
using accounting::sql_quote_or_null;

namespace {

// Digits of one date field: at least `min_digits`, at most `max_digits`.
std::optional<int> price_date_field(std::string_view text, std::size_t min_digits, std::size_t max_digits) {
  // The length limit also keeps the number far below the range of int: callers ask for four digits
  // at most.
  if (text.size() < min_digits || text.size() > max_digits) return std::nullopt;
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end must be checked too. For
  // "2024-1-1-" the day field is "1-", which would otherwise pass as 1.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// 2024 and 2000 are leap years, 1900 is not.
bool price_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Gives an SQL expression, not a parameter, so the same text serves the comparison in
// price_rule_match and the insert. An empty date becomes the keyword NULL.
std::string price_date_literal(const std::string& date) {
  return date.empty() ? std::string("NULL") : fmt::format("CAST({} AS DATE)", sql_quote_or_null(date));
}

}  // namespace

// Splits at the first two hyphens and leaves later ones in the day field, where they fail. A
// leading hyphen gives an empty year, which the minimum of one digit refuses. The zero-padded
// result makes text order equal to date order, and the range check in excel_price_row_check
// depends on that.
std::optional<std::string> price_rule_date_parse(std::string_view text) {
  const std::size_t first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  for (char c : text)
    if (c != '-' && (c < '0' || c > '9')) return std::nullopt;
  // The database keeps years 1 to 9999.
  const auto year = price_date_field(text.substr(0, first), 1, 4);
  const auto month = price_date_field(text.substr(first + 1, second - first - 1), 1, 2);
  const auto day = price_date_field(text.substr(second + 1), 1, 2);
  // The month must be known to lie in 1 to 12 before it indexes the table below. The lower bound
  // on the day also catches "2024-1--1", whose day field "-1" is read as a negative number.
  if (!year || !month || !day || *year < 1 || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
  static constexpr int days_in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February 2024 gives 28 + 1 = 29, February 2023 stays at 28.
  const int last = days_in_month[*month - 1] + (*month == 2 && price_leap_year(*year) ? 1 : 0);
  if (*day > last) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", *year, *month, *day);
}

// A price must be a JSON number, null or absent; other types end the check before the code is even
// looked at. A quantity that is not a number leaves the default 0. The checks after that work on
// the normalised fields, so their order decides which message a row with several faults gets.
Result<ExcelPriceRow> excel_price_row_check(const Json& body) {
  ExcelPriceRow row;
  if (body.is_object()) {
    auto price = body.find("price");
    if (price != body.end() && !price->is_null()) {
      if (!price->is_number()) return fail("Invalid Price");
      row.price = price->get<double>();
    }
    auto quantity = body.find("quantity");
    if (quantity != body.end() && quantity->is_number()) row.quantity = quantity->get<double>();
  }
  // The key fields are upper-cased here because the statements compare them with upper-cased
  // columns. Discount and note keep their case, as they are stored and not searched.
  row.code = shared::ascii_upper(shared::json_field_text(body, "code"));
  row.uom = shared::ascii_upper(shared::json_field_text(body, "uom"));
  row.price_tag = shared::ascii_upper(shared::json_field_text(body, "priceTag"));
  row.company = shared::ascii_upper(shared::json_field_text(body, "company"));
  row.discount = shared::json_field_text(body, "discount");
  row.note = shared::json_field_text(body, "note");
  const std::string date_from = shared::json_field_text(body, "dateFrom");
  const std::string date_to = shared::json_field_text(body, "dateTo");

  // Only the code is required. The sizes are counted in bytes, so a letter outside ASCII takes
  // more than one.
  if (row.code.empty() || row.code.size() > 30 || row.uom.size() > 20 || row.price_tag.size() > 20 ||
      row.company.size() > 20)
    return fail("Invalid Item Code, UOM, PriceTag or Company code");
  // NaN compares false with everything, so the test for a negative value alone would let it
  // through.
  if (!std::isfinite(row.quantity) || row.quantity < 0 || (row.price && (!std::isfinite(*row.price) || *row.price < 0)))
    return fail("Quantity and Price must be zero or greater");
  // The test is for presence, not value: a price of 0 is a price and needs no discount.
  if (!row.price && row.discount.empty()) return fail("Provide a Price or Discount");
  // The pairs hold pointers so that one loop can write both results into the row. An empty date
  // stays empty and leaves that end of the range open.
  for (auto [text, parsed] : {std::pair{&date_from, &row.date_from}, std::pair{&date_to, &row.date_to}}) {
    if (text->empty()) continue;
    auto date = price_rule_date_parse(*text);
    if (!date) return fail("Invalid price-rule date");
    *parsed = std::move(*date);
  }
  // Compared as dates: the written forms may differ in width (2024-9-1).
  if (!row.date_from.empty() && !row.date_to.empty() && row.date_from > row.date_to)
    return fail("Date From must not be after Date To");
  // The tag was upper-cased above, so "refprice" is recognised too. The flag later sends the row
  // to ST_ITEM_UOM instead of the rule table, where no customer, quantity, dates or discount could
  // be kept.
  row.reference_price = row.price_tag == "REFCOST" || row.price_tag == "REFPRICE";
  if (row.reference_price && (!row.price || !row.company.empty() || row.quantity != 0 || !row.date_from.empty() ||
                              !row.date_to.empty() || !row.discount.empty()))
    return fail("REFCOST / REFPRICE require only Item Code, UOM and Price");
  return row;
}

// NULL and empty text count as the same tag or company, and a NULL quantity counts as 0. The dates
// use IS NOT DISTINCT FROM because NULL = NULL is not true in SQL, so an undated rule would not be
// found with a plain equals sign. The unit is upper-cased again because row.uom may by now hold
// the stored spelling, such as Pcs.
std::string price_rule_match(const ExcelPriceRow& row) {
  return fmt::format(
      "{} AND UPPER(UOM)={} AND UPPER(COALESCE(PRICETAG,''))={} AND UPPER(COALESCE(COMPANY,''))={} AND "
      "COALESCE(QTY,0)={} AND DATEFROM IS NOT DISTINCT FROM {} AND DATETO IS NOT DISTINCT FROM {} AND TAGTYPE='C'",
      import_code_match(row.code), sql_quote_or_null(shared::ascii_upper(row.uom)), sql_quote(row.price_tag),
      sql_quote(row.company), accounting::sql_number_text(row.quantity), price_date_literal(row.date_from),
      price_date_literal(row.date_to));
}

namespace {

// Leaves row.uom as the database spells it. With no unit given, the item must have exactly one
// base unit; none and several are refused alike.
Result<void> price_row_unit_resolve(accounting::Connection& connection, ExcelPriceRow& row) {
  if (row.uom.empty()) {
    auto bases = accounting::ardenoacc_query_rows(
        connection, fmt::format("SELECT UOM FROM ST_ITEM_UOM WHERE {} AND ISBASE=TRUE", import_code_match(row.code)));
    if (!bases) return std::unexpected(bases.error());
    if (bases->size() != 1) return fail(fmt::format("{} must have exactly one base UOM; specify a UOM", row.code));
    row.uom = shared::ascii_upper(shared::json_text(bases->front(), "UOM"));
  }
  // Runs for a base unit as well. A request for "pcs" arrives as PCS, matches UPPER of the stored
  // Pcs, and row.uom becomes Pcs, which is what a new rule and the answer then use.
  auto units = accounting::ardenoacc_query_rows(
      connection, fmt::format("SELECT FIRST 1 UOM FROM ST_ITEM_UOM WHERE {} AND UPPER(UOM)={}",
                              import_code_match(row.code), sql_quote_or_null(row.uom)));
  if (!units) return std::unexpected(units.error());
  if (units->empty()) return fail(fmt::format("UOM {} does not exist for {}", row.uom, row.code));
  row.uom = shared::json_text(units->front(), "UOM");
  return {};
}

// Finds the rule by its full key and updates it, or inserts one when there is none. It needs the
// resolved unit and an open transaction, since a tag may be created before a later step fails.
Result<void> price_rule_write(accounting::Connection& connection, ExcelPriceRow& row, std::string& action) {
  if (!row.company.empty()) {
    auto customers = accounting::ardenoacc_query_rows(
        connection, fmt::format("SELECT FIRST 1 CODE FROM AR_CUSTOMER WHERE {}", import_code_match(row.company)));
    if (!customers) return std::unexpected(customers.error());
    if (customers->empty()) return fail(fmt::format("Customer {} does not exist", row.company));
  }
  if (!row.price_tag.empty())
    if (auto resolved = master_code_resolve(connection, "ST_PRICETAG", row.price_tag); !resolved) return resolved;

  const std::string match = price_rule_match(row);
  auto rules = accounting::ardenoacc_query_rows(connection, "SELECT DTLKEY FROM ST_ITEM_PRICE WHERE " + match);
  if (!rules) return std::unexpected(rules.error());
  // Nothing in the key tells such rules apart, so the row is refused instead of changing an
  // arbitrary one.
  if (rules->size() > 1)
    return fail("Multiple matching price rules exist; resolve them in Maintain Stock Item before importing");

  auto types = accounting::fb_table_columns(connection, "ST_ITEM_PRICE");
  if (!types) return std::unexpected(types.error());
  std::vector<accounting::ParamColumn> values;
  // Both values are written on every import. A row with only a discount sets the stored price to
  // NULL, and a row with only a price empties the stored discount.
  values.push_back({"STOCKVALUE", row.price ? accounting::SqlParam(*row.price) : accounting::SqlParam()});
  values.push_back({"DISCOUNT", row.discount});
  // The column is looked up because not every database has it. Without it an empty note passes,
  // but a note with text fails the row so that it is not dropped silently.
  auto note = types->find("NOTE");
  if (note != types->end()) {
    values.push_back({"NOTE", note->second.field_type == accounting::field_type::blob
                                  ? accounting::SqlParam(accounting::Binary{row.note})
                                  : accounting::SqlParam(row.note)});
  } else if (!row.note.empty()) {
    return fail("Ardeno Account ST_ITEM_PRICE does not support Note");
  }

  Result<std::uint64_t> written;
  // An update goes by the rule's own key and leaves the matched columns as stored; a new rule must
  // also write the columns that price_rule_match compares, or the next import would not find it.
  if (rules->size() == 1) {
    auto key_member = rules->front().find("DTLKEY");
    auto key = shared::json_int_parse(key_member == rules->front().end() ? nullptr : &*key_member);
    if (!key) return fail("Invalid price rule key");
    written = accounting::ardenoacc_update_row(connection, "ST_ITEM_PRICE", values, "DTLKEY=?", {*key});
  } else {
    action = "added";
    accounting::column_param_push(*types, values, "CODE", row.code);
    accounting::column_param_push(*types, values, "UOM", row.uom);
    // An empty tag or company is stored as NULL, which the match reads as empty text again.
    accounting::column_param_push(*types, values, "PRICETAG", row.price_tag.empty() ? Json() : Json(row.price_tag));
    accounting::column_param_push(*types, values, "COMPANY", row.company.empty() ? Json() : Json(row.company));
    accounting::column_param_push(*types, values, "QTY", row.quantity);
    accounting::column_param_push(*types, values, "TAGTYPE", "C");
    // The key, the sequence number and the dates are SQL expressions, so they travel apart from
    // the bound values. MAX over no rows is NULL, so an item's first rule gets SEQ 1; with a
    // highest SEQ of 1000 the next is 1001.
    written = accounting::ardenoacc_insert_row(
        connection, "ST_ITEM_PRICE",
        {{"DTLKEY", "NEXT VALUE FOR ST_ITEM_PRICE"},
         {"SEQ",
          fmt::format("COALESCE((SELECT MAX(SEQ)+1 FROM ST_ITEM_PRICE WHERE {}),1)", import_code_match(row.code))}},
        values, {{"DATEFROM", price_date_literal(row.date_from)}, {"DATETO", price_date_literal(row.date_to)}});
  }
  if (!written) return std::unexpected(written.error());
  return {};
}

// The item is looked up first, so an unknown code is reported as such and not as an item without a
// base unit.
Result<void> price_row_apply(accounting::Connection& connection, ExcelPriceRow& row, std::string& action,
                             std::int64_t now_seconds) {
  auto items = accounting::ardenoacc_query_rows(
      connection, fmt::format("SELECT FIRST 1 CODE FROM ST_ITEM WHERE {}", import_code_match(row.code)));
  if (!items) return std::unexpected(items.error());
  if (items->empty()) return fail(fmt::format("Item code {} does not exist", row.code));
  if (auto resolved = price_row_unit_resolve(connection, row); !resolved) return resolved;

  // The price can be read without a test because the row check demands one for these tags. The
  // action stays "updated", as no rule is inserted.
  if (row.reference_price) {
    // The column is one of the two reserved tags, never other input.
    const accounting::SqlParam params[] = {*row.price, shared::ascii_upper(row.uom)};
    auto updated =
        result_error_text(connection.execute(fmt::format("UPDATE ST_ITEM_UOM SET {}=? WHERE {} AND UPPER(UOM)=?",
                                                         row.price_tag, import_code_match(row.code)),
                                             params));
    if (!updated) return std::unexpected(updated.error());
  } else if (auto written = price_rule_write(connection, row, action); !written) {
    return written;
  }

  auto item_types = accounting::fb_table_columns(connection, "ST_ITEM");
  if (!item_types) return std::unexpected(item_types.error());
  // The stamp is written only where the column exists, and in the same transaction, so it changes
  // together with the price or not at all.
  if (item_types->contains("LASTMODIFIED")) {
    const accounting::SqlParam params[] = {now_seconds};
    auto stamped = result_error_text(connection.execute(
        fmt::format("UPDATE ST_ITEM SET LASTMODIFIED=? WHERE {}", import_code_match(row.code)), params));
    if (!stamped) return std::unexpected(stamped.error());
  }
  return {};
}

}  // namespace

// The result of the rollback is dropped so that the caller gets the error that stopped the row. By
// then row and action may already have been changed, so they mean something only after success.
Result<void> item_prices_import(accounting::Connection& connection, ExcelPriceRow& row, std::string& action,
                                std::int64_t now_seconds) {
  auto transaction = accounting::Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  if (auto applied = price_row_apply(connection, row, action, now_seconds); !applied) {
    (void)transaction->rollback();
    return applied;
  }
  return transaction->commit();
}

Result<Json> excel_price_import(const accounting::AccountingDbSettings& settings, const Json& body,
                                std::int64_t now_seconds) {
  auto row = excel_price_row_check(body);
  if (!row) return std::unexpected(row.error());
  auto connection = import_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  // A new rule takes its key from this generator, so it must be ready before the transaction
  // starts. The reserved tags insert no rule and skip it.
  if (!row->reference_price)
    if (auto ready = accounting::ardenoacc_generator_exists(*connection, "ST_ITEM_PRICE", "DTLKEY"); !ready)
      return std::unexpected(ready.error());
  std::string action = "updated";
  if (auto imported = item_prices_import(*connection, *row, action, now_seconds); !imported)
    return std::unexpected(imported.error());
  // The unit is read after the import, when it holds the stored spelling.
  return Json{{"action", action}, {"uom", row->uom}};
}

}  // namespace vontrel::import_export
