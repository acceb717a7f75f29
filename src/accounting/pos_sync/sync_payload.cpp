/*
 * Checks uploaded tables, turns them into the stored payload text and reads such a text back. On
 * the way in, the table check guards names and row shapes, and the writer leaves out the secret
 * rows of the settings table while it counts the rest. On the way out, a column value is parsed as
 * JSON or as base64 of JSON, and a settings payload then has its secret rows exchanged for the
 * counter's own. Both directions use the same secret test, so what is withheld from the store is
 * also what a download may not overwrite.
 */
#include "accounting/pos_sync/sync_payload.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "records/json_text.hpp"
#include "shared/ascii.hpp"
#include "shared/base64.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_writer.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::pos_sync {
namespace {

// Words of the setting codes that hold credentials ("g_mailPassword",
// "g_irbmClientSecret", "g_token_ws", "g_tenantAuthKey", ...). A bare "key"
// is not one of them: the function-key and keyboard settings are no secret.
constexpr std::array<std::string_view, 10> secret_code_words = {
    "password", "passwd", "pwd", "secret", "token", "apikey", "authkey", "pairingkey", "counterkey", "privatekey"};

// The case counts: "user_Right_Group" is a table of "users", "User_Right_Group" is not.
bool table_allowed(const SyncDatasetType& type, std::string_view name) {
  for (std::string_view table : type.tables)
    if (table == name) return true;
  return false;
}

// Drops the reader's error, so that the caller can go on to the base64 form and report one message
// for both.
std::optional<Json> payload_json_read(std::string_view text) {
  auto value = records::read_json_text(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

// Stops at the first offence and names it. An empty object passes, and so does a table with no
// rows.
Result<void> sync_tables_check(const SyncDatasetType& type, const Json& tables) {
  for (const auto& [name, rows] : tables.items()) {
    if (!table_allowed(type, name)) return fail(fmt::format("Unsupported table for {}: {}", type.name, name));
    if (!rows.is_array()) return fail(fmt::format("Table {} must hold an array of rows", name));
    for (const Json& row : rows) {
      // Tested before the keys are walked, because items() also runs over an array, with the
      // indexes as keys.
      if (!row.is_object()) return fail(fmt::format("Rows of table {} must be objects", name));
      for (const auto& [column, value] : row.items())
        if (!sql_identifier_ok(column)) return fail(fmt::format("Invalid column name in table {}: {}", name, column));
    }
  }
  return {};
}

// The code is lowered first and the words are matched anywhere in it, so new entries in the word
// list must be lower case. "g_irbmClientSecret2" matches through "secret"; "g_PaymentFKey"
// contains none of the words.
bool sync_setting_is_secret(std::string_view code) {
  const std::string lower = shared::ascii_lower(code);
  for (std::string_view word : secret_code_words)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

bool sync_setting_row_is_secret(const Json& row) {
  return sync_setting_is_secret(shared::json_text_any(row, {"CODE"}));
}

// Works on its own copy of the argument, and callers that no longer need theirs can move it in.
// Other tables keep their rows even when a code in them looks secret.
Json sync_tables_without_secrets(Json tables) {
  auto settings = tables.find(settings_table);
  if (settings == tables.end() || !settings->is_array()) return tables;
  Json kept = Json::array();
  for (Json& row : *settings)
    if (!sync_setting_row_is_secret(row)) kept.push_back(std::move(row));
  *settings = std::move(kept);
  return tables;
}

std::int64_t sync_payload_count(const Json& tables) {
  std::int64_t count = 0;
  for (const Json& rows : tables)
    if (rows.is_array()) count += static_cast<std::int64_t>(rows.size());
  return count;
}

// The keys must be set in the same order as the heads in sync_payload_write, since both have to
// give the same text.
Json sync_payload_build(const SyncRequestIdentity& identity, std::string_view slot, std::string_view uploaded_at,
                        Json tables) {
  Json payload = Json::object();
  payload["counterid"] = identity.counter_id;
  payload["productid"] = identity.product_id;
  payload["slot"] = std::string(slot);
  payload["type"] = identity.dataset;
  payload["uploadedAt"] = std::string(uploaded_at);
  payload["tables"] = std::move(tables);
  return payload;
}

// Changes to the secret rule, the key order or the treatment of odd values must be made here as
// well as in sync_tables_without_secrets and sync_payload_build.
SyncPayloadText sync_payload_write(const SyncRequestIdentity& identity, std::string_view slot,
                                   std::string_view uploaded_at, const Json& tables) {
  SyncPayloadText out;
  std::string& text = out.text;
  const std::pair<std::string_view, std::string_view> heads[] = {{"counterid", identity.counter_id},
                                                                 {"productid", identity.product_id},
                                                                 {"slot", slot},
                                                                 {"type", identity.dataset},
                                                                 {"uploadedAt", uploaded_at}};
  text += '{';
  // Each head can end in a comma because "tables" always follows.
  for (const auto& [key, value] : heads) {
    shared::append_json_quoted(text, key);
    text += ':';
    shared::append_json_quoted(text, value);
    text += ',';
  }
  text += "\"tables\":{";
  bool first_table = true;
  for (const auto& [name, rows] : tables.items()) {
    if (!first_table) text += ',';
    first_table = false;
    shared::append_json_quoted(text, name);
    text += ':';
    // A value that is not an array is written as it stands and adds nothing to the count, as in
    // sync_payload_count.
    if (!rows.is_array()) {
      shared::append_compact_json(text, rows);
      continue;
    }
    const bool settings = name == settings_table;
    text += '[';
    bool first_row = true;
    for (const Json& row : rows) {
      // Skipped before the comma is decided. With a secret row first and a plain one second, the
      // plain one is still the first written, so the array gets no leading comma and counts one
      // row.
      if (settings && sync_setting_row_is_secret(row)) continue;
      if (!first_row) text += ',';
      first_row = false;
      shared::append_compact_json(text, row);
      ++out.count;
    }
    text += ']';
  }
  text += "}}";
  return out;
}

// Plain JSON is tried first, so a text valid in both forms, such as "1234", is read as the number
// and not decoded.
Result<Json> sync_payload_text_parse(std::string_view text) {
  const std::string_view trimmed = shared::trim(text);
  if (trimmed.empty()) return fail("No payload");
  if (auto value = payload_json_read(trimmed)) return std::move(*value);
  // Decoded bytes can be anything, so they must prove to be UTF-8 before the JSON reader sees
  // them.
  if (auto decoded = shared::base64_decode(trimmed); decoded && shared::utf8_is_valid(*decoded)) {
    if (auto value = payload_json_read(*decoded)) return std::move(*value);
  }
  return fail("Invalid payload JSON");
}

// The first column of that name decides, whatever its case or surrounding blanks. Null means no
// payload, while a number is an invalid one.
Result<Json> sync_payload_json_parse(const Row& row) {
  for (const Column& column : row) {
    if (!shared::eq_ignore_ascii_case(shared::trim(column.name), "PAYLOAD_JSON")) continue;
    if (column.value.is_null()) return fail("No payload");
    if (const std::string* text = column.value.text()) return sync_payload_text_parse(*text);
    if (const Binary* bytes = column.value.binary()) {
      // Binary columns carry no promise about encoding; after this check they take the same path
      // as text, base64 included.
      if (!shared::utf8_is_valid(bytes->bytes)) return fail("Invalid payload JSON");
      return sync_payload_text_parse(bytes->bytes);
    }
    return fail("Invalid payload JSON");
  }
  return fail("No payload");
}

void sync_settings_merge_own(Json& payload, const std::vector<Json>& own_secret_rows) {
  // Each early return leaves the payload untouched, so own rows are never added where no settings
  // array exists.
  if (!payload.is_object()) return;
  auto tables = payload.find("tables");
  if (tables == payload.end() || !tables->is_object()) return;
  auto settings = tables->find(settings_table);
  if (settings == tables->end() || !settings->is_array()) return;
  *tables = sync_tables_without_secrets(std::move(*tables));
  // Looked up again because the assignment replaced the whole object and the earlier iterator no
  // longer points into it. The key is still there, as stripping changes only the array under it.
  settings = tables->find(settings_table);
  for (const Json& row : own_secret_rows) settings->push_back(row);
}

}  // namespace vontrel::accounting::pos_sync
