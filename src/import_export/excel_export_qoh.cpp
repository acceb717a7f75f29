/*
 * Fills in the quantity on hand of balance rows that were fetched without it. export_qoh_calculate
 * groups the rows by item code, sums the stock movements for a limited number of codes per
 * statement, and matches the sums back through a key of item code and location. Both sides must
 * build that key from text read the same way, or a sum is missed and its row shows 0.0. A tracked
 * job is updated and checked for a stop between these steps.
 */
#include "import_export/excel_export_qoh.hpp"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/sql_literals.hpp"
#include "import_export/excel_export_queries.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"

namespace vontrel::import_export {

// The separator keeps pairs apart that would otherwise read alike, such as "AB" with "C" and "A"
// with "BC".
void qoh_pair_key_into(std::string& key, std::string_view item_code, std::string_view location) {
  key.assign(item_code);
  key.push_back('\0');
  key.append(location);
}

std::string qoh_pair_key(std::string_view item_code, std::string_view location) {
  std::string key;
  qoh_pair_key_into(key, item_code, location);
  return key;
}

namespace {

// A fetched column's text as json_text reads the same value in a row object.
std::string qoh_column_text(const accounting::ColumnValue& value) {
  // Text is trimmed directly, without building a JSON object for each value; the other kinds take
  // the json_text path below.
  if (const std::string* text = value.text()) return std::string(shared::trim(*text));
  return shared::json_text(Json{{"value", accounting::column_value_json(value)}}, "value");
}

const accounting::ColumnValue* qoh_column(const accounting::Row& row, std::string_view name) {
  for (const accounting::Column& column : row)
    if (shared::eq_ignore_ascii_case(shared::trim(column.name), name)) return &column.value;
  return nullptr;
}

}  // namespace

std::unordered_map<std::string, Json> qoh_rows_by_item_location(const std::vector<accounting::Row>& rows) {
  // Stands in for a column the row lacks, so that a key can still be formed.
  static const accounting::ColumnValue none;
  std::unordered_map<std::string, Json> sums;
  sums.reserve(rows.size());
  for (const accounting::Row& row : rows) {
    const accounting::ColumnValue* code = qoh_column(row, "ITEMCODE");
    const accounting::ColumnValue* location = qoh_column(row, "LOCATION");
    const accounting::ColumnValue* qoh = qoh_column(row, "QOH");
    sums[qoh_pair_key(qoh_column_text(code ? *code : none), qoh_column_text(location ? *location : none))] =
        qoh ? accounting::column_value_json(*qoh) : Json();
  }
  return sums;
}

Result<accounting::JsonRows> export_qoh_calculate(accounting::Connection& connection, const Json& body,
                                                  accounting::JsonRows rows, QohJob* job) {
  // An ordered map gives each code one entry, so a code falls into exactly one statement, and its
  // iterators survive later insertions, which the shortcut through the previous entry relies on.
  std::map<std::string, std::vector<std::size_t>> rows_by_code;
  // The base query lists an item's locations one after another, so most
  // rows belong to the code of the row before.
  auto previous = rows_by_code.end();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string code = shared::json_text(rows[i], "ITEMCODE");
    // Only a speed-up: when the code changes, try_emplace finds an existing entry or adds one, so
    // unsorted rows are grouped correctly too.
    if (previous == rows_by_code.end() || previous->first != code)
      previous = rows_by_code.try_emplace(std::move(code)).first;
    previous->second.push_back(i);
  }
  // The total counts rows, not codes, to match what processed adds up below.
  if (job != nullptr) job->total.store(rows.size());
  if (auto stopped = qoh_job_check_stopped(job); !stopped) return std::unexpected(stopped.error());
  auto location = export_location_filter(body, "LOCATION");
  if (!location) return std::unexpected(location.error());

  auto chunk_begin = rows_by_code.begin();
  while (chunk_begin != rows_by_code.end()) {
    if (auto stopped = qoh_job_check_stopped(job); !stopped) return std::unexpected(stopped.error());
    auto chunk_end = chunk_begin;
    std::vector<std::string> codes;
    // With 250 codes the statements take 100, 100 and 50.
    for (; chunk_end != rows_by_code.end() && codes.size() < qoh_codes_per_statement; ++chunk_end)
      codes.push_back(accounting::sql_quote(chunk_end->first));
    // Summed rows go straight into the lookup map: making export objects of
    // them first would double the work of a large balance export.
    auto sums =
        connection.query(fmt::format("SELECT ITEMCODE,LOCATION,CAST(COALESCE(SUM(QTY),0) AS DOUBLE PRECISION) AS QOH "
                                     "FROM ST_TR WHERE ITEMCODE IN ({}){} GROUP BY ITEMCODE,LOCATION",
                                     fmt::join(codes, ","), *location));
    if (!sums) return std::unexpected(sums.error());
    if (sums->size() > export_row_limit) return fail(export_row_limit_text);
    // Checked again after the query, since a cancel may have come in while it ran; this chunk is
    // then not counted as processed.
    if (auto stopped = qoh_job_check_stopped(job); !stopped) return std::unexpected(stopped.error());
    const auto by_pair = qoh_rows_by_item_location(*sums);
    std::uint64_t filled = 0;
    std::string pair_key;
    for (auto code = chunk_begin; code != chunk_end; ++code) {
      for (std::size_t index : code->second) {
        Json& row = rows[index];
        // The code comes from the map key, which json_text already produced, so only the location
        // is read per row.
        qoh_pair_key_into(pair_key, code->first, shared::json_text(row, "LOCATION"));
        const auto found = by_pair.find(pair_key);
        row["QOH"] = found == by_pair.end() ? Json(0.0) : found->second;
        ++filled;
      }
    }
    // Added once per statement, after its rows are filled: 250 codes at one location move it to
    // 100, 200, then 250.
    if (job != nullptr) job->processed.fetch_add(filled);
    chunk_begin = chunk_end;
  }
  // Catches a cancel that came after the last statement, and before the caller commits.
  if (auto stopped = qoh_job_check_stopped(job); !stopped) return std::unexpected(stopped.error());
  return rows;
}

}  // namespace vontrel::import_export
