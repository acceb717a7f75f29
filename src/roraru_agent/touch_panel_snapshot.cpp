/*
 * Gathers the touch panel's layout tables, with the units and pictures of the items its buttons
 * name, into one JSON object. The layout tables are required, and the first error in them ends the
 * read; units and pictures go through best_effort_rows, which turns a failure into an empty list.
 * A setting and the presence of a file decide whether pictures come from the counter database or
 * from a second one attached to the same connection.
 */
#include "roraru_agent/touch_panel_snapshot.hpp"

#include <optional>

#include <fmt/format.h>

#include "localdb/pos_db_sql.hpp"
#include "roraru_agent/agent_paths.hpp"
#include "roraru_agent/counter_db.hpp"
#include "roraru_agent/table_reconcile.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// EXISTS rather than a join, so an item with two buttons still gives each unit once. Both codes
// are trimmed and upper-cased, so a button for " milo-1kg " finds "MILO-1KG". Within an item the
// base unit comes first, then the others by rising rate.
constexpr std::string_view button_units_sql =
    "SELECT item_uom.code, item_uom.uom, item_uom.rate, item_uom.refprice, item_uom.isbase "
    "FROM st_item_uom item_uom "
    "WHERE EXISTS (SELECT 1 FROM touch_button button WHERE UPPER(TRIM(button.itemcode)) = UPPER(TRIM(item_uom.code))) "
    "ORDER BY item_uom.code, item_uom.isbase DESC, item_uom.rate, item_uom.uom";

// Every row converted, or none when any step or row fails: a member that
// cannot be read whole goes as an empty list.
template <typename ConvertRow>
Json best_effort_rows(localdb::Connection& db, const std::string& sql, ConvertRow convert) {
  auto statement = db.prepare(sql);
  if (!statement) return Json::array();
  Json rows = Json::array();
  for (;;) {
    auto row = statement->step();
    // Rows already collected are dropped too, so a list cut short is not passed off as a complete
    // one.
    if (!row) return Json::array();
    if (!*row) break;
    std::optional<Json> converted = convert(*statement);
    if (!converted) return Json::array();
    rows.push_back(std::move(*converted));
  }
  return rows;
}

std::optional<Json> unit_row(const localdb::Statement& row) {
  Json object = Json::object();
  // Matched to the columns of button_units_sql by position, so the two must change together.
  const char* names[] = {"code", "uom", "rate", "refprice", "isbase"};
  for (int i = 0; i < 5; ++i) object[names[i]] = localdb::column_json(row, i);
  return object;
}

std::optional<Json> picture_row(const localdb::Statement& row) {
  // A refusal here costs more than this row: best_effort_rows then empties the whole picture list.
  if (row.column_type(0) != localdb::ColumnType::text) return std::nullopt;
  std::string code = row.column_text(0);
  if (!shared::utf8_is_valid(code)) return std::nullopt;
  std::int64_t last_modified = 0;
  // NULL counts as 0 and an integer is taken as it is; a stored text such as 'soon', or a REAL,
  // refuses the row.
  switch (row.column_type(2)) {
    case localdb::ColumnType::null:
      break;
    case localdb::ColumnType::integer:
      last_modified = row.column_int64(2);
      break;
    default:
      return std::nullopt;
  }
  Json object = Json::object();
  object["code"] = std::move(code);
  object["picture"] = localdb::column_json(row, 1);
  object["lastmodified"] = last_modified;
  return object;
}

Json button_pictures(localdb::Connection& db, const std::filesystem::path& counter_db) {
  auto enabled = separate_images_enabled(db);
  if (!enabled) return Json::array();
  const std::filesystem::path images = product_images_path(counter_db);
  // With the error code the file check does not throw; a check that fails counts as no file, and
  // the main table is read.
  std::error_code error;
  std::string source = "main.st_item_picture";
  if (*enabled && std::filesystem::is_regular_file(images, error)) {
    // Plain open: the product images database beside the shop's file.
    auto attach = db.prepare("ATTACH DATABASE ? AS product_images");
    // Binding the path spares any quoting of it. Once the file is there, a failed attach gives an
    // empty list and does not fall back to the main table.
    if (!attach || !attach->bind_text(1, images.string()) || !attach->run()) return Json::array();
    source = "product_images.product_image";
  }
  // A table name cannot be bound, so it is formatted in; it is one of the two literals above. If
  // the attached file lacks product_image, the prepare fails and the list is empty.
  return best_effort_rows(
      db,
      fmt::format("SELECT picture.code, picture.picture, picture.lastmodified FROM {} picture WHERE EXISTS (SELECT 1 "
                  "FROM touch_button button WHERE UPPER(TRIM(button.itemcode)) = UPPER(TRIM(picture.code)))",
                  source),
      picture_row);
}

}  // namespace

std::filesystem::path product_images_path(const std::filesystem::path& counter_db) {
  // Only the last extension goes: "shop.v2.sqlite" gives "shop.v2-images.sqlite".
  return counter_db.parent_path() / (counter_db.stem().string() + "-images.sqlite");
}

Result<bool> separate_images_enabled(localdb::Connection& db) {
  // Asked first because preparing a query on a missing table is an error, while here a missing
  // table means the switch is off.
  auto table = localdb::query_int64(
      db, "SELECT EXISTS(SELECT 1 FROM main.sqlite_schema WHERE name='setting_preference' AND type='table')");
  if (!table) return std::unexpected(table.error());
  if (*table == 0) return false;
  auto statement =
      db.prepare("SELECT COALESCE(VALUE,'') FROM main.setting_preference WHERE CODE=?1 COLLATE NOCASE LIMIT 1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_text(1, "g_separateProductImages"); !bound) return std::unexpected(bound.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return false;
  std::string_view value = shared::trim(statement->column_text(0));
  while (!value.empty() && value.front() == '[') value.remove_prefix(1);
  while (!value.empty() && value.back() == ']') value.remove_suffix(1);
  // The comparison is exact: " [1] " has become "1" and is on, while "01", "true" or a NULL value
  // is off.
  return value == "1";
}

Result<Json> read_touch_panel_snapshot() {
  auto path = counter_db_path();
  if (!path) return fail(fmt::format("open touch panel database: {}", path.error().message));
  auto db = open_counter_db_for("touch panel", CounterDbMode::read_only);
  if (!db) return std::unexpected(db.error());
  Json snapshot = Json::object();
  // read_table_rows puts the name into its SQL unchecked, so these must stay fixed names.
  for (std::string_view table : {"touch_group", "touch_button", "touch_divider_button"}) {
    auto rows = read_table_rows(*db, table);
    if (!rows) return std::unexpected(rows.error());
    snapshot[std::string(table)] = std::move(*rows);
  }
  snapshot["st_item_uom"] = best_effort_rows(*db, std::string(button_units_sql), unit_row);
  snapshot["st_item_picture"] = button_pictures(*db, *path);
  return snapshot;
}

}  // namespace vontrel::roraru_agent
