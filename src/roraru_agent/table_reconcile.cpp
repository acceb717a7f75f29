#include "roraru_agent/table_reconcile.hpp"

#include <array>
#include <charconv>
#include <iterator>
#include <span>
#include <variant>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <sqlite3.h>

#include "localdb/pos_db_sql.hpp"
#include "records/json_text.hpp"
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
    {"apply_date_range", "INTEGER DEFAULT 1", nullptr, 1},
    {"apply_weekdays", "INTEGER DEFAULT 0", nullptr, 0},
    {"weekdays", "TEXT DEFAULT '[]'", "[]", 0},
    {"use_time_range", "INTEGER DEFAULT 0", nullptr, 0},
    {"timefrom", "TEXT DEFAULT '00:00'", "00:00", 0},
    {"timeto", "TEXT DEFAULT '23:59'", "23:59", 0},
    {"apply_month_days", "INTEGER DEFAULT 0", nullptr, 0},
    {"months", "TEXT DEFAULT '[]'", "[]", 0},
    {"monthdays", "TEXT DEFAULT '[]'", "[]", 0},
    {"pricetags", "TEXT DEFAULT ''", "", 0},
    {"minamount", "REAL DEFAULT 0", nullptr, 0},
};
constexpr std::size_t criteria_column_count = std::size(criteria_columns);

// The values filled into rows that lack a criteria column, in table order.
const std::array<Json, criteria_column_count>& criteria_defaults() {
  static const std::array<Json, criteria_column_count> defaults = [] {
    std::array<Json, criteria_column_count> values;
    for (std::size_t i = 0; i < criteria_column_count; ++i) {
      const CriteriaColumn& column = criteria_columns[i];
      values[i] = column.filled_text != nullptr ? Json(column.filled_text) : Json(column.filled_number);
    }
    return values;
  }();
  return defaults;
}

bool has_criteria_columns(std::string_view table) { return table == "mixnmatch_hd" || table == "buy1free1_hd"; }

// Adds the criteria columns the table lacks; runs inside the caller's
// transaction, so a later failure takes the new columns back too.
Result<void> add_missing_criteria_columns(localdb::Connection& db, const std::string& table) {
  auto present = catalogue_columns(db, table);
  if (!present) return std::unexpected(present.error());
  for (const CriteriaColumn& column : criteria_columns) {
    if (in_catalogue(*present, column.name)) continue;
    auto added = db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column.name, column.declaration));
    if (!added) return fail(fmt::format("upgrade {} criteria: {}", table, added.error().message));
  }
  return {};
}

// One member of an incoming row as it is written.
struct RowMember {
  std::string_view name;
  const Json* value;
};

// The member of that name (exactly, else the first whose name differs only
// in ASCII letter case).
const Json* find_row_member(const std::vector<RowMember>& members, std::string_view name) {
  for (const RowMember& member : members) {
    if (member.name == name) return member.value;
  }
  for (const RowMember& member : members) {
    if (shared::eq_ignore_ascii_case(member.name, name)) return member.value;
  }
  return nullptr;
}

// The members of an object row in the order they are written: its own, the
// member set over it in its place or after them, then, when asked, the
// criteria members it lacks with their defaults.
void gather_row_members(const ReconcileRow& row, const Json& object, bool with_criteria,
                        std::vector<RowMember>& members) {
  members.clear();
  bool set_in_place = false;
  for (const auto& [name, value] : object.get_ref<const Json::object_t&>()) {
    const bool replaced = row.set_value != nullptr && name == row.set_name;
    set_in_place = set_in_place || replaced;
    members.push_back({name, replaced ? row.set_value : &value});
  }
  if (row.set_value != nullptr && !set_in_place) members.push_back({row.set_name, row.set_value});
  if (!with_criteria) return;
  for (std::size_t i = 0; i < criteria_column_count; ++i) {
    if (find_row_member(members, criteria_columns[i].name) == nullptr) {
      members.push_back({criteria_columns[i].name, &criteria_defaults()[i]});
    }
  }
}

