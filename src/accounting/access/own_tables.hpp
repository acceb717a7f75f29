#pragma once
// The tables the program keeps for itself beside the accounting product's,
// each created on demand by the work that needs it first. A statement that
// finds one of them missing fails as ErrorKind::set_up_missing, so that the
// work can put it in place and run again.
#include <algorithm>
#include <array>
#include <string_view>

namespace vontrel::accounting {

inline constexpr std::string_view own_lock_table = "VONTREL_WRITE_LOCK";
inline constexpr std::string_view posting_record_table = "VONTREL_POSTING_RECORD";

inline constexpr std::array<std::string_view, 2> own_tables = {own_lock_table, posting_record_table};

// Whether the server's name of a table (as the server gives it in a
// failure) is one of own_tables.
inline bool own_table(std::string_view name) {
  return std::find(own_tables.begin(), own_tables.end(), name) != own_tables.end();
}

}  // namespace vontrel::accounting
