#pragma once
// The watch the guarded open gives each connection to the shop's file: it
// keeps the record with each commit and at the last close, answers damage
// SQLite meets later, and tells when the path no longer leads to the open
// file (shop_open_state.hpp says how a start flows through the rooms of the
// guarded open).
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "localdb/shop_file_record.hpp"
#include "localdb/shop_open_state.hpp"
#include "localdb/sqlite.hpp"
#include "localdb/wal_log_reading.hpp"

namespace vontrel::localdb::shop_open {

// When `path` no longer leads to the file opened as `open`: the words.
std::optional<std::string> moved_text(const std::filesystem::path& path, const platform::FileStatus& open);

class ShopWatch : public ConnectionWatch {
 public:
  ShopWatch(std::shared_ptr<FirstOpenRecord::State> state, std::filesystem::path path, std::optional<WalSalts> salts);

  // The file as it was just after the connection opened it.
  const std::optional<platform::FileStatus>& opened() const { return opened_; }

  // In a rollback journal mode SQLite refuses to write a file that moved
  // (it would make the journal at the old path): said in the same words.
  std::optional<std::string> file_moved() override;
  std::optional<std::string> damage_met(const std::string& text) override;
  // The last connection's end folds the log into the file and removes it:
  // the file as it is now is the one the program left. A journal SQLite
  // never read (the file in WAL mode) that is not the shop's own is set
  // aside then, so that the close ends clean.
  void closed() override;

  // After each commit: the program's checkpoint, and the record of a new
  // generation of the log or of the file a checkpoint changed.
  static int after_commit(void* self, sqlite3* db, const char* schema, int pages);

 private:
  std::shared_ptr<FirstOpenRecord::State> state_;
  std::filesystem::path path_;
  std::optional<WalSalts> salts_;
  std::optional<FileIdentity> identity_;
  std::optional<platform::FileStatus> opened_;
  std::optional<std::string> refusal_;
  // The file passed its check after damage was met on this connection.
  bool main_sound_ = false;
  // The record does not have the log's generation or the file yet.
  bool unrecorded_ = false;

  bool record_now();
  // After a commit while the log's name leads elsewhere than the open log.
  int log_away(sqlite3* db);
  // `identity`, of what the path leads to now, is the file the connection
  // opened (its device, inode and birth): the record and its lock are the
  // open file's only then.
  bool is_open_file(const std::optional<FileIdentity>& identity) const;
};

}  // namespace vontrel::localdb::shop_open
