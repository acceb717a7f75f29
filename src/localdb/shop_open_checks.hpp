#pragma once
// SQLite's checks of the shop's file or of a work copy, and the refusal of
// a damaged file (shop_open_state.hpp says how a start flows through the
// rooms of the guarded open).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "localdb/shop_database_open.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb::shop_open {

// Passes for exactly one row "ok" (any case); otherwise the rows or the
// error, as the reason. Damage SQLite meets while it checks (a page it
// cannot read) is damage too; a check that cannot run at all (not a
// database, the file busy) is none of the two.
enum class CheckVerdict { passed, damaged, unknown };

CheckVerdict check_verdict(const std::filesystem::path& path, std::string_view pragma, std::string& reason,
                           int busy_ms = pos_db_busy_timeout_ms);

// The companions applied (SQLite does so at the first read of the copy),
// then the copy judged as a shop database, indexes against their tables
// too. The log is folded back into the file when the connection closes.
Result<void> work_copy_check(const std::filesystem::path& work);

// The refusal of a file that fails the check, after a copy of it is kept
// (the companions' copy when there is one).
// `while_open`: SQLite met the damage on a connection already open.
std::string damaged_refusal(const std::filesystem::path& path, std::optional<std::filesystem::path>& kept,
                            const std::string& reason, bool while_open = false);

}  // namespace vontrel::localdb::shop_open
