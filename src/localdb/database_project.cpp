#include "localdb/database_project.hpp"

#include <fmt/format.h>

#include <optional>

#include "shared/white_space.hpp"

namespace vontrel::localdb {

namespace {

// Ends the transaction of a failed check; the failure being reported matters
// more than a rollback that fails in turn.
void roll_back(Connection& db) { (void)db.exec("ROLLBACK"); }

Result<void> write_marker(Connection& db, bool row_exists) {
  const char* sql = row_exists ? "UPDATE setting_preference SET VALUE=?1 WHERE CODE=?2 COLLATE NOCASE"
                               : "INSERT INTO setting_preference (CODE,VALUE,CATEGORY,caption) "
                                 "VALUES (?2,?1,'HIDDEN','Database Project')";
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_text(1, database_project_name); !bound) return std::unexpected(bound.error());
  if (auto bound = stmt->bind_text(2, database_project_key); !bound) return std::unexpected(bound.error());
  return stmt->run();
}

Result<std::optional<std::string>> read_marker(Connection& db) {
  auto stmt = db.prepare("SELECT COALESCE(VALUE,'') FROM setting_preference WHERE CODE=? COLLATE NOCASE LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_text(1, database_project_key); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>{stmt->column_text(0)};
}

}  // namespace

std::string database_project_normalise(std::string_view stored) {
  std::string_view trimmed = shared::trim(stored);
  while (!trimmed.empty() && (trimmed.front() == '[' || trimmed.front() == ']')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == '[' || trimmed.back() == ']')) trimmed.remove_suffix(1);
  std::string text(shared::trim(trimmed));
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

Result<void> database_project_check(Connection& db) {
  auto has_settings = query_int64(
      db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='setting_preference' COLLATE NOCASE)");
  if (!has_settings) return std::unexpected(has_settings.error());
  // An empty or foreign file without settings is not judged.
  if (*has_settings == 0) return {};

  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun)
    return fail(fmt::format("Failed to check database project: {}", begun.error().message));

  auto stored = read_marker(db);
  if (!stored) {
    roll_back(db);
    return fail(fmt::format("Failed to read database project: {}", stored.error().message));
  }
  const std::string project = database_project_normalise(stored->value_or(""));

  if (!project.empty() && project != database_project_name) {
    roll_back(db);
    return fail(fmt::format(
        "{}This database belongs to {} and cannot be opened by {}.\n\nOpen this database with {}.\nClick OK to quit {}.",
        database_project_mismatch_prefix, project, database_project_name, project, database_project_name));
  }
  if (project.empty()) {
    if (auto written = write_marker(db, stored->has_value()); !written) {
      roll_back(db);
      return fail(fmt::format("Failed to save database project: {}", written.error().message));
    }
  }
  if (auto committed = db.exec("COMMIT"); !committed) {
    roll_back(db);
    return fail(fmt::format("Failed to save database project: {}", committed.error().message));
  }
  return {};
}

Result<void> pos_database_complete(Connection& db) {
  for (const char* table : pos_core_tables) {
    auto stmt = db.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type='table' AND name=?1 COLLATE NOCASE)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_text(1, table); !bound) return std::unexpected(bound.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || stmt->column_int64(0) == 0) return fail(fmt::format("the table {} is missing", table));
  }
  auto stored = read_marker(db);
  if (!stored) return std::unexpected(stored.error());
  const std::string project = database_project_normalise(stored->value_or(""));
  if (project.empty()) return fail("it carries no project marker");
  if (project != database_project_name) return fail(fmt::format("it belongs to {}", project));
  return {};
}

}  // namespace vontrel::localdb
