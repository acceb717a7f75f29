/*
 * Reads the promotion and touch panel tables of an old Firebird database and turns them into JSON
 * replies. Each import function gives its reader to v5_file_import, which opens the database, runs
 * the reader and adds the path to a successful reply. Mix-and-match and group discounts require
 * both their header and detail tables, while the other readers accept missing tables and may use
 * an "_OL" twin. The first error ends the import and goes back to the caller, so a reply is never
 * partly filled.
 */
#include "import_export/v5_promotions_import.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include <nlohmann/json.hpp>

#include "import_export/v5_database.hpp"

namespace vontrel::import_export {
namespace {

using accounting::Connection;
using accounting::JsonRows;
using std::string_view_literals::operator""sv;

// The order of the names is the order of the fields in each reply row. A listed column that the
// table lacks is left out of the rows, so these lists may name more than a given old file has.
constexpr std::array mixnmatch_hd_columns = {
    "DOCKEY"sv,           "NUMBER"sv,   "NAME"sv,           "MATCHQTY"sv, "DISCFROM"sv,
    "DISCTO"sv,           "DISCTYPE"sv, "DISC"sv,           "HD_UOM"sv,   "TAX"sv,
    "LASTMODIFIED"sv,     "PRICETAG"sv, "DATEFROM"sv,       "DATETO"sv,   "APPLY_DATE_RANGE"sv,
    "APPLY_WEEKDAYS"sv,   "WEEKDAYS"sv, "USE_TIME_RANGE"sv, "TIMEFROM"sv, "TIMETO"sv,
    "APPLY_MONTH_DAYS"sv, "MONTHS"sv,   "MONTHDAYS"sv,      "PRICETAGS"sv};
constexpr std::array mixnmatch_dt_columns = {"DTLKEY"sv,      "DOCKEY"sv, "SEQ"sv,  "PRODUCT"sv,
                                             "DESCRIPTION"sv, "UOM"sv,    "PRICE"sv};
constexpr std::array groupdisc_hd_columns = {
    "DOCKEY"sv,         "PRICETAG"sv,  "DISCFROM"sv,  "DISCTO"sv,           "GROUPCODE"sv,      "GROUPTYPE"sv,
    "REMARK"sv,         "APPLYTYPE"sv, "MINAMOUNT"sv, "ADDONDISC"sv,        "DISC"sv,           "SEQTOTAL"sv,
    "LASTMODIFIED"sv,   "DATEFROM"sv,  "DATETO"sv,    "APPLY_DATE_RANGE"sv, "APPLY_WEEKDAYS"sv, "WEEKDAYS"sv,
    "USE_TIME_RANGE"sv, "TIMEFROM"sv,  "TIMETO"sv,    "APPLY_MONTH_DAYS"sv, "MONTHS"sv,         "MONTHDAYS"sv};
constexpr std::array groupdisc_dt_columns = {"DTLKEY"sv,      "DOCKEY"sv,    "SEQ"sv, "CODE"sv,
                                             "DESCRIPTION"sv, "ADDONDISC"sv, "DISC"sv};
constexpr std::array buy1free1_columns = {
    "ID"sv,           "PRODUCT"sv,        "BUYQTY"sv,   "FREEQTY"sv,         "DESCRIPTION"sv,      "UOM"sv,
    "FREETYPE"sv,     "FREEPRODUCT"sv,    "FREEUOM"sv,  "FREEDESCRIPTION"sv, "DISCFROM"sv,         "DISCTO"sv,
    "LASTMODIFIED"sv, "PRICETAG"sv,       "DATEFROM"sv, "DATETO"sv,          "APPLY_DATE_RANGE"sv, "APPLY_WEEKDAYS"sv,
    "WEEKDAYS"sv,     "USE_TIME_RANGE"sv, "TIMEFROM"sv, "TIMETO"sv,          "APPLY_MONTH_DAYS"sv, "MONTHS"sv,
    "MONTHDAYS"sv,    "PRICETAGS"sv};
constexpr std::array buy1discnext_columns = {"ID"sv,
                                             "PRODUCT"sv,
                                             "BUYQTY"sv,
                                             "DISC"sv,
                                             "DESCRIPTION"sv,
                                             "UOM"sv,
                                             "DISCFROM"sv,
                                             "DISCTO"sv,
                                             "LASTMODIFIED"sv,
                                             "PRICETAG"sv,
                                             "DATEFROM"sv,
                                             "DATETO"sv,
                                             "APPLY_DATE_RANGE"sv,
                                             "APPLY_WEEKDAYS"sv,
                                             "WEEKDAYS"sv,
                                             "USE_TIME_RANGE"sv,
                                             "TIMEFROM"sv,
                                             "TIMETO"sv,
                                             "APPLY_MONTH_DAYS"sv,
                                             "MONTHS"sv,
                                             "MONTHDAYS"sv,
                                             "PRICETAGS"sv};
constexpr std::array category_columns = {"NUMBER"sv,          "CODE"sv,      "CATEGORY"sv,    "GROUP"sv,
                                         "GROUPCODE"sv,       "NAME"sv,      "DESCRIPTION"sv, "SEQNO"sv,
                                         "BUTTONBACKCOLOR"sv, "SHOWINPOS"sv, "LASTMODIFIED"sv};
// Includes several columns that can name the product or its group, since tables differ in which
// they have. Nothing is merged: the row carries whichever columns exist, under their own names.
constexpr std::array category_product_columns = {
    "CATEGORY"sv,  "NUMBER"sv,      "GROUP"sv,       "GROUPCODE"sv,         "PRODUCT"sv,       "ITEMCODE"sv,
    "STOCKCODE"sv, "CODE"sv,        "SEQNO"sv,       "DESCRIPTION"sv,       "NAME"sv,          "UOM"sv,
    "BASEUOM"sv,   "PHOTO"sv,       "POSSHOWTEXT"sv, "POSUSEPHOTOBUTTON"sv, "POSTEXTBUTTON"sv, "BUTTONBACKCOLOR"sv,
    "DTLKEY"sv,    "LASTMODIFIED"sv};
// std::array takes its size from the list, so a name added or lost by mistake would otherwise
// compile unnoticed. A deliberate change has to update the number too; swapping one name for
// another is not caught.
static_assert(mixnmatch_hd_columns.size() == 24 && groupdisc_hd_columns.size() == 24);
static_assert(buy1free1_columns.size() == 26 && buy1discnext_columns.size() == 22);
static_assert(category_columns.size() == 11 && category_product_columns.size() == 20);

constexpr std::array by_dockey = {"DOCKEY"sv};
constexpr std::array by_dockey_seq = {"DOCKEY"sv, "SEQ"sv};
// DTLKEY settles ties. Two lines of DOCKEY 7 that both have SEQ 1 always come out as 70, then 71,
// where sorting by SEQ alone would leave their order to the server.
constexpr std::array by_dockey_seq_dtlkey = {"DOCKEY"sv, "SEQ"sv, "DTLKEY"sv};
constexpr std::array by_id = {"ID"sv};
constexpr std::array category_order = {"SEQNO"sv, "NUMBER"sv};
constexpr std::array category_product_order = {"CATEGORY"sv, "SEQNO"sv, "PRODUCT"sv};

// A header table and its detail table, both required, side by side.
Result<Json> v5_header_detail_read(Connection& connection, const V5Table& header, const V5Table& detail,
                                   const char* header_key, const char* detail_key) {
  // The header table is read first, so its error is the one reported when both tables are missing.
  auto headers = v5_table_read(connection, header);
  if (!headers) return std::unexpected(std::move(headers.error()));
  auto details = v5_table_read(connection, detail);
  if (!details) return std::unexpected(std::move(details.error()));
  Json reply = Json::object();
  reply["status"] = "OK";
  // Counts headers only: two offers with three detail lines give 2. The size has to be taken
  // before the rows are moved out below.
  reply["count"] = static_cast<std::uint64_t>(headers->size());
  Json tables = Json::object();
  tables[header_key] = v5_rows_json(std::move(*headers));
  tables[detail_key] = v5_rows_json(std::move(*details));
  reply["tables"] = std::move(tables);
  return reply;
}

// The rows together with the name of the table they came from. The name is a view, so it must
// refer to text that outlives this object; the callers pass string literals.
struct V5ChosenRows {
  std::string_view source;
  JsonRows rows;
};

// The table's rows, or its "_OL" twin's when it gives none.
Result<V5ChosenRows> v5_rows_or_twin(Connection& connection, const V5Table& table, std::string_view twin) {
  // A missing table gives no rows here instead of an error, so absent and empty tables both lead
  // to the twin. A read that really fails is returned and doesn't fall back.
  auto rows = v5_table_read_optional(connection, table);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // One row is enough to keep the main table, however many the twin has; the two are never
  // combined.
  if (!rows->empty()) return V5ChosenRows{table.name, std::move(*rows)};
  auto twin_rows = v5_table_read_optional(connection, {twin, table.columns, table.order});
  if (!twin_rows) return std::unexpected(std::move(twin_rows.error()));
  // The twin is named as the source even when it has no rows either.
  return V5ChosenRows{twin, std::move(*twin_rows)};
}

using V5Reader = Result<Json> (*)(Connection&);

// The connection is local and closes on return, which is fine because the reader has already built
// its JSON. The path is added last and trimmed, so the reply shows it without outer blanks.
Result<Json> v5_file_import(std::string_view path, const V5Login& login, V5Reader read) {
  auto connection = v5_database_open(path, login);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto reply = read(*connection);
  if (!reply) return reply;
  (*reply)["dbPath"] = v5_trimmed_path(path);
  return reply;
}

}  // namespace

Result<Json> v5_mixnmatch_read(Connection& connection) {
  return v5_header_detail_read(connection, {"MIXNMATCH_HD", mixnmatch_hd_columns, by_dockey},
                               {"MIXNMATCH_DT", mixnmatch_dt_columns, by_dockey_seq}, "mixnmatch_hd", "mixnmatch_dt");
}

Result<Json> v5_groupdisc_read(Connection& connection) {
  return v5_header_detail_read(connection, {"GROUPDISC_HD", groupdisc_hd_columns, by_dockey},
                               {"GROUPDISC_DT", groupdisc_dt_columns, by_dockey_seq_dtlkey}, "groupdisc_hd",
                               "groupdisc_dt");
}

Result<Json> v5_buy1free1_read(Connection& connection) {
  // The two lists fall back independently, so one reply can combine BUY1FREE1 with
  // BUY1DISCNEXT_OL.
  auto free = v5_rows_or_twin(connection, {"BUY1FREE1", buy1free1_columns, by_id}, "BUY1FREE1_OL");
  if (!free) return std::unexpected(std::move(free.error()));
  auto next = v5_rows_or_twin(connection, {"BUY1DISCNEXT", buy1discnext_columns, by_id}, "BUY1DISCNEXT_OL");
  if (!next) return std::unexpected(std::move(next.error()));
  Json reply = Json::object();
  reply["status"] = "OK";
  // Both lists count, so 1 row and 2 rows give 3. This must come before the moves below.
  reply["count"] = static_cast<std::uint64_t>(free->rows.size() + next->rows.size());
  reply["sourceTables"] = Json{{"buy1free1", std::string(free->source)}, {"buy1discnext", std::string(next->source)}};
  Json tables = Json::object();
  tables["buy1free1"] = v5_rows_json(std::move(free->rows));
  tables["buy1discnext"] = v5_rows_json(std::move(next->rows));
  reply["tables"] = std::move(tables);
  return reply;
}

Result<Json> v5_touch_panel_read(Connection& connection) {
  // The order matters: categories stand at 0 and 2, each followed by its products at 1 and 3, and
  // the code below picks a pair by index.
  const V5Table reads[] = {
      {"CATEGORY", category_columns, category_order},
      {"CATEGORY_PRODUCT", category_product_columns, category_product_order},
      {"CATEGORY_OL", category_columns, category_order},
      {"CATEGORY_PRODUCT_OL", category_product_columns, category_product_order},
  };
  JsonRows lists[4];
  // All four tables are read before choosing, because the choice compares their sizes.
  for (std::size_t i = 0; i < 4; ++i) {
    auto rows = v5_table_read_optional(connection, reads[i]);
    if (!rows) return std::unexpected(std::move(rows.error()));
    lists[i] = std::move(*rows);
  }
  // The _OL pair needs categories of its own, and then wins if CATEGORY is empty or it has
  // strictly more products. 40 against 40 keeps the plain pair, 41 against 40 switches, and 10
  // products are enough when CATEGORY is empty. If both category tables are empty, the plain pair
  // stays.
  const bool online = !lists[2].empty() && (lists[0].empty() || lists[3].size() > lists[1].size());
  const std::size_t categories = online ? 2 : 0;
  // Taking the products from the slot after the chosen categories keeps the pair together, so
  // products never refer to categories of the other set.
  const std::size_t products = categories + 1;
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["count"] = static_cast<std::uint64_t>(lists[categories].size());
  reply["productCount"] = static_cast<std::uint64_t>(lists[products].size());
  reply["sourceTables"] = Json{{"category", std::string(reads[categories].name)},
                               {"category_product", std::string(reads[products].name)}};
  Json tables = Json::object();
  tables["category"] = v5_rows_json(std::move(lists[categories]));
  tables["category_product"] = v5_rows_json(std::move(lists[products]));
  reply["tables"] = std::move(tables);
  return reply;
}

Result<Json> import_mixnmatch_v5(std::string_view path, const V5Login& login) {
  return v5_file_import(path, login, v5_mixnmatch_read);
}

Result<Json> import_groupdisc_v5(std::string_view path, const V5Login& login) {
  return v5_file_import(path, login, v5_groupdisc_read);
}

Result<Json> import_buy1free1_v5(std::string_view path, const V5Login& login) {
  return v5_file_import(path, login, v5_buy1free1_read);
}

// None of these tables is required: an old file without them succeeds with both counts 0 and two
// empty lists.
Result<Json> import_touch_panel_v5(std::string_view path, const V5Login& login) {
  return v5_file_import(path, login, v5_touch_panel_read);
}

}  // namespace vontrel::import_export
