#include "localdb/auto_backup.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "localdb/backup_archive.hpp"
#include "localdb/backup_io.hpp"
#include "localdb/database_project.hpp"
#include "localdb/local_db.hpp"
#include "localdb/sqlite.hpp"
#include "platform/core/files.hpp"
#include "shared/sha256.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

// Holds the automatic backup lock; a holder that leaves through an
// exception poisons it.
class AutomaticBackupHold {
 public:
  explicit AutomaticBackupHold(AutomaticBackupLock& lock)
      : state_(lock), lock_(lock.mutex_), exceptions_(std::uncaught_exceptions()) {}
  ~AutomaticBackupHold() {
    if (std::uncaught_exceptions() > exceptions_) state_.poisoned_ = true;
  }
  AutomaticBackupHold(const AutomaticBackupHold&) = delete;
  AutomaticBackupHold& operator=(const AutomaticBackupHold&) = delete;
  bool poisoned() const { return state_.poisoned_; }

 private:
  AutomaticBackupLock& state_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

namespace {

// The folder must be a real folder (no link, no junction); a missing one is
// created.
Result<void> ensure_real_folder(const fs::path& folder) {
  auto status = platform::link_status(folder);
  if (!status) return std::unexpected(status.error());
  if (*status) {
    if ((*status)->kind == platform::FileStatus::Kind::folder) return {};
    return fail("Automatic backup folder must be a regular directory");
  }
  return platform::create_new_folder(folder);
}

Result<void> snapshot_complete(const fs::path& snapshot) {
  // Plain open: the backup's snapshot, a copy of the file.
  auto db = Connection::open(snapshot.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  Result<void> complete = db ? pos_database_complete(*db) : Result<void>(std::unexpected(db.error()));
  if (!complete)
    return fail(fmt::format("Automatic backup refused: the database is not a complete Vontrel database ({}). "
                            "The earlier automatic backups are kept.",
                            complete.error().message));
  return {};
}

}  // namespace

std::optional<std::uint64_t> automatic_backup_sequence(std::string_view name) {
  if (!name.starts_with("auto-") || !name.ends_with(".zip")) return std::nullopt;
  std::string_view middle = name.substr(5, name.size() - 5 - 4);
  if (middle.size() < 22 || middle[20] != '-') return std::nullopt;
  const std::string_view digits = middle.substr(0, 20);
  const std::string_view pid = middle.substr(21);
  auto all_digits = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!all_digits(digits) || !all_digits(pid)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

// The key's archives, and the sequence number after the newest of them (at
// least `started`).
struct KeyFolderBackups {
  std::uint64_t next = 0;
  std::vector<fs::path> existing;
};

Result<KeyFolderBackups> key_folder_scan(const fs::path& key_folder, std::uint64_t started) {
  KeyFolderBackups found;
  found.next = started;
  std::error_code ec;
  fs::directory_iterator it(key_folder, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    const auto status = it->symlink_status(ec);
    if (ec) return fail(ec.message());
    if (!fs::is_regular_file(status)) continue;
    auto sequence = automatic_backup_sequence(it->path().filename().native());
    if (!sequence) continue;
    if (*sequence == std::numeric_limits<std::uint64_t>::max()) return fail("Automatic backup sequence exhausted");
    found.next = std::max(found.next, *sequence + 1);
    found.existing.push_back(it->path());
  }
  if (ec) return fail(ec.message());
  return found;
}

// The archive written and verified under a partial name, then given its
// own; a partial file is removed when anything fails.
Result<fs::path> archive_write(const fs::path& main_snapshot, const std::optional<fs::path>& image_snapshot,
                               const fs::path& key_folder, std::uint64_t sequence) {
  const std::string name = fmt::format("auto-{:020}-{}.zip", sequence, ::getpid());
  const fs::path final_path = key_folder / name;
  const fs::path partial_path = key_folder / (name + ".partial");
  auto file = create_new_owner_only_file(partial_path);
  if (!file) return std::unexpected(file.error());

  auto remove_partial = [&] {
    std::error_code ignored;
    fs::remove(partial_path, ignored);
  };
  if (auto written = backup_zip_verify(main_snapshot, image_snapshot, std::move(*file), partial_path); !written) {
    remove_partial();
    return std::unexpected(written.error());
  }
  {
    std::error_code ec;
    fs::rename(partial_path, final_path, ec);
    if (ec) {
      remove_partial();
      return fail(ec.message());
    }
    sync_folder(key_folder);
  }
  return final_path;
}

// All but the newest archives kept are removed.
Result<void> older_backups_prune(std::vector<fs::path> existing) {
  std::sort(existing.begin(), existing.end(), std::greater<>());
  for (std::size_t i = automatic_backups_kept; i < existing.size(); ++i) {
    std::error_code ec;
    fs::remove(existing[i], ec);
    if (ec) return fail(ec.message());
  }
  return {};
}

}  // namespace

Result<fs::path> automatic_backup_run(LocalDb& local_db, const fs::path& main_snapshot,
                                      const std::optional<fs::path>& image_snapshot, const fs::path& target,
                                      std::string_view key) {
  const auto started = static_cast<std::uint64_t>(unix_time_nanos());
  AutomaticBackupHold lock(local_db.automatic_backup);
  if (lock.poisoned()) return fail("Automatic backup lock poisoned");

  // The rolling set keeps only the newest archives: one of an empty or
  // foreign database would push a good one out.
  if (auto complete = snapshot_complete(main_snapshot); !complete) return std::unexpected(complete.error());

  const fs::path automatic_folder = target / automatic_backup_folder_name;
  const fs::path key_folder = automatic_folder / shared::sha256_hex(key);
  if (auto done = ensure_real_folder(automatic_folder); !done) return std::unexpected(done.error());
  if (auto done = ensure_real_folder(key_folder); !done) return std::unexpected(done.error());

  auto backups = key_folder_scan(key_folder, started);
  if (!backups) return std::unexpected(backups.error());
  auto final_path = archive_write(main_snapshot, image_snapshot, key_folder, backups->next);
  if (!final_path) return std::unexpected(final_path.error());
  if (auto pruned = older_backups_prune(std::move(backups->existing)); !pruned) return std::unexpected(pruned.error());
  return final_path;
}

}  // namespace vontrel::localdb