bool is_safe_identifier(std::string_view name) {
  if (name.empty() || !(is_ascii_letter(name.front()) || name.front() == '_')) return false;
  for (char c : name) {
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

// Binds a member as json_to_sql_value converts it. A string is bound where
// it lies: the rows outlive every step of the statement.
Result<void> bind_member(localdb::Statement& statement, int index, const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    const int rc = sqlite3_bind_text64(statement.handle(), index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc == SQLITE_OK) return {};
    const char* message = sqlite3_errmsg(sqlite3_db_handle(statement.handle()));
    return fail(message != nullptr && *message != '\0' ? message : sqlite3_errstr(rc));
  }
  const localdb::ParamValue converted = json_to_sql_value(value);
  if (const auto* number = std::get_if<std::int64_t>(&converted)) return statement.bind_int64(index, *number);
  if (const auto* real = std::get_if<double>(&converted)) return statement.bind_double(index, *real);
  if (const auto* text = std::get_if<std::string>(&converted)) return statement.bind_text(index, *text);
  return statement.bind_null(index);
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

// What rows with one list of member names share: whether they can be
// written at all, and their statements, each prepared when first run.
struct RowShape {
  std::optional<Error> refusal;      // an unsafe name, or one the table lacks
  std::vector<std::size_t> non_key;  // member positions, in member order
  localdb::Statement find;
  localdb::Statement update_exact;
  localdb::Statement update_normalized;
  localdb::Statement insert;
};

// The incoming rows by key text, the later of one key winning, and the keys
// in the order first seen (pointing into the map, whose keys stay where
// they are when the index is moved).
struct IncomingIndex {
  std::unordered_map<std::string, std::size_t> rows;
  std::vector<const std::string*> order;
};

// What one reconcile writes to: the table, its key column, whether its rows
// carry the promotion criteria, and the two conditions that find a stored
// row by key text.
struct ReconcileTarget {
  ReconcileTarget(localdb::Connection& connection, std::string table_name, std::string key)
      : db(connection),
        table(std::move(table_name)),
        key_column(std::move(key)),
        with_criteria(has_criteria_columns(table)),
        exact(fmt::format("\"{}\" = ?", key_column)),
        normalized(fmt::format("TRIM(CAST(\"{}\" AS TEXT)) = ?", key_column)) {}

  localdb::Connection& db;
  const std::string table;
  const std::string key_column;
  const bool with_criteria;
  const std::string exact;       // the key as stored
  const std::string normalized;  // the key as trimmed text
};

// The incoming rows by key text; rows without a usable key are passed over,
// but rows none of which has one are refused.
Result<IncomingIndex> index_rows(const ReconcileTarget& target, std::span<const ReconcileRow> rows) {
  IncomingIndex incoming;
  std::vector<RowMember> members;
  Json scratch;
  for (std::size_t position = 0; position < rows.size(); ++position) {
    const ReconcileRow& row = rows[position];
    // Only the key matters here: a member that may be the key column, or
    // one of the criteria members it could be filled from.
    const Json& object = reconcile_row_members(row, scratch, [&](std::string_view name) {
      if (shared::eq_ignore_ascii_case(name, target.key_column)) return true;
      if (!target.with_criteria) return false;
      for (const CriteriaColumn& column : criteria_columns) {
        if (shared::eq_ignore_ascii_case(name, column.name)) return true;
      }
      return false;
    });
    if (!object.is_object()) continue;
    gather_row_members(row, object, target.with_criteria, members);
    const Json* key = find_row_member(members, target.key_column);
    if (key == nullptr) continue;
    auto key_text = json_key_text(*key);
    if (!key_text || key_text->empty()) continue;
    auto [at, added] = incoming.rows.insert_or_assign(std::move(*key_text), position);
    if (added) incoming.order.push_back(&at->first);
  }
  if (!rows.empty() && incoming.rows.empty()) {
    return fail(fmt::format("{} sync returned rows without usable reconciliation keys", target.table));
  }
  return incoming;
}

// The shapes one upsert meets, by their list of member names: each checked
// once against the table's catalogue, its statements prepared once for every
// row of that shape.
class RowShapes {
 public:
  // `catalogue`: the table's column names; empty when it could not be read.
  RowShapes(const ReconcileTarget& target, std::vector<std::string> catalogue)
      : target_(target), catalogue_(std::move(catalogue)) {}

  RowShape& of(const std::vector<RowMember>& members) {
    name_list_.clear();
    for (const RowMember& member : members) {
      fmt::format_to(std::back_inserter(name_list_), "{}:{}", member.name.size(), member.name);
    }
    auto found = shapes_.find(name_list_);
    if (found != shapes_.end()) return found->second;
    RowShape& shape = shapes_[name_list_];
    for (const RowMember& member : members) {
      if (!is_safe_identifier(member.name)) {
        shape.refusal = Error{fmt::format("unsafe snapshot identifier: {}", member.name)};
        return shape;
      }
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (!shared::eq_ignore_ascii_case(members[i].name, target_.key_column)) shape.non_key.push_back(i);
    }
    if (!catalogue_.empty()) {
      for (const RowMember& member : members) {
        if (!in_catalogue(catalogue_, member.name)) {
          shape.refusal = Error{fmt::format("{} {}: no such column: {}", shape.non_key.empty() ? "insert" : "update",
                                            target_.table, member.name)};
          return shape;
        }
      }
    }
    return shape;
  }

 private:
  const ReconcileTarget& target_;
  const std::vector<std::string> catalogue_;
  std::unordered_map<std::string, RowShape> shapes_;
  std::string name_list_;  // the key of the shape at hand, its space reused
};

// The statement in `slot`, prepared from `sql` when first asked for.
Result<localdb::Statement*> prepared(localdb::Connection& db, localdb::Statement& slot, const auto& sql) {
  if (!slot.valid()) {
    auto statement = db.prepare(sql());
    if (!statement) return std::unexpected(statement.error());
    slot = std::move(*statement);
  }
  slot.reset();
  return &slot;
}

std::string set_list(const RowShape& shape, const std::vector<RowMember>& members) {
  std::string list;
  for (std::size_t position : shape.non_key) {
    if (!list.empty()) list += ", ";
    list += fmt::format("\"{}\" = ?", members[position].name);
  }
  return list;
}

// Runs an UPDATE of the shape's non-key members under `condition`; the
// number of rows changed.
Result<std::int64_t> run_update(const ReconcileTarget& target, localdb::Statement& slot, const RowShape& shape,
                                const std::vector<RowMember>& members, const std::string& condition,
                                const std::string& key_text) {
  auto statement = prepared(target.db, slot, [&] {
    return fmt::format("UPDATE \"{}\" SET {} WHERE {}", target.table, set_list(shape, members), condition);
  });
  if (!statement) return std::unexpected(statement.error());
  int index = 1;
  for (std::size_t position : shape.non_key) {
    if (auto bound = bind_member(**statement, index++, *members[position].value); !bound) {
      return std::unexpected(bound.error());
    }
  }
  if (auto bound = (*statement)->bind_text(index, key_text); !bound) return std::unexpected(bound.error());
  auto ran = (*statement)->run();
  (*statement)->reset();
  if (!ran) return std::unexpected(ran.error());
  return target.db.changes();
}

Result<bool> stored_row_found(const ReconcileTarget& target, RowShape& shape, const std::string& key_text) {
  auto statement = prepared(target.db, shape.find, [&] {
    return fmt::format("SELECT 1 FROM \"{}\" WHERE {} LIMIT 1", target.table, target.normalized);
  });
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = (*statement)->bind_text(1, key_text); !bound) return std::unexpected(bound.error());
  auto step = (*statement)->step();
  (*statement)->reset();
  return step;
}

Result<void> insert_row(const ReconcileTarget& target, RowShape& shape, const std::vector<RowMember>& members) {
  auto statement = prepared(target.db, shape.insert, [&] {
    std::string column_list;
    std::string marks;
    for (const RowMember& member : members) {
      if (!column_list.empty()) {
        column_list += ", ";
        marks += ", ";
      }
      column_list += fmt::format("\"{}\"", member.name);
      marks += "?";
    }
    return fmt::format("INSERT INTO \"{}\" ({}) VALUES ({})", target.table, column_list, marks);
  });
  if (!statement) return std::unexpected(statement.error());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (auto bound = bind_member(**statement, static_cast<int>(i) + 1, *members[i].value); !bound) return bound;
  }
  auto ran = (*statement)->run();
  (*statement)->reset();
  return ran;
}

