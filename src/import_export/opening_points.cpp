/*
 * Keeps an opening points balance in SL_PT under a document number derived from code and date. The
 * import looks for a row with that number, then either updates it in place or inserts a new one.
 * The insert makes sure the SL_PT generator exists before drawing a key from it. A failure at any
 * step goes straight back to the caller with no rollback here, so undoing earlier steps is left to
 * the surrounding transaction.
 */
#include "import_export/opening_points.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/row_writers.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "shared/ascii.hpp"
#include "shared/hex_digits.hpp"
#include "shared/json_readers.hpp"
#include "shared/sha256.hpp"

namespace vontrel::import_export {

// The code is hashed exactly as given, so "C1" and "c1" lead to different numbers; a caller must
// pass the same spelling to reach the same document. The result is 19 characters long: the prefix
// and 16 hexadecimal digits.
std::string opening_points_document_number(std::string_view code, std::string_view date) {
  const std::string text = fmt::format("{}|{}", code, date);
  const shared::Sha256Digest digest = shared::sha256(text);
  std::string number = "OP-";
  for (std::size_t i = 0; i < 8; ++i) shared::hex_append(number, digest[i], shared::HexCase::upper);
  return number;
}

namespace {

Result<void> opening_points_insert(accounting::Connection& connection, const std::string& number, std::string_view code,
                                   std::string_view company_name, std::string_view date, double points) {
  auto cache = accounting::ardenoacc_table_columns(connection, {"SL_PT"});
  if (!cache) return std::unexpected(cache.error());
  auto generators = accounting::ardenoacc_query(
      connection, "SELECT COUNT(*) FROM RDB$GENERATORS WHERE TRIM(RDB$GENERATOR_NAME)='SL_PT'");
  if (!generators) return std::unexpected(generators.error());
  // A generator created here is set to the highest DOCKEY in use, so that new keys do not collide
  // with existing rows. With a highest key of 41 the first key drawn is 42; an empty table counts
  // as 0 and gives 1.
  if (*generators == 0) {
    auto highest = accounting::ardenoacc_query(connection, "SELECT COALESCE(MAX(DOCKEY),0) FROM SL_PT");
    if (!highest) return std::unexpected(highest.error());
    if (auto made = accounting::ardenoacc_execute(connection, "CREATE SEQUENCE SL_PT"); !made) return made;
    if (auto set = accounting::ardenoacc_execute(connection, fmt::format("SET GENERATOR SL_PT TO {}", *highest)); !set)
      return set;
  }
  auto key = accounting::ardenoacc_gen_id(connection, "SL_PT", 1);
  if (!key) return std::unexpected(key.error());
  using accounting::AccValue;
  // The source fields repeat this document's own number and date. FROMDOCTYPE "OP" is what a later
  // import checks before it replaces the points.
  const accounting::AccRow row = {
      {"DOCKEY", AccValue::Int(*key)},
      {"DOCNO", AccValue::Text(number)},
      {"DOCDATE", AccValue::Date(std::string(date))},
      {"CODE", AccValue::Text(std::string(code))},
      {"COMPANYNAME", AccValue::Text(std::string(company_name))},
      {"POINTS", AccValue::Float(points)},
      {"FROMDOCTYPE", AccValue::Text("OP")},
      {"FROMDOCNO", AccValue::Text(number)},
      {"FROMDOCDATE", AccValue::Date(std::string(date))},
      {"FROMDOCAMT", AccValue::Float(0)},
      {"DESCRIPTION", AccValue::Text("Opening Points imported from Excel")},
      {"CANCELLED", AccValue::Bool(false)},
      {"ROWVER", AccValue::Int(0)},
  };
  return accounting::ardenoacc_insert(connection, *cache, "SL_PT", row);
}

}  // namespace

Result<void> opening_points_import(accounting::Connection& connection, std::string_view code,
                                   std::string_view company_name, std::string_view date, double points) {
  const std::string number = opening_points_document_number(code, date);
  auto rows = accounting::ardenoacc_query_rows(
      connection,
      fmt::format("SELECT DOCKEY,CODE,FROMDOCTYPE,CANCELLED FROM SL_PT WHERE DOCNO={}", accounting::sql_quote(number)));
  if (!rows) return std::unexpected(rows.error());
  // With two rows there is no telling which one to replace, so neither is touched.
  if (rows->size() >= 2) return fail("Duplicate Opening Point document numbers exist");
  if (rows->size() == 1) {
    const Json& document = rows->front();
    // Only a row of the same customer, of type OP and not cancelled, may be overwritten; any other
    // holder of the number stops the import.
    if (!shared::eq_ignore_ascii_case(shared::json_text(document, "CODE"), code) ||
        shared::json_text(document, "FROMDOCTYPE") != "OP" || shared::json_flag_any(document, {"CANCELLED"}))
      return fail("Opening Point document cannot be replaced");
    auto dockey = document.find("DOCKEY");
    auto key = shared::json_int_parse(dockey == document.end() ? nullptr : &*dockey);
    if (!key) return fail("Invalid Opening Point document");
    // Zero points reach this update too, so importing 250 and later 0 for the same code and date
    // sets the balance back to 0.
    auto updated = accounting::ardenoacc_update_row(
        connection, "SL_PT", {{"POINTS", points}, {"COMPANYNAME", std::string(company_name)}}, "DOCKEY=?", {*key});
    if (!updated) return std::unexpected(updated.error());
    return {};
  }
  // Without a document a zero balance needs none, so no row is inserted and no generator created.
  if (points == 0) return {};
  return opening_points_insert(connection, number, code, company_name, date, points);
}

}  // namespace vontrel::import_export
