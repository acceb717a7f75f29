/*
 * Checks and reshapes five related tables of users, rights and groups, and writes them to the
 * counter database or reads them from it. A parsed object and a received payload are both turned
 * into lists of row views, which one shared pass normalizes until the first refusal. Group ids are
 * collected first, since users and group rights are checked against them, and the users with a
 * group then decide which user rights stay. The views point into the source and into the
 * normalized result, so both must outlive them.
 */
#include "roraru_agent/users_dataset.hpp"

#include <deque>
#include <iterator>
#include <map>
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
// Counted in characters by utf8_count, not in bytes, so 100 letters of two bytes each still fit.
constexpr std::size_t longest_group_text = 100;

// A member's string exactly as sent; "" when missing or not a string.
std::string users_member_text(const Json& row, std::string_view name) {
  const Json* member = shared::find_member(row, name);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

bool has_line_break_or_nul(std::string_view text) {
  // The length 3 is spelled out because the literal starts with a NUL; without it the view would
  // be empty and nothing would ever be found.
  return text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

// Blanks alone would pass here, so the caller trims first or compares with the trimmed text.
bool is_group_text_usable(std::string_view text) {
  return !text.empty() && shared::utf8_count(text) <= longest_group_text && !has_line_break_or_nul(text);
}

// How rights rows name a user: its useruuid when that is a non-empty
// string, else the compact text of its id.
std::optional<std::string> user_key(const Json& user) {
  // A user with id 7 and an empty useruuid gets the key 7, which matches a rights row whose
  // useruuid is the string "7".
  std::string uuid = users_member_text(user, "useruuid");
  if (!uuid.empty()) return uuid;
  const Json* id = shared::find_member(user, "id");
  if (id == nullptr) return std::nullopt;
  return shared::to_compact_json(*id, shared::FloatLayout::signed_exponent);
}

// ASCII case is ignored, so ISCASHIER counts as the flag too. A code that is missing or no string
// is not a flag.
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
    // Column 1 of table_info is the column name. SQLite ignores ASCII case in column names, so a
    // differently cased one must count as present, or the ALTER would fail on a duplicate.
    if (columns->column_type(1) == localdb::ColumnType::text &&
        shared::eq_ignore_ascii_case(columns->column_text(1), "userRightGroup")) {
      present = true;
    }
  }
  if (present) return {};
  // Existing rows read '' for the new column, the same value the normalization gives a user
  // without a group.
  return db.exec("ALTER TABLE users ADD COLUMN userRightGroup TEXT DEFAULT ''");
}

// Both tables are emptied in this batch, so the sent groups go into empty tables and no old name
// can clash under the UNIQUE rule. NOCASE folds only ASCII; names that differ in Unicode lower
// case differ here too.
constexpr std::string_view user_group_tables_sql =
    "CREATE TABLE IF NOT EXISTS user_right_group_list(groupuuid TEXT PRIMARY KEY,name TEXT NOT NULL COLLATE NOCASE "
    "UNIQUE);"
    "CREATE TABLE IF NOT EXISTS user_Right_Group(id INTEGER PRIMARY KEY,groupuuid TEXT NOT NULL,code TEXT NOT "
    "NULL,value TEXT);"
    "DELETE FROM user_Right_Group;"
    "DELETE FROM user_right_group_list;";

// The normalized tables as rows over the tables they came from: a row the
// normalization changes carries the member it sets, a row it removes is
// left out. Holds no copy of a row; the members set live here, so it must
// not be copied once rows point at them.
struct NormalizedUsers {
  std::vector<ReconcileRow> group_list;
  std::vector<ReconcileRow> group_rights;
  std::vector<ReconcileRow> users;
  std::vector<ReconcileRow> user_rights;
  std::vector<ReconcileRow> settings;
  bool group_tables_added = false;                       // neither group table was sent
  // A deque, since rows keep pointers to its elements: emplace_back leaves them where they are,
  // while a growing vector would move them.
  std::deque<Json> group_names;                          // trimmed, one per group row
  std::map<std::string, Json, std::less<>> user_groups;  // each trimmed group text a user row is given

  NormalizedUsers() = default;
  NormalizedUsers(NormalizedUsers&&) = default;
  NormalizedUsers(const NormalizedUsers&) = delete;
  NormalizedUsers& operator=(const NormalizedUsers&) = delete;

