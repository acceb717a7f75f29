#include "localdb/shop_open_checks.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "localdb/database_file_names.hpp"
#include "localdb/database_project.hpp"
#include "localdb/kept_copies.hpp"
#include "localdb/kept_copies_made.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/shop_open_state.hpp"
#include "localdb/sqlite.hpp"
#include "shared/ascii.hpp"

namespace vontrel::localdb::shop_open {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t shown_check_rows = 5;

// Twelve rows give five lines and "(7 more)"; no rows give an empty text.
std::string rows_text(const std::vector<std::string>& rows) {
  std::vector<std::string> shown(rows.begin(), rows.begin() + std::min(rows.size(), shown_check_rows));
  std::string text = fmt::format("{}", fmt::join(shown, "\n"));
  if (rows.size() > shown.size()) text += fmt::format("\n({} more)", rows.size() - shown.size());
  return text;
}

}  // namespace

// `reason` is written only with the verdict damaged; the other two leave it as the caller passed
// it.
CheckVerdict check_verdict(const fs::path& path, std::string_view pragma, std::string& reason, int busy_ms) {
  // Plain open: the shop's file or a work copy, read-only, for SQLite's
  // check alone, under the guarded open's locks.
  auto db = Connection::open(path.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!db) return CheckVerdict::unknown;
  (void)db->set_busy_timeout(busy_ms);
  auto stmt = db->prepare(fmt::format("PRAGMA {};", pragma));
  std::vector<std::string> rows;
  std::optional<std::string> failure;
  if (!stmt) failure = stmt.error().message;
  while (stmt && !failure) {
    auto row = stmt->step();
    if (!row) failure = row.error().message;
    if (!row || !*row) break;
    rows.push_back(stmt->column_text(0));
  }
  if (failure) {
    // The low byte is SQLite's primary code, so an extended one such as SQLITE_CORRUPT_INDEX (779)
    // still masks to SQLITE_CORRUPT (11).
    if ((db->last_error_code() & 0xff) != SQLITE_CORRUPT) return CheckVerdict::unknown;
    // The failure joins the rows read before it, so an "ok" already read no longer stands alone
    // and cannot pass.
    rows.push_back(*failure);
  }
  if (rows.size() == 1 && shared::eq_ignore_ascii_case(rows[0], "ok")) return CheckVerdict::passed;
  reason = reason_in_words(fmt::format("SQLite {}: {}", pragma, rows_text(rows)));
  return CheckVerdict::damaged;
}

Result<void> work_copy_check(const fs::path& work) {
  {
    // Plain open: the work copy, whose companions are applied here.
    auto db = Connection::open(work.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!db) return fail(reason_in_words(db.error().message));
    // SQLite's own message may quote names it read from the file.
    if (auto read = db->exec("SELECT count(*) FROM sqlite_schema"); !read)
      return fail(fmt::format("SQLite could not read the file with its companion files applied: {}",
                              sqlite3_errstr(db->last_error_code())));
    if (auto checked = database_project_check(*db); !checked) return fail(reason_in_words(checked.error().message));
    if (auto complete = pos_database_complete(*db); !complete) return fail(reason_in_words(complete.error().message));
  }
  // The writing connection ended with the block above, so the read-only check sees the file after
  // its companions went into it.
  std::string reason;
  const CheckVerdict verdict = check_verdict(work, "integrity_check", reason);
  if (verdict == CheckVerdict::passed) return {};
  // A check that could not run fails the copy too; `reason` is empty then, hence the fixed text.
  return fail(verdict == CheckVerdict::damaged ? reason : "SQLite integrity_check could not run");
}

// `kept` works both ways: a path already in it means no second copy is made, and a copy made here
// is put into it. Without the lock or the copy the refusal is still worded, and says that none
// could be made.
std::string damaged_refusal(const fs::path& path, std::optional<fs::path>& kept, const std::string& reason,
                            bool while_open) {
  // Made as a copy-aside is, under the settle lock, so that a kill midway
  // leaves nothing the next start cannot prove; the copy stays for good.
  if (auto lock = kept ? std::nullopt : std::optional(shop_file_lock_take(path, settle_wait)); lock && *lock) {
    bool listed = false;
    auto made = listed_copy_keep(path, {}, listed);
    if (listed)
      (void)shop_file_record_change(
          path,
          [&made, &path](ShopFileRecord& record) {
            // The listing is ended even when the copy failed; when it succeeded, the same change
            // moves it to the copies kept for good.
            copy_aside_ended(record);
            if (!made) return;
            const std::string name = made->filename().native();
            record.kept_for_good.push_back(KeptCopy{name, kept_copy_files(path, name), KeptCopy::kept_damaged});
          },
          true);
    if (made) kept = *made;
  }
  const std::string kept_text = kept ? fmt::format("A copy of it is kept as {}.", path_text(*kept))
                                     : "No copy of it could be made.";
  const std::string found = while_open ? "was found damaged while it was open"
                                       : "is damaged and was not opened, so nothing was written to it";
  return fmt::format("The database {} {}. {} Use Recover Database to rebuild it.\n\n{}", path_text(path), found,
                     kept_text, reason_in_words(reason));
}

}  // namespace vontrel::localdb::shop_open