// One row written: the stored row of its key updated (found as stored, else
// as trimmed text when `may_match_normalized`), or else inserted.
Result<void> upsert_row(const ReconcileTarget& target, RowShape& shape, const std::vector<RowMember>& members,
                        const std::string& key_text, bool may_match_normalized) {
  if (shape.refusal) return std::unexpected(*shape.refusal);
  bool done = false;
  if (shape.non_key.empty()) {
    if (may_match_normalized) {
      auto found = stored_row_found(target, shape, key_text);
      if (!found) return fail(fmt::format("find {}: {}", target.table, found.error().message));
      done = *found;
    }
  } else {
    auto changed = run_update(target, shape.update_exact, shape, members, target.exact, key_text);
    if (!changed) return fail(fmt::format("update {}: {}", target.table, changed.error().message));
    done = *changed > 0;
    if (!done && may_match_normalized) {
      changed = run_update(target, shape.update_normalized, shape, members, target.normalized, key_text);
      if (!changed) return fail(fmt::format("update normalized {}: {}", target.table, changed.error().message));
      done = *changed > 0;
    }
  }
  if (done) return {};
  if (auto inserted = insert_row(target, shape, members); !inserted) {
    return fail(fmt::format("insert {}: {}", target.table, inserted.error().message));
  }
  return {};
}

