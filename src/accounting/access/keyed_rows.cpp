#include "accounting/access/keyed_rows.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounting/access/rows.hpp"
#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting {

std::optional<std::size_t> KeyedRows::column(std::string_view key) const {
  for (std::size_t i = keys.size(); i > 0; --i) {
    if (keys[i - 1] == key) return i - 1;
  }
  return std::nullopt;
}

KeyedRows keyed_rows(std::vector<Row> rows, KeyedValues values) {
  KeyedRows keyed;
  if (rows.empty()) return keyed;
  // Every row of one statement has the first row's names.
  for (const Column& column : rows.front()) keyed.keys.push_back(shared::ascii_upper(shared::trim(column.name)));
  std::vector<bool> note(keyed.keys.size(), false);
  for (std::size_t i = 0; i < note.size(); ++i) note[i] = values == KeyedValues::item_note && keyed.keys[i] == "DESCRIPTION3";
  keyed.rows.reserve(rows.size());
  for (Row& row : rows) {
    std::vector<Json>& out = keyed.rows.emplace_back();
    out.reserve(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i < note.size() && note[i]) {
        out.emplace_back(item_description3_text(row[i].value));
      } else {
        out.push_back(column_value_json(row[i].value));
      }
    }
    Row().swap(row);
  }
  return keyed;
}

Result<KeyedRows> ardenoacc_query_keyed(Connection& connection, std::string_view sql, KeyedValues values) {
  auto rows = connection.query(sql);
  if (!rows) return fail(fmt::format("{} | SQL: {}", rows.error().message, sql));
  return keyed_rows(std::move(*rows), values);
}

}  // namespace vontrel::accounting
