#include "localdb/shop_open_watch.hpp"

#include <string_view>

#include <fmt/format.h>

#include "localdb/database_file_names.hpp"
#include "localdb/file_steps.hpp"
#include "localdb/journal_mark_vfs.hpp"
#include "localdb/kept_copies.hpp"
#include "localdb/rollback_journal_reading.hpp"
#include "localdb/shop_open_checks.hpp"
#include "localdb/shop_open_settling.hpp"
#include "platform/core/file_holders.hpp"

namespace vontrel::localdb::shop_open {

namespace fs = std::filesystem;

std::optional<std::string> moved_text(const fs::path& path, const platform::FileStatus& open) {
  const auto now = described(path);
  if (now && now->device == open.device && now->inode == open.inode) return std::nullopt;
  const auto place = platform::this_process_open_file_place(open.device, open.inode);
  std::string where = "the program cannot tell where it is now";
  if (place && place->removed) where = fmt::format("it was removed (its last name was {})", path_text(place->path));
  if (place && !place->removed) where = fmt::format("it is now {}", path_text(place->path));
  return fmt::format(
      "The shop's folder was moved or replaced while the program ran: {} no longer leads to the database the program "
      "has open, and {}. Nothing was made at {}; what was saved is in the open file. Put the folder back where it was "
      "and try again.",
      path_text(path), where, path_text(path));
}

ShopWatch::ShopWatch(std::shared_ptr<FirstOpenRecord::State> state, fs::path path, std::optional<WalSalts> salts)
    : state_(std::move(state)), path_(std::move(path)), salts_(salts), opened_(described(path_)) {}

std::optional<std::string> ShopWatch::file_moved() {
  if (!opened_) return std::nullopt;
  return moved_text(path_, *opened_);
}

std::optional<std::string> ShopWatch::damage_met(const std::string& text) {
  std::lock_guard held(state_->mutex);
  if (!refusal_ && !main_sound_) {
    // The damage may be an attached database's (the product images):
    // the shop's file is refused only when its own check fails. A check
    // that cannot run (the file busy) leaves the damage the file's.
    std::string reason;
    const CheckVerdict verdict = check_verdict(path_, "quick_check", reason, 0);
    main_sound_ = verdict == CheckVerdict::passed;
    if (main_sound_) return std::nullopt;
    std::optional<fs::path> kept;
    refusal_ = damaged_refusal(path_, kept, verdict == CheckVerdict::damaged ? reason : text, true);
    if (const auto status = described(path_))
      state_->verdicts.insert_or_assign(
          database_path_key(path_),
          FirstOpenRecord::State::Verdict{status->device, status->inode, status->size, refusal_});
  }
  return refusal_;
}

bool ShopWatch::is_open_file(const std::optional<FileIdentity>& identity) const {
  if (!identity || !opened_) return false;
  const FileIdentity open{opened_->device, opened_->inode, 0, 0, 0, opened_->born_ns};
  return identity->same_file(open);
}

// A close whose checkpoint failed part way (a full disk) leaves the log of
// the same generation and a file it changed: the record follows the file,
// and the file stays marked open. Only a close that leaves nothing SQLite
// would read beside the file clears the mark; whether another connection
// holds the file is asked again under the settle lock, which an opening
// holds from its mark to its connection: one may have come while the close
// waited for it. The run's step hook stands before that wait.
void ShopWatch::closed() {
  if (!is_open_file(file_identity(path_)) || held_by_a_connection(path_)) return;
  if (!restore_step(state_->steps, "close: clear the open mark")) return;
  auto lock = shop_file_lock_take(path_, shop_open_mark_wait);
  if (!lock) return;
  if (held_by_a_connection(path_)) return;
  const auto identity = file_identity(path_);
  if (!is_open_file(identity)) return;
  const fs::path journal = companion_path(path_, "-journal");
  // A journal not the shop's own goes aside first; the shop's own stays,
  // and so does the mark.
  if (size_of(journal) > 0) {
    auto hot = rollback_journal_carries_content(journal);
    if (!hot || (*hot && !journal_settled_at_close(path_))) return;
  }
  const bool log_stays = size_of(companion_path(path_, "-wal")) > 0;
  if (log_stays && (!salts_ || wal_log_salts(companion_path(path_, "-wal")) != salts_)) return;
  auto written = shop_file_record_change(
      path_,
      [&identity, log_stays](ShopFileRecord& record) {
        record.checkpointed = identity;
        if (log_stays) return;
        record.closed = identity;
        record.open = false;
        record.journal_mark.reset();
        record.log_salts.reset();
      },
      true);
  state_->record_outcome(path_, written);
}

// A checkpoint that failed part way (a full disk) changed the file all the
// same. The log's generation is read from the log the connection has open,
// never from whatever lies at its name.
int ShopWatch::after_commit(void* self, sqlite3* db, const char* schema, int pages) {
  auto* watch = static_cast<ShopWatch*>(self);
  if (std::string_view(schema) != "main") return SQLITE_OK;
  // What lies at a path that leads elsewhere is another file's: its log
  // and identity never become the record's, nor is anything made there.
  if (!watch->is_open_file(file_identity(watch->path_))) return SQLITE_OK;
  auto log = shop_open_log(db);
  if (log && !log->at_path) return watch->log_away(db);
  bool checkpoint_ran = false;
  if (pages >= checkpoint_pages) {
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    checkpoint_ran = true;
    log = shop_open_log(db);
  }
  const auto salts = log ? log->salts : wal_log_salts(companion_path(watch->path_, "-wal"));
  const bool changed = salts != watch->salts_ || (checkpoint_ran && file_identity(watch->path_) != watch->identity_);
  if (!changed && !watch->unrecorded_) return SQLITE_OK;
  watch->salts_ = salts;
  watch->identity_ = file_identity(watch->path_);
  watch->unrecorded_ = !watch->record_now();
  return SQLITE_OK;
}

// The log's name no longer leads to the log the connection has open
// (another database's log renamed over it, or the log removed): this
// commit and every one since are only in the open log, which a crash
// loses. So the open log goes whole into the file through the connection's
// own descriptors (the file's name still leads to the open file, and a
// checkpoint opens nothing by name) before the commit is answered; what
// lies at the log's name is set aside whole, said, and never recorded as
// the file's; the record then holds no log. Until the connection ends,
// every commit is checkpointed so. A checkpoint that cannot finish fails
// the commit's statement in words (its rows stay in the open log).
int ShopWatch::log_away(sqlite3* db) {
  int in_log = 0;
  int done = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, &in_log, &done);
  if (rc != SQLITE_OK || in_log != done) {
    log_line(fmt::format("The log beside {} is not the one the program has open, and the open one could not be "
                         "written into the file ({}): what was saved since may be lost if the program ends now",
                         path_text(path_), rc != SQLITE_OK ? sqlite3_errstr(rc) : "readers held it"));
    return rc != SQLITE_OK ? rc : SQLITE_BUSY;
  }
  const fs::path log = companion_path(path_, "-wal");
  auto lock = shop_file_lock_take(path_, shop_open_mark_wait);
  if (!lock || !is_open_file(file_identity(path_))) return SQLITE_OK;
  if (size_of(log) > 0)
    (void)companion_set_aside(path_, "-wal",
                              "it is not the log the program has open for the file, which holds every saved change "
                              "and was written into the file",
                              true);
  salts_.reset();
  identity_ = file_identity(path_);
  unrecorded_ = false;
  auto written = shop_file_record_change(
      path_,
      [this](ShopFileRecord& record) {
        record.log_salts.reset();
        record.checkpointed = identity_;
        record.closed.reset();
      },
      true);
  state_->record_outcome(path_, written);
  return SQLITE_OK;
}

// The record of the generation and the file, unless another program holds
// the record's lock: a commit never waits for it, the next commit writes
// the record then.
bool ShopWatch::record_now() {
  auto lock = shop_file_lock_take(path_, std::chrono::milliseconds(0));
  if (!lock) return false;
  auto written = shop_file_record_change(
      path_,
      [this](ShopFileRecord& record) {
        record.log_salts = salts_;
        record.checkpointed = identity_;
        record.closed.reset();
      },
      true);
  state_->record_outcome(path_, written);
  return written.has_value();
}

}  // namespace vontrel::localdb::shop_open
