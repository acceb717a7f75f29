#include "accounting/access/keyed_rows.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <span>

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

namespace {

// Fills KeyedRows from the fetch: the keys from the select list's names, and
// each row's values rendered at once, so no row is held in the fetched form.
class KeyedSink final : public RowSink {
 public:
  KeyedSink(KeyedRows& keyed, KeyedValues values) : keyed_(&keyed), values_(values) {}

  void columns(std::span<const std::string> names) override {
    keyed_->keys.clear();
    note_.clear();
    for (const std::string& name : names) {
      keyed_->keys.push_back(shared::ascii_upper(shared::trim(name)));
      note_.push_back(values_ == KeyedValues::item_note && keyed_->keys.back() == "DESCRIPTION3");
    }
  }

  void row(std::span<ColumnValue> values) override {
    std::vector<Json>& out = keyed_->rows.emplace_back();
    out.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i < note_.size() && note_[i]) {
        out.emplace_back(item_description3_text(values[i]));
      } else {
        out.push_back(column_value_json(values[i]));
      }
    }
  }

 private:
  KeyedRows* keyed_;
  KeyedValues values_;
  std::vector<bool> note_;
};

}  // namespace

KeyedRows keyed_rows(std::vector<Row> rows, KeyedValues values) {
  KeyedRows keyed;
  if (rows.empty()) return keyed;
  KeyedSink sink(keyed, values);
  // Every row of one statement has the first row's names.
  std::vector<std::string> names;
  for (const Column& column : rows.front()) names.push_back(column.name);
  sink.columns(names);
  keyed.rows.reserve(rows.size());
  std::vector<ColumnValue> cells;
  for (Row& row : rows) {
    cells.clear();
    for (Column& column : row) cells.push_back(std::move(column.value));
    sink.row(cells);
    Row().swap(row);
  }
  return keyed;
}

Result<KeyedRows> ardenoacc_query_keyed(Connection& connection, std::string_view sql, KeyedValues values) {
  KeyedRows keyed;
  KeyedSink sink(keyed, values);
  auto fetched = connection.query_into(sql, sink);
  if (!fetched) return fail(fmt::format("{} | SQL: {}", fetched.error().message, sql));
  return keyed;
}

}  // namespace vontrel::accounting
