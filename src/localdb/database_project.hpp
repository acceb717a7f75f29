#pragma once
// Every main database names the program it belongs to in the setting
// g_databaseProject. A file of another program is refused before anything
// writes to it; a file without a marker receives this program's marker.
#include <array>
#include <string>
#include <string_view>

#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

inline constexpr std::string_view database_project_key = "g_databaseProject";
inline constexpr std::string_view database_project_name = "VONTREL7";
// Lets a caller tell the refusal apart from other failures.
inline constexpr std::string_view database_project_mismatch_prefix = "DATABASE_PROJECT_MISMATCH:";

// The tables every main database of this program holds.
inline constexpr std::array<const char*, 3> pos_core_tables = {"users", "setting_preference", "sl_cs"};

// White space (the Unicode set), brackets at either end, white space again
// removed; ASCII letters upper-cased.
std::string database_project_normalise(std::string_view stored);

// Passes for this program's marker and for a file without settings; writes
// the marker (and commits it) when it is missing or empty; refuses another
// program's marker with the mismatch text. A failure changes nothing.
Result<void> database_project_check(Connection& db);

// Reads only: passes when the database holds every core table and carries
// this program's marker; otherwise the reason ("the table sl_cs is missing",
// "it carries no project marker", ...).
Result<void> pos_database_complete(Connection& db);

}  // namespace vontrel::localdb