// Every indexed row written, in the order its key was first seen.
Result<void> upsert_rows(const ReconcileTarget& target, std::span<const ReconcileRow> rows,
                         const IncomingIndex& incoming) {
  // Names that pass the syntax check must also be columns the table has:
  // a name such as rowid is not one, and writes nothing here.
  auto catalogue = catalogue_columns(target.db, target.table);
  if (!catalogue) return fail(fmt::format("list {} columns: {}", target.table, catalogue.error().message));
  RowShapes shapes(target, std::move(*catalogue));
  // The normalized condition cannot use an index: a key that no stored row
  // has in its normalized form is known to match none without a scan.
  // Rows inserted below never match another incoming key (the index keys
  // are distinct), so the set read once stays true for the whole upsert.
  const auto normalized_keys = stored_normalized_keys(target.db, target.table, target.key_column);
  std::vector<RowMember> members;
  Json scratch;
  for (const std::string* key_text : incoming.order) {
    const ReconcileRow& row = rows[incoming.rows.at(*key_text)];
    // The members point into the row's value, which must stay until the
    // statements have run.
    gather_row_members(row, reconcile_row_value(row, scratch), target.with_criteria, members);
    const bool may_match_normalized = !normalized_keys || normalized_keys->contains(*key_text);
    if (auto done = upsert_row(target, shapes.of(members), members, *key_text, may_match_normalized); !done) {
      return done;
    }
  }
  return {};
}

// Every stored key is read before anything is deleted; the stored rows
// whose key the incoming rows do not name then go in one statement, as
// the one DELETE per stale key would leave them.
Result<void> delete_stale_rows(const ReconcileTarget& target, const IncomingIndex& incoming) {
  const std::string& table = target.table;
  const std::string& key_column = target.key_column;
  std::vector<std::optional<std::string>> stored;
  {
    auto keys = target.db.prepare(fmt::format("SELECT \"{}\" FROM \"{}\"", key_column, table));
    if (!keys) return fail(fmt::format("list {} keys: {}", table, keys.error().message));
    bool first = true;
    for (;;) {
      auto row = keys->step();
      if (!row) {
        return fail(fmt::format("{} {} keys: {}", first ? "query" : "read", table, row.error().message));
      }
      first = false;
      if (!*row) break;
      stored.push_back(stored_key_text(*keys, 0));
    }
  }
  std::string stale_keys;
  bool stale_null = false;
  for (const std::optional<std::string>& key : stored) {
    if (!key) {
      stale_null = true;
      continue;
    }
    if (incoming.rows.contains(*key)) continue;
    stale_keys += stale_keys.empty() ? '[' : ',';
    shared::append_json_quoted(stale_keys, *key);
  }
  if (!stale_keys.empty()) {
    stale_keys += ']';
    auto statement = target.db.prepare(fmt::format(
        "DELETE FROM \"{}\" WHERE TRIM(CAST(\"{}\" AS TEXT)) IN (SELECT value FROM json_each(?))", table, key_column));
    if (!statement) return fail(fmt::format("delete stale {} row: {}", table, statement.error().message));
    auto deleted = statement->bind_text(1, stale_keys);
    if (deleted) deleted = statement->run();
    if (!deleted) return fail(fmt::format("delete stale {} row: {}", table, deleted.error().message));
  }
  if (stale_null) {
    auto deleted = target.db.exec(fmt::format("DELETE FROM \"{}\" WHERE \"{}\" IS NULL", table, key_column));
    if (!deleted) return fail(fmt::format("delete stale {} row: {}", table, deleted.error().message));
  }
  return {};
}

