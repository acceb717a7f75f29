#include "roraru_agent/users_dataset.hpp"

#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "localdb/pos_db_sql.hpp"
#include "roraru_agent/apply_frame.hpp"
#include "roraru_agent/counter_db.hpp"
#include "roraru_agent/table_reconcile.hpp"
#include "shared/ascii.hpp"
#include "shared/case_mapping.hpp"
#include "shared/json_value_text.hpp"
#include "shared/json_writer.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

constexpr std::string_view required_user_tables[] = {"users", "user_right", "setting_user_right"};
constexpr std::size_t longest_group_text = 100;

// A member's string exactly as sent; "" when missing or not a string.
std::string users_member_text(const Json& row, std::string_view name) {
  const Json* member = shared::find_member(row, name);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

bool has_line_break_or_nul(std::string_view text) { return text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos; }

bool is_group_text_usable(std::string_view text) {
  return !text.empty() && shared::utf8_count(text) <= longest_group_text && !has_line_break_or_nul(text);
}

// How rights rows name a user: its useruuid when that is a non-empty
// string, else the compact text of its id.
std::optional<std::string> user_key(const Json& user) {
  std::string uuid = users_member_text(user, "useruuid");
  if (!uuid.empty()) return uuid;
  const Json* id = shared::find_member(user, "id");
  if (id == nullptr) return std::nullopt;
  return shared::to_compact_json(*id, shared::FloatLayout::signed_exponent);
}

bool is_flag_right(const Json& right) {
  const Json* code = shared::find_member(right, "code");
  if (code == nullptr || !code->is_string()) return false;
  const auto& text = code->get_ref<const std::string&>();
  return shared::eq_ignore_ascii_case(text, "isPromoter") || shared::eq_ignore_ascii_case(text, "isCashier");
}

Result<void> users_group_column(localdb::Connection& db) {
  auto columns = db.prepare("PRAGMA table_info(users)");
  if (!columns) return std::unexpected(columns.error());
  bool present = false;
  for (;;) {
    auto row = columns->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (columns->column_type(1) == localdb::ColumnType::text &&
        shared::eq_ignore_ascii_case(columns->column_text(1), "userRightGroup")) {
      present = true;
    }
  }
  if (present) return {};
  return db.exec("ALTER TABLE users ADD COLUMN userRightGroup TEXT DEFAULT ''");
}

constexpr std::string_view user_group_tables_sql =
    "CREATE TABLE IF NOT EXISTS user_right_group_list(groupuuid TEXT PRIMARY KEY,name TEXT NOT NULL COLLATE NOCASE "
    "UNIQUE);"
    "CREATE TABLE IF NOT EXISTS user_Right_Group(id INTEGER PRIMARY KEY,groupuuid TEXT NOT NULL,code TEXT NOT "
    "NULL,value TEXT);"
    "DELETE FROM user_Right_Group;"
    "DELETE FROM user_right_group_list;";

}  // namespace

