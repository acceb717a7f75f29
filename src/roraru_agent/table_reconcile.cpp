#include "roraru_agent/table_reconcile.hpp"

#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "localdb/pos_db_sql.hpp"
#include "roraru_agent/counter_db.hpp"
#include "shared/ascii.hpp"
#include "shared/json_value_text.hpp"
#include "shared/json_writer.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A stored key column as key text: NULL none, INTEGER decimal, REAL the
// shortest plain decimal (1.0 is "1"), TEXT and BLOB as lossy UTF-8 trimmed.
std::optional<std::string> stored_key_text(const localdb::Statement& row, int index) {
  switch (row.column_type(index)) {
    case localdb::ColumnType::null:
      return std::nullopt;
    case localdb::ColumnType::integer:
      return std::to_string(row.column_int64(index));
    case localdb::ColumnType::real: {
      char digits[400];
      auto written = std::to_chars(digits, digits + sizeof digits, row.column_double(index), std::chars_format::fixed);
      return std::string(digits, written.ptr);
    }
    default:
      return std::string(shared::trim(shared::utf8_lossy(row.column_text(index))));
  }
}

// The table's own column names, as its catalogue spells them.
Result<std::vector<std::string>> catalogue_columns(localdb::Connection& db, const std::string& table) {
  auto statement = db.prepare("SELECT name FROM pragma_table_info(?)");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_text(1, table); !bound) return std::unexpected(bound.error());
  std::vector<std::string> columns;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    columns.push_back(statement->column_text(0));
  }
  return columns;
}

bool in_catalogue(const std::vector<std::string>& columns, std::string_view name) {
  for (const std::string& column : columns) {
    if (shared::eq_ignore_ascii_case(column, name)) return true;
  }
  return false;
}

// The period and condition columns of the promotion header tables, in the
// order they are added, with the value a row that lacks one is given.
struct CriteriaColumn {
  std::string_view name;
  std::string_view declaration;
  const char* filled_text;  // none: filled_number
  std::int64_t filled_number;
};

constexpr CriteriaColumn criteria_columns[] = {
    {"apply_date_range", "INTEGER DEFAULT 1", nullptr, 1}, {"apply_weekdays", "INTEGER DEFAULT 0", nullptr, 0},
    {"weekdays", "TEXT DEFAULT '[]'", "[]", 0},            {"use_time_range", "INTEGER DEFAULT 0", nullptr, 0},
    {"timefrom", "TEXT DEFAULT '00:00'", "00:00", 0},      {"timeto", "TEXT DEFAULT '23:59'", "23:59", 0},
    {"apply_month_days", "INTEGER DEFAULT 0", nullptr, 0}, {"months", "TEXT DEFAULT '[]'", "[]", 0},
    {"monthdays", "TEXT DEFAULT '[]'", "[]", 0},           {"pricetags", "TEXT DEFAULT ''", "", 0},
    {"minamount", "REAL DEFAULT 0", nullptr, 0},
};

bool has_criteria_columns(std::string_view table) { return table == "mixnmatch_hd" || table == "buy1free1_hd"; }

// Adds the criteria columns the table lacks and gives every object row the
// criteria members it lacks; runs inside the caller's transaction, so a
// later failure takes the new columns back too.
Result<Json> upgrade_criteria(localdb::Connection& db, const std::string& table, const Json& rows) {
  auto present = catalogue_columns(db, table);
  if (!present) return std::unexpected(present.error());
  for (const CriteriaColumn& column : criteria_columns) {
    if (in_catalogue(*present, column.name)) continue;
    auto added = db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column.name, column.declaration));
    if (!added) return fail(fmt::format("upgrade {} criteria: {}", table, added.error().message));
  }
  Json upgraded = rows;
  for (Json& row : upgraded) {
    if (!row.is_object()) continue;
    for (const CriteriaColumn& column : criteria_columns) {
      if (shared::find_member_exact_then_ignore_case(row, column.name) != nullptr) continue;
      row[std::string(column.name)] =
          column.filled_text != nullptr ? Json(column.filled_text) : Json(column.filled_number);
    }
  }
  return upgraded;
}

Result<std::int64_t> run_with_values(localdb::Connection& db, const std::string& sql,
                                     const std::vector<localdb::ParamValue>& values) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = localdb::bind_param_values(*statement, values); !bound) return std::unexpected(bound.error());
  if (auto ran = statement->run(); !ran) return std::unexpected(ran.error());
  return db.changes();
}