  const std::vector<ReconcileRow>* rows_of(std::string_view table) const {
    if (table == "users") return &users;
    if (table == "user_right") return &user_rights;
    if (table == "setting_user_right") return &settings;
    if (table == "user_right_group_list") return &group_list;
    if (table == "user_Right_Group") return &group_rights;
    return nullptr;
  }

  // Users of one group share one Json value, and users without a group share the entry for the
  // empty text. Map nodes stay put as others are added, so a row can keep the address.
  const Json* user_group_value(const std::string& group) {
    auto found = user_groups.find(group);
    if (found == user_groups.end()) found = user_groups.emplace(group, Json(group)).first;
    return &found->second;
  }
};

// One member of the sent tables object: whether it is there, whether it is
// an array, and its rows.
struct SentTable {
  bool present = false;
  bool is_array = false;
  std::vector<ReconcileRow> rows;
};

// The five tables as sent, in the order of `user_tables`.
constexpr std::string_view user_tables[] = {"users", "user_right", "setting_user_right", "user_right_group_list",
                                            "user_Right_Group"};

struct SentUsersTables {
  SentTable tables[std::size(user_tables)];

  const SentTable& of(std::string_view name) const {
    for (std::size_t i = 0; i < std::size(user_tables); ++i) {
      if (user_tables[i] == name) return tables[i];
    }
    // Not reached with the names used here, which all stand in user_tables.
    return tables[0];
  }
};

// A table as sent; its rows stay where they lie (in the received payload
// read one at a time).
SentTable sent_table(bool present, std::optional<std::vector<ReconcileRow>> rows) {
  SentTable table{present, rows.has_value(), {}};
  if (rows) table.rows = std::move(*rows);
  return table;
}

SentUsersTables sent_tables(const Json& tables) {
  SentUsersTables sent;
  for (std::size_t i = 0; i < std::size(user_tables); ++i) {
    const Json* table = shared::find_member(tables, user_tables[i]);
    sent.tables[i] = sent_table(table != nullptr, sent_rows(table));
  }
  return sent;
}

// The tables object as received, in one pass over its members (a repeated
// table counts with its last value).
SentUsersTables sent_tables(records::JsonPlace tables) {
  records::JsonPlace places[std::size(user_tables)];
  for (const records::JsonMember& member : tables.members()) {
    for (std::size_t i = 0; i < std::size(user_tables); ++i) {
      if (member.key == user_tables[i]) places[i] = member.value;
    }
  }
  SentUsersTables sent;
  for (std::size_t i = 0; i < std::size(user_tables); ++i) {
    sent.tables[i] = sent_table(places[i].exists(), sent_rows(places[i]));
  }
  return sent;
}

Json rows_json(const std::vector<ReconcileRow>& rows) {
  Json array = Json::array();
  Json scratch;
  for (const ReconcileRow& view : rows) {
    Json row = reconcile_row_value(view, scratch);
    // Replaces the member where the row has it and adds it otherwise, so a user sent without
    // userRightGroup comes out with an empty one.
    if (view.set_value != nullptr) row[std::string(view.set_name)] = *view.set_value;
    array.push_back(std::move(row));
  }
  return array;
}

// The group list with its names trimmed; answers the groups' ids.
Result<std::set<std::string>> group_list_normalize(const SentTable& list, NormalizedUsers& normalized) {
  Json scratch;
  std::set<std::string> group_ids;
  std::set<std::string> group_names;  // lower case
  for (const ReconcileRow& row : list.rows) {
    const Json& group = reconcile_row_value(row, scratch);
    const std::string id = users_member_text(group, "groupuuid");
    const std::string name(shared::trim(users_member_text(group, "name")));
    // trim can only shorten, so equal sizes mean there are no blanks around the id. A padded id is
    // refused, not trimmed.
    const bool id_usable = is_group_text_usable(id) && shared::trim(id).size() == id.size();
    // The name enters the set only when the other checks pass. "KAUNTER Ä" and "kaunter ä " both
    // end up as "kaunter ä", so the second insert fails and the list is refused.
    if (!id_usable || !is_group_text_usable(name) || group_ids.contains(id) ||
        !group_names.insert(shared::to_lower(name)).second) {
      return fail("Invalid or duplicate User Right Group");
    }
    group_ids.insert(id);
    normalized.group_names.emplace_back(name);
    normalized.group_list.push_back({row.row, row.text, "name", &normalized.group_names.back()});
  }
  return group_ids;
}

