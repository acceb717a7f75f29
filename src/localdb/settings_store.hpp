#pragma once
// Settings are rows of setting_preference, read anew on every call (there is
// no cache, so a change made by the front end counts at the next read).
// Keys are matched ignoring case and the first row (lowest rowid) wins.
#include <optional>
#include <string>
#include <string_view>

#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

// The stored VALUE of the first row whose CODE matches `key` ignoring case;
// a NULL value reads as empty text; no row gives nullopt.
Result<std::optional<std::string>> setting_read(Connection& db, std::string_view key);

// A value as the readers test it: blanks, then square brackets, then blanks
// removed from both ends ("[ 1 ]" -> "1", "[]" -> "").
std::string setting_value_trim(std::string_view value);

// The trimmed value, or `fallback` when the row is missing.
Result<std::string> setting_value(Connection& db, std::string_view key, std::string_view fallback = {});

// A switch is on when its trimmed value is "1"; a missing row is off.
Result<bool> setting_switch_on(Connection& db, std::string_view key);

// Writes a value, creating the row (with its category and caption) when no
// row has the key in any letter case. Keys are unique, so the row is added
// only when missing and then updated.
Result<void> setting_write(Connection& db, std::string_view key, std::string_view value, std::string_view category,
                           std::string_view caption);

}  // namespace vontrel::localdb