// Every stored key in the normalized form the SQL condition compares; none
// when it cannot be read (the statements that follow then report why).
std::optional<std::unordered_set<std::string>> stored_normalized_keys(localdb::Connection& db, const std::string& table,
                                                                      const std::string& key_column) {
  auto statement = db.prepare(fmt::format("SELECT DISTINCT TRIM(CAST(\"{}\" AS TEXT)) FROM \"{}\"", key_column, table));
  if (!statement) return std::nullopt;
  std::unordered_set<std::string> keys;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::nullopt;
    if (!*row) break;
    if (!statement->column_is_null(0)) keys.insert(statement->column_text(0));
  }
  return keys;
}

struct IncomingRow {
  const Json* row;
  std::vector<std::string> columns;  // member names in member order
};

}  // namespace

Result<std::string> safe_snapshot_identifier(std::string_view name) {
  bool safe = !name.empty() && (is_ascii_letter(name.front()) || name.front() == '_');
  for (char c : name) {
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_') safe = false;
  }
  if (!safe) return fail(fmt::format("unsafe snapshot identifier: {}", name));
  return std::string(name);
}

std::optional<std::string> json_key_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_boolean()) return std::string(value.get<bool>() ? "true" : "false");
  if (value.is_string()) return std::string(shared::trim(value.get_ref<const std::string&>()));
  return shared::to_compact_json(value, shared::FloatLayout::signed_exponent);
}

