#include "localdb/shop_open_watch.hpp"

#include <string_view>

#include <fmt/format.h>

#include "localdb/database_file_names.hpp"
#include "localdb/file_steps.hpp"
#include "localdb/kept_copies.hpp"
#include "localdb/rollback_journal_reading.hpp"
#include "localdb/shop_open_checks.hpp"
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
  if (size_of(journal) > 0) {
    auto hot = rollback_journal_carries_content(journal);
    if (!hot || *hot) return;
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
// same.
int ShopWatch::after_commit(void* self, sqlite3* db, const char* schema, int pages) {
  auto* watch = static_cast<ShopWatch*>(self);
  if (std::string_view(schema) != "main") return SQLITE_OK;
  // What lies at a path that leads elsewhere is another file's: its log
  // and identity never become the record's, nor is anything made there.
  if (!watch->is_open_file(file_identity(watch->path_))) return SQLITE_OK;
  bool checkpoint_ran = false;
  if (pages >= checkpoint_pages) {
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    checkpoint_ran = true;
  }
  const auto salts = wal_log_salts(companion_path(watch->path_, "-wal"));
  const bool changed = salts != watch->salts_ || (checkpoint_ran && file_identity(watch->path_) != watch->identity_);
  if (!changed && !watch->unrecorded_) return SQLITE_OK;
  watch->salts_ = salts;
  watch->identity_ = file_identity(watch->path_);
  watch->unrecorded_ = !watch->record_now();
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