// The users with their group texts trimmed, each group one of the list's;
// answers how rights rows name the users that have a group.
Result<std::set<std::string>> users_normalize(const SentTable& users, const std::set<std::string>& group_ids,
                                              NormalizedUsers& normalized) {
  Json scratch;
  std::set<std::string> grouped_users;
  normalized.users.reserve(users.rows.size());
  for (const ReconcileRow& row : users.rows) {
    // Only the members named here are asked for; code below that looks at another member has to
    // add it to this list.
    const Json& user = reconcile_row_members(row, scratch, [](std::string_view name) {
      return name == "userRightGroup" || name == "useruuid" || name == "id";
    });
    if (!user.is_object()) return fail("Invalid user row");
    const std::string group(shared::trim(users_member_text(user, "userRightGroup")));
    if (!group.empty()) {
      // Compared after trimming but with case: " g1 " finds g1, while G1 does not.
      if (!group_ids.contains(group)) return fail("User Right Group not found in snapshot");
      if (auto key = user_key(user)) grouped_users.insert(*key);
    }
    // Set on each row, changed or not, so the result holds the trimmed text or an empty one and
    // the member is never absent.
    normalized.users.push_back({row.row, row.text, "userRightGroup", normalized.user_group_value(group)});
  }
  return grouped_users;
}

// The groups' rights, each code once in its group; the cashier and promoter
// flags are left out.
Result<void> group_rights_normalize(const SentTable& group_rights, const std::set<std::string>& group_ids,
                                    NormalizedUsers& normalized) {
  Json scratch;
  // Pairs of group and code, compared with case: two groups may hold the same code, and X and x
  // count as two codes.
  std::set<std::pair<std::string, std::string>> group_codes;
  for (const ReconcileRow& row : group_rights.rows) {
    const Json& right = reconcile_row_value(row, scratch);
    const std::string group = users_member_text(right, "groupuuid");
    // Unlike a user's group text, this id is not trimmed and must equal a listed one exactly.
    if (!group_ids.contains(group)) return fail("User Right Group not found for right");
    const Json* code = shared::find_member(right, "code");
    if (code == nullptr || !code->is_string() || code->get_ref<const std::string&>().empty() ||
        shared::trim(code->get_ref<const std::string&>()).size() != code->get_ref<const std::string&>().size()) {
      return fail("Invalid User Right Group code");
    }
    if (!group_codes.emplace(group, code->get<std::string>()).second) return fail("Duplicate User Right Group code");
    // The flags are dropped only after the checks, so an isCashier right that is repeated or
    // belongs to an unknown group still refuses the tables.
    if (!is_flag_right(right)) normalized.group_rights.push_back(row);
  }
  return {};
}

Result<NormalizedUsers> normalized_users(const SentUsersTables& sent) {
  for (std::string_view name : required_user_tables) {
    if (!sent.of(name).is_array) return fail(fmt::format("Roraru users payload is missing {}", name));
  }
  const SentTable& list = sent.of("user_right_group_list");
  const SentTable& group_rights = sent.of("user_Right_Group");
  NormalizedUsers normalized;
  // With both group tables absent the list is empty, so a user that names a group is refused
  // further on. One table without the other, or one sent as null, is refused here.
  if (!list.present && !group_rights.present) {
    normalized.group_tables_added = true;
  } else if (!list.is_array || !group_rights.is_array) {
    return fail("Roraru users payload has incomplete group tables");
  }
  const auto group_ids = group_list_normalize(list, normalized);
  if (!group_ids) return std::unexpected(group_ids.error());
  const auto grouped_users = users_normalize(sent.of("users"), *group_ids, normalized);
  if (!grouped_users) return std::unexpected(grouped_users.error());
  if (auto rights = group_rights_normalize(group_rights, *group_ids, normalized); !rights) {
    return std::unexpected(rights.error());
  }

  // The rights rows of a user with a group are left out.
  Json scratch;
  for (const ReconcileRow& row : sent.of("user_right").rows) {
    const Json& right = reconcile_row_members(row, scratch, [](std::string_view name) { return name == "useruuid"; });
    // A right whose useruuid is missing or no string gives "" and is kept, since no key is ever
    // empty: a useruuid is used only when non-empty, and an id's compact text has at least one
    // character.
    if (!grouped_users->contains(users_member_text(right, "useruuid"))) {
      normalized.user_rights.push_back(row);
    }
  }
  normalized.settings = sent.of("setting_user_right").rows;
  return normalized;
}