Result<void> reconcile_roraru_table(localdb::Connection& db, std::string_view table_name, const Json& sent_rows,
                                    std::string_view key_name) {
  auto table = safe_snapshot_identifier(table_name);
  if (!table) return std::unexpected(table.error());
  auto key_column = safe_snapshot_identifier(key_name);
  if (!key_column) return std::unexpected(key_column.error());
  Json upgraded_rows;
  if (has_criteria_columns(*table)) {
    auto upgraded = upgrade_criteria(db, *table, sent_rows);
    if (!upgraded) return std::unexpected(upgraded.error());
    upgraded_rows = std::move(*upgraded);
  }
  const Json& rows = has_criteria_columns(*table) ? upgraded_rows : sent_rows;

  // The incoming index: key text to row, the later row of one key winning.
  std::unordered_map<std::string, IncomingRow> incoming;
  std::vector<std::string> order;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    const Json* key = shared::find_member_exact_then_ignore_case(row, *key_column);
    if (key == nullptr) continue;
    auto key_text = json_key_text(*key);
    if (!key_text || key_text->empty()) continue;
    auto [at, added] = incoming.insert_or_assign(*key_text, IncomingRow{&row, {}});
    if (added) order.push_back(*key_text);
  }
  if (!rows.empty() && incoming.empty()) {
    return fail(fmt::format("{} sync returned rows without usable reconciliation keys", *table));
  }

  // Names that pass the syntax check must also be columns the table has:
  // a name such as rowid is not one, and writes nothing here.
  auto catalogue = catalogue_columns(db, *table);
  if (!catalogue) return fail(fmt::format("list {} columns: {}", *table, catalogue.error().message));
  const std::string exact = fmt::format("\"{}\" = ?", *key_column);
  const std::string normalized = fmt::format("TRIM(CAST(\"{}\" AS TEXT)) = ?", *key_column);
  // The normalized condition cannot use an index: a key that no stored row
  // has in its normalized form is known to match none without a scan. Rows
  // inserted below never match another incoming key (the index keys are
  // distinct), so the set read once stays true for the whole upsert.
  auto normalized_keys = stored_normalized_keys(db, *table, *key_column);

  for (const std::string& key_text : order) {
    const Json& row = *incoming.at(key_text).row;
    std::vector<std::string> columns;
    std::vector<std::string> non_key;
    std::vector<localdb::ParamValue> all_values;
    std::vector<localdb::ParamValue> non_key_values;
    for (const auto& [name, value] : row.items()) {
      auto column = safe_snapshot_identifier(name);
      if (!column) return std::unexpected(column.error());
      columns.push_back(*column);
      all_values.push_back(json_to_sql_value(value));
      if (!shared::eq_ignore_ascii_case(*column, *key_column)) {
        non_key.push_back(*column);
        non_key_values.push_back(json_to_sql_value(value));
      }
    }
    const char* write_verb = non_key.empty() ? "insert" : "update";
    if (!catalogue->empty()) {
      for (const std::string& column : columns) {
        if (!in_catalogue(*catalogue, column)) {
          return fail(fmt::format("{} {}: no such column: {}", write_verb, *table, column));
        }
      }
    }
    bool done = false;
    const bool may_match_normalized = !normalized_keys || normalized_keys->contains(key_text);
    if (non_key.empty() && may_match_normalized) {
      auto found = db.prepare(fmt::format("SELECT 1 FROM \"{}\" WHERE {} LIMIT 1", *table, normalized));
      if (!found) return fail(fmt::format("find {}: {}", *table, found.error().message));
      if (auto bound = found->bind_text(1, key_text); !bound) {
        return fail(fmt::format("find {}: {}", *table, bound.error().message));
      }
      auto step = found->step();
      if (!step) return fail(fmt::format("find {}: {}", *table, step.error().message));
      done = *step;
    } else if (!non_key.empty()) {
      std::string set_list;
      for (const std::string& column : non_key) {
        if (!set_list.empty()) set_list += ", ";
        set_list += fmt::format("\"{}\" = ?", column);
      }
      std::vector<localdb::ParamValue> values = non_key_values;
      values.emplace_back(key_text);
      auto changed = run_with_values(db, fmt::format("UPDATE \"{}\" SET {} WHERE {}", *table, set_list, exact), values);
      if (!changed) return fail(fmt::format("update {}: {}", *table, changed.error().message));
      done = *changed > 0;
      if (!done && may_match_normalized) {
        changed = run_with_values(db, fmt::format("UPDATE \"{}\" SET {} WHERE {}", *table, set_list, normalized), values);
        if (!changed) return fail(fmt::format("update normalized {}: {}", *table, changed.error().message));
        done = *changed > 0;
      }
    }
    if (done) continue;
    std::string column_list;
    std::string marks;
    for (const std::string& column : columns) {
      if (!column_list.empty()) {
        column_list += ", ";
        marks += ", ";
      }
      column_list += fmt::format("\"{}\"", column);
      marks += "?";
    }
    auto inserted =
        run_with_values(db, fmt::format("INSERT INTO \"{}\" ({}) VALUES ({})", *table, column_list, marks), all_values);
    if (!inserted) return fail(fmt::format("insert {}: {}", *table, inserted.error().message));
  }

  // Stale rows: every stored key is read before anything is deleted.
  std::vector<std::optional<std::string>> stored;
  {
    auto keys = db.prepare(fmt::format("SELECT \"{}\" FROM \"{}\"", *key_column, *table));
    if (!keys) return fail(fmt::format("list {} keys: {}", *table, keys.error().message));
    bool first = true;
    for (;;) {
      auto row = keys->step();
      if (!row) {
        return fail(fmt::format("{} {} keys: {}", first ? "query" : "read", *table, row.error().message));
      }
      first = false;
      if (!*row) break;
      stored.push_back(stored_key_text(*keys, 0));
    }
  }
  for (const std::optional<std::string>& key : stored) {
    if (key && incoming.contains(*key)) continue;
    Result<std::int64_t> deleted =
        key ? run_with_values(db, fmt::format("DELETE FROM \"{}\" WHERE {}", *table, normalized), {*key})
            : run_with_values(db, fmt::format("DELETE FROM \"{}\" WHERE \"{}\" IS NULL", *table, *key_column), {});
    if (!deleted) return fail(fmt::format("delete stale {} row: {}", *table, deleted.error().message));
  }
  return {};
}

Result<Json> read_table_rows(localdb::Connection& db, std::string_view table) {
  auto statement = db.prepare(fmt::format("SELECT * FROM {}", table));
  if (!statement) return fail(fmt::format("prepare {}: {}", table, statement.error().message));
  const std::vector<std::string> names = statement->column_names();
  Json rows = Json::array();
  bool first = true;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(fmt::format("{} {}: {}", first ? "query" : "read", table, row.error().message));
    first = false;
    if (!*row) break;
    Json object = Json::object();
    for (std::size_t i = 0; i < names.size(); ++i) object[names[i]] = localdb::column_json(*statement, static_cast<int>(i));
    rows.push_back(std::move(object));
  }
  return rows;
}

}  // namespace vontrel::roraru_agent
