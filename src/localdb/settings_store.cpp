/*
 * Looks settings up, trims them and writes them through statements prepared on the caller's
 * connection. A read climbs from the raw row through the fallback and the trim to the switch test,
 * and each layer hands an error from below back unchanged. A write runs an insert and then an
 * update without opening a transaction itself, so grouping it with other work is up to the caller.
 */
#include "localdb/settings_store.hpp"

#include <fmt/format.h>

namespace vontrel::localdb {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Narrows the view without copying, so the result lives only as long as the caller's text. Text of
// blanks alone ends up empty.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string setting_value_trim(std::string_view value) {
  // Each pass runs once, so brackets behind an inner blank stay: " [ [x] ] " becomes "[ [x] ]",
  // then " [x] ", then "[x]".
  value = trim_blanks(value);
  while (!value.empty() && (value.front() == '[' || value.front() == ']')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '[' || value.back() == ']')) value.remove_suffix(1);
  return std::string(trim_blanks(value));
}

Result<std::optional<std::string>> setting_read(Connection& db, std::string_view key) {
  auto stmt = db.prepare(
      "SELECT COALESCE(VALUE, '') FROM setting_preference WHERE CODE = ?1 COLLATE NOCASE ORDER BY rowid LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_text(1, key); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>{stmt->column_text(0)};
}

Result<std::string> setting_value(Connection& db, std::string_view key, std::string_view fallback) {
  auto stored = setting_read(db, key);
  if (!stored) return std::unexpected(stored.error());
  // The fallback is returned untrimmed and only for a missing row; a stored "[]" gives empty text
  // instead.
  if (!*stored) return std::string(fallback);
  return setting_value_trim(**stored);
}

Result<bool> setting_switch_on(Connection& db, std::string_view key) {
  auto value = setting_value(db, key);
  if (!value) return std::unexpected(value.error());
  return *value == "1";
}

Result<void> setting_write(Connection& db, std::string_view key, std::string_view value, std::string_view category,
                           std::string_view caption) {
  // The unique index compares keys exactly, so INSERT OR IGNORE alone would
  // add a second row beside one stored in another letter case.
  auto insert = db.prepare("INSERT INTO setting_preference (CODE, VALUE, CATEGORY, caption) SELECT ?1, ?2, ?3, ?4 "
                           "WHERE NOT EXISTS (SELECT 1 FROM setting_preference WHERE CODE = ?1 COLLATE NOCASE)");
  if (!insert) return std::unexpected(insert.error());
  for (auto bound : {insert->bind_text(1, key), insert->bind_text(2, value), insert->bind_text(3, category),
                     insert->bind_text(4, caption)})
    if (!bound) return std::unexpected(bound.error());
  if (auto done = insert->run(); !done) return std::unexpected(done.error());
  // Sets the value in every row that matches ignoring case, not just the first, and leaves
  // category and caption alone.
  auto update = db.prepare("UPDATE setting_preference SET VALUE = ?1 WHERE CODE = ?2 COLLATE NOCASE");
  if (!update) return std::unexpected(update.error());
  if (auto bound = update->bind_text(1, value); !bound) return std::unexpected(bound.error());
  if (auto bound = update->bind_text(2, key); !bound) return std::unexpected(bound.error());
  return update->run();
}

}  // namespace vontrel::localdb