// The payload checks before the normalization, on the tables object as sent.
Result<void> check_sent_users(bool tables_object, const SentUsersTables& sent) {
  if (!tables_object) return fail("Roraru users payload does not include tables");
  // normalized_users tests this too; testing it first means a missing table is named before the
  // payload is refused for having no users.
  for (std::string_view name : required_user_tables) {
    if (!sent.of(name).is_array) return fail(fmt::format("Roraru users payload is missing {}", name));
  }
  // Only the apply refuses an empty users list; normalize_users_tables accepts one.
  if (sent.of("users").rows.empty()) return fail("Roraru users payload contains no users");
  return {};
}

Result<void> apply_normalized_users(const NormalizedUsers& normalized, std::int64_t revision,
                                    std::string_view checksum) {
  const DatasetFrame frame{"users", "users", ChecksumRule::lenient};
  return apply_in_frame(frame, revision, checksum, [&](localdb::Connection& db) -> Result<void> {
    if (auto column = users_group_column(db); !column) return column;
    if (auto prepared = localdb::run_sql_batch(db, user_group_tables_sql); !prepared) {
      return fail(fmt::format("prepare user groups: {}", prepared.error().message));
    }
    // Groups are written before the rights and users that name them, and users before their own
    // rights.
    const std::pair<std::string_view, std::string_view> reconciles[] = {
        {"user_right_group_list", "groupuuid"}, {"user_Right_Group", "id"}, {"users", "id"}, {"user_right", "id"},
        {"setting_user_right", "id"},
    };
    for (const auto& [table, key] : reconciles) {
      // rows_of knows each name in the list above, so the pointer is not null. An error returned
      // here fails the whole frame, including the column and tables prepared before.
      if (auto done = reconcile_roraru_rows(db, table, *normalized.rows_of(table), key); !done) return done;
    }
    return {};
  });
}

}  // namespace

Result<Json> normalize_users_tables(const Json& source) {
  auto normalized = normalized_users(sent_tables(source));
  if (!normalized) return std::unexpected(normalized.error());
  Json tables = Json::object();
  // The required tables were found in source, so it is an object by now; get_ref would throw
  // otherwise. Tables other than the five are copied through unchanged.
  for (const auto& [name, value] : source.get_ref<const Json::object_t&>()) {
    const std::vector<ReconcileRow>* rows = normalized->rows_of(name);
    tables[name] = rows != nullptr ? rows_json(*rows) : value;
  }
  // The loop met neither group table, so both are added at the end.
  if (normalized->group_tables_added) {
    tables["user_right_group_list"] = Json::array();
    tables["user_Right_Group"] = Json::array();
  }
  return tables;
}

Result<void> apply_users_dataset(records::JsonPlace payload, std::int64_t revision, std::string_view checksum) {
  const records::JsonPlace tables = payload["tables"];
  const bool tables_object = tables.is_object();
  const SentUsersTables sent = tables_object ? sent_tables(tables) : SentUsersTables{};
  if (auto checked = check_sent_users(tables_object, sent); !checked) return checked;
  // The rows are written from the payload where they lie, with the members
  // the normalization sets over them.
  auto normalized = normalized_users(sent);
  if (!normalized) return std::unexpected(normalized.error());
  return apply_normalized_users(*normalized, revision, checksum);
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
    // The name is compared without regard to ASCII case, as SQLite itself does for table names.
    auto exists =
        db->prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1 COLLATE NOCASE)");
    if (!exists) return std::unexpected(exists.error());
    if (auto bound = exists->bind_text(1, name); !bound) return std::unexpected(bound.error());
    auto row = exists->step();
    if (!row) return std::unexpected(row.error());
    if (*row && exists->column_int64(0) != 0) {
      auto rows = read_table_rows(*db, name);
      if (!rows) return std::unexpected(rows.error());
      tables[std::string(name)] = std::move(*rows);
    } else {
      // Filling in an empty array keeps a database with only one of the two tables clear of the
      // refusal for incomplete group tables.
      tables[std::string(name)] = Json::array();
    }
  }
  // The rows are already held in tables, so the connection is not kept open during the
  // normalization.
  db->close();
  return normalize_users_tables(tables);
}

}  // namespace vontrel::roraru_agent