// One reconcile of one table, step by step; the rows must outlive it.
Result<void> reconcile(const ReconcileTarget& target, std::span<const ReconcileRow> rows) {
  if (target.with_criteria) {
    if (auto upgraded = add_missing_criteria_columns(target.db, target.table); !upgraded) return upgraded;
  }
  auto incoming = index_rows(target, rows);
  if (!incoming) return std::unexpected(incoming.error());
  if (auto upserted = upsert_rows(target, rows, *incoming); !upserted) return upserted;
  return delete_stale_rows(target, *incoming);
}

}  // namespace

Result<std::string> safe_snapshot_identifier(std::string_view name) {
  if (!is_safe_identifier(name)) return fail(fmt::format("unsafe snapshot identifier: {}", name));
  return std::string(name);
}

std::optional<std::string> json_key_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_boolean()) return std::string(value.get<bool>() ? "true" : "false");
  if (value.is_string()) return std::string(shared::trim(value.get_ref<const std::string&>()));
  return shared::to_compact_json(value, shared::FloatLayout::signed_exponent);
}

Result<void> reconcile_roraru_rows(localdb::Connection& db, std::string_view table, std::span<const ReconcileRow> rows,
                                   std::string_view key_column) {
  auto safe_table = safe_snapshot_identifier(table);
  if (!safe_table) return std::unexpected(safe_table.error());
  auto safe_key = safe_snapshot_identifier(key_column);
  if (!safe_key) return std::unexpected(safe_key.error());
  return reconcile(ReconcileTarget(db, std::move(*safe_table), std::move(*safe_key)), rows);
}

std::optional<std::vector<ReconcileRow>> sent_rows(const Json* table) {
  if (table == nullptr || !table->is_array()) return std::nullopt;
  std::vector<ReconcileRow> rows;
  rows.reserve(table->size());
  for (const Json& row : *table) rows.push_back({&row, {}, {}, nullptr});
  return rows;
}

std::optional<std::vector<ReconcileRow>> sent_rows(records::JsonPlace table) {
  if (!table.is_array()) return std::nullopt;
  std::vector<ReconcileRow> rows;
  for (const records::JsonPlace& row : table.elements()) rows.push_back({nullptr, row.text(), {}, nullptr});
  return rows;
}

const Json& reconcile_row_members(const ReconcileRow& row, Json& scratch,
                                  const std::function<bool(std::string_view)>& wanted) {
  if (row.row != nullptr) return *row.row;
  // A row that is no object reads as null; a repeated key keeps its first
  // place and its last value, as the row read whole would.
  const records::JsonPlace place = records::JsonPlace::of_checked(row.text);
  scratch = place.is_object() ? Json::object() : Json();
  for (const records::JsonMember& member : place.members()) {
    if (wanted(member.key)) scratch[member.key] = member.value.to_json();
  }
  return scratch;
}

const Json& reconcile_row_value(const ReconcileRow& row, Json& scratch) {
  if (row.row != nullptr) return *row.row;
  auto read = records::read_json_text(row.text);
  scratch = read ? std::move(*read) : Json();
  return scratch;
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
    for (std::size_t i = 0; i < names.size(); ++i)
      object[names[i]] = localdb::column_json(*statement, static_cast<int>(i));
    rows.push_back(std::move(object));
  }
  return rows;
}

}  // namespace vontrel::roraru_agent