Result<Json> normalize_users_tables(const Json& source) {
  Json tables = source;
  for (std::string_view name : required_user_tables) {
    const Json* table = shared::find_member(tables, name);
    if (table == nullptr || !table->is_array()) return fail(fmt::format("Roraru users payload is missing {}", name));
  }
  const bool has_list = shared::find_member(tables, "user_right_group_list") != nullptr;
  const bool has_rights = shared::find_member(tables, "user_Right_Group") != nullptr;
  if (!has_list && !has_rights) {
    tables["user_right_group_list"] = Json::array();
    tables["user_Right_Group"] = Json::array();
  } else if (!has_list || !has_rights || !tables["user_right_group_list"].is_array() ||
             !tables["user_Right_Group"].is_array()) {
    return fail("Roraru users payload has incomplete group tables");
  }

  std::set<std::string> group_ids;
  std::set<std::string> group_names;  // lower case
  for (Json& group : tables["user_right_group_list"]) {
    const std::string id = users_member_text(group, "groupuuid");
    const std::string name(shared::trim(users_member_text(group, "name")));
    const bool id_usable = is_group_text_usable(id) && shared::trim(id).size() == id.size();
    if (!id_usable || !is_group_text_usable(name) || group_ids.contains(id) ||
        !group_names.insert(shared::to_lower(name)).second) {
      return fail("Invalid or duplicate User Right Group");
    }
    group_ids.insert(id);
    group["name"] = name;
  }

  std::set<std::string> grouped_users;
  for (Json& user : tables["users"]) {
    if (!user.is_object()) return fail("Invalid user row");
    const std::string group(shared::trim(users_member_text(user, "userRightGroup")));
    if (!group.empty()) {
      if (!group_ids.contains(group)) return fail("User Right Group not found in snapshot");
      if (auto key = user_key(user)) grouped_users.insert(*key);
    }
    user["userRightGroup"] = group;
  }

  std::set<std::pair<std::string, std::string>> group_codes;
  for (const Json& right : tables["user_Right_Group"]) {
    const std::string group = users_member_text(right, "groupuuid");
    if (!group_ids.contains(group)) return fail("User Right Group not found for right");
    const Json* code = shared::find_member(right, "code");
    if (code == nullptr || !code->is_string() || code->get_ref<const std::string&>().empty() ||
        shared::trim(code->get_ref<const std::string&>()).size() != code->get_ref<const std::string&>().size()) {
      return fail("Invalid User Right Group code");
    }
    if (!group_codes.emplace(group, code->get<std::string>()).second) return fail("Duplicate User Right Group code");
  }

  Json group_rights = Json::array();
  for (const Json& right : tables["user_Right_Group"]) {
    if (!is_flag_right(right)) group_rights.push_back(right);
  }
  tables["user_Right_Group"] = std::move(group_rights);
  Json own_rights = Json::array();
  for (const Json& right : tables["user_right"]) {
    if (!grouped_users.contains(users_member_text(right, "useruuid"))) own_rights.push_back(right);
  }
  tables["user_right"] = std::move(own_rights);
  return tables;
}

Result<void> apply_users_dataset(const Json& payload, std::int64_t revision, std::string_view checksum) {
  const Json* tables = shared::find_member(payload, "tables");
  if (tables == nullptr || !tables->is_object()) return fail("Roraru users payload does not include tables");
  for (std::string_view name : required_user_tables) {
    const Json* table = shared::find_member(*tables, name);
    if (table == nullptr || !table->is_array()) return fail(fmt::format("Roraru users payload is missing {}", name));
  }
  if (shared::find_member(*tables, "users")->empty()) return fail("Roraru users payload contains no users");
  auto normalized = normalize_users_tables(*tables);
  if (!normalized) return std::unexpected(normalized.error());

  const DatasetFrame frame{"users", "users", ChecksumRule::lenient};
  return apply_in_frame(frame, revision, checksum, [&](localdb::Connection& db) -> Result<void> {
    if (auto column = users_group_column(db); !column) return column;
    if (auto prepared = localdb::run_sql_batch(db, user_group_tables_sql); !prepared) {
      return fail(fmt::format("prepare user groups: {}", prepared.error().message));
    }
    const std::pair<std::string_view, std::string_view> reconciles[] = {
        {"user_right_group_list", "groupuuid"}, {"user_Right_Group", "id"}, {"users", "id"},
        {"user_right", "id"},                   {"setting_user_right", "id"},
    };
    for (const auto& [table, key] : reconciles) {
      if (auto done = reconcile_roraru_table(db, table, (*normalized)[std::string(table)], key); !done) return done;
    }
    return {};
  });
}

Result<Json> read_users_snapshot() {
  auto db = open_counter_db_for("users", CounterDbMode::read_only);
  if (!db) return std::unexpected(db.error());
  Json tables = Json::object();
  for (std::string_view name : required_user_tables) {
    auto rows = read_table_rows(*db, name);
    if (!rows) return std::unexpected(rows.error());
    tables[std::string(name)] = std::move(*rows);
  }
  for (std::string_view name : {std::string_view("user_right_group_list"), std::string_view("user_Right_Group")}) {
    auto exists = db->prepare(
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1 COLLATE NOCASE)");
    if (!exists) return std::unexpected(exists.error());
    if (auto bound = exists->bind_text(1, name); !bound) return std::unexpected(bound.error());
    auto row = exists->step();
    if (!row) return std::unexpected(row.error());
    if (*row && exists->column_int64(0) != 0) {
      auto rows = read_table_rows(*db, name);
      if (!rows) return std::unexpected(rows.error());
      tables[std::string(name)] = std::move(*rows);
    } else {
      tables[std::string(name)] = Json::array();
    }
  }
  db->close();
  return normalize_users_tables(tables);
}

}  // namespace vontrel::roraru_agent
