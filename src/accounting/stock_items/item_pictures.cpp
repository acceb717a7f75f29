/*
 * Reads pictures out of ST_ITEM and answers them as JSON, for one code or for many items at once.
 * Each read opens its own connection, asks whether the table has LASTMODIFIED and builds its
 * SELECT around the answer, so a database without that column still delivers pictures, with 0 as
 * their time. A paged sync hands back the last code of a full page, and the caller sends it as
 * afterCode to get the next page. The two fallback functions run the same reads through
 * ardenoacc_read_with_fallback, which supplies the settings of each attempt.
 */
#include "accounting/stock_items/item_pictures.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/stock_documents/read_fallback.hpp"
#include "accounting/stock_items/product_record.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_writer.hpp"
#include "shared/json_value_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::stock_items {

namespace {

// The first column whose trimmed name matches, in either case, wins; null means the row has no
// such column. The pointer leads into the row, so it must not outlive it.
const ColumnValue* picture_column(const Row& row, std::string_view name) {
  for (const Column& column : row) {
    if (shared::eq_ignore_ascii_case(shared::trim(column.name), name)) return &column.value;
  }
  return nullptr;
}

// The text begins with a comma because it is appended straight after PICTURE. An empty text means
// the column does not exist, and item_pictures_sync also tests for that before it filters by time.
Result<std::string> lastmodified_select_part(Connection& connection) {
  auto exists = ardenoacc_column_exists(connection, "ST_ITEM", "LASTMODIFIED");
  if (!exists) return std::unexpected(exists.error());
  return *exists ? std::string(", LASTMODIFIED") : std::string();
}

// A code as the front end lists it: the picture text rule, without the
// data URL (control characters dropped, double quotes made single).
std::string picture_code_text(const ColumnValue* value) {
  // A missing or null code becomes empty text, which makes the sync leave the row out.
  if (value == nullptr || value->is_null()) return {};
  Json json = column_value_json(*value);
  std::string text = json.is_string() ? json.get<std::string>() : shared::to_compact_json(json);
  for (char& c : text) {
    if (c == '"') c = '\'';
  }
  return std::string(shared::trim(text));
}

}  // namespace

std::int64_t system_epoch_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Result<Json> item_picture_get(const AccountingDbSettings& settings, std::string_view code) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  auto modified_part = lastmodified_select_part(*connection);
  if (!modified_part) return std::unexpected(modified_part.error());
  auto rows =
      connection->query(fmt::format("SELECT PICTURE{} FROM ST_ITEM WHERE CODE={}", *modified_part, sql_quote(code)));
  if (!rows) return std::unexpected(rows.error());
  Json answer = Json::object();
  answer["ok"] = true;
  if (rows->empty()) {
    answer["picture"] = "";
    answer["lastmodified"] = 0;
    return answer;
  }
  const Row& row = rows->front();
  const ColumnValue* picture = picture_column(row, "PICTURE");
  answer["picture"] = picture ? column_value_text(*picture, false) : std::string();
  answer["lastmodified"] = json_integer(row_column_i64(row, "LASTMODIFIED").value_or(0));
  return answer;
}

Result<Json> item_picture_get_with_fallback(const AccountingDbSettings& settings, std::string_view code) {
  return stock_documents::ardenoacc_read_with_fallback(
      settings, [code](const AccountingDbSettings& attempt) { return item_picture_get(attempt, code); });
}

Result<Json> item_pictures_sync(const AccountingDbSettings& settings, const Json& request, const EpochClock& clock) {
  // Taken before the query, so that items changed while a page is being read are still newer than
  // the time a paged answer reports.
  const std::int64_t started = clock();
  const std::int64_t last_sync = shared::json_int_parse(shared::find_member(request, "lastSync")).value_or(0);
  const bool sync_all = shared::json_bool_or(request, "syncAll", false);
  std::optional<std::int64_t> page_size;
  // The mere presence of batchSize turns paging on, even when its value cannot be read. Numbers
  // are held to 1 to 20: -5 gives 1, 7 stays 7, 50 gives 20, and "abc" or null also gives 20.
  if (const Json* batch = shared::find_member(request, "batchSize")) {
    const auto wanted = shared::json_int_parse(batch);
    page_size = !wanted ? 20 : (*wanted < 2 ? 1 : (*wanted > 19 ? 20 : *wanted));
  }

  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  auto modified_part = lastmodified_select_part(*connection);
  if (!modified_part) return std::unexpected(modified_part.error());

  // CODE has to stay the first column, because the code for the next page is taken from the front
  // of the last row.
  std::string sql = fmt::format("SELECT {}CAST(CODE AS VARCHAR(480)) AS CODE, PICTURE{} FROM ST_ITEM WHERE PICTURE IS "
                                "NOT NULL",
                                page_size ? fmt::format("FIRST {} ", *page_size) : std::string(), *modified_part);
  // The time filter needs a LASTMODIFIED column and a lastSync of at least 1; otherwise, or with
  // syncAll, the pictures are read whatever their age.
  if (!sync_all && !modified_part->empty() && last_sync >= 1) sql += fmt::format(" AND LASTMODIFIED > {}", last_sync);
  std::vector<SqlParam> params;
  if (page_size) {
    const Json* after = shared::find_member(request, "afterCode");
    // An afterCode that is not text is ignored, so the page starts at the lowest code. The bound
    // and the ORDER BY use the same stored column, which keeps one page following on from the
    // other.
    if (after != nullptr && after->is_string()) {
      sql += " AND ST_ITEM.CODE > ?";
      params.emplace_back(after->get<std::string>());
    }
    sql += " ORDER BY ST_ITEM.CODE";
  }
  auto rows = connection->query(sql, params);
  if (!rows) return std::unexpected(rows.error());

  Json next_after = nullptr;
  // Only a full page gets a next code; with 45 rows and pages of 20, the third page has 5 rows and
  // ends the walk. The count is of rows read, before blank codes and pictures are dropped below,
  // so a page that loses entries does not stop the walk early.
  if (page_size && static_cast<std::int64_t>(rows->size()) == *page_size && !rows->back().empty()) {
    const ColumnValue& last_code = rows->back().front().value;
    if (!last_code.is_null()) {
      const Json code = column_value_json(last_code);
      // Such a code could not be sent back as afterCode, so the read fails instead of looking like
      // the last page.
      if (!code.is_string()) return fail("The item code of the last picture row is not text");
      next_after = code;
    }
  }
  Json items = Json::array();
  for (const Row& row : *rows) {
    const std::string code = picture_code_text(picture_column(row, "CODE"));
    const ColumnValue* picture_value = picture_column(row, "PICTURE");
    const std::string picture = picture_value ? column_value_text(*picture_value, true) : std::string();
    if (code.empty() || picture.empty()) continue;
    items.push_back(Json{{"code", code},
                         {"picture", picture},
                         {"lastmodified", json_integer(row_column_i64(row, "LASTMODIFIED").value_or(0))}});
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["items"] = std::move(items);
  answer["nextAfterCode"] = std::move(next_after);
  // One second before the start for pages: a start at 1800000000 reports 1799999999. The filter
  // compares with >, so an item stamped in the starting second passes when this value comes back
  // as lastSync.
  answer["serverEpoch"] = json_integer(page_size ? started - 1 : clock());
  return answer;
}

Result<Json> item_pictures_sync_with_fallback(const AccountingDbSettings& settings, const Json& request,
                                              const EpochClock& clock) {
  return stock_documents::ardenoacc_read_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return item_pictures_sync(attempt, request, clock); });
}

}  // namespace vontrel::accounting::stock_items
