#pragma once
// The program's own VFS for the shop's file: SQLite's default one, with two
// things of the shop's added where SQLite meets its rollback journal.
//
// - The mark. The block SQLite writes at a journal's offset 0 as it begins
//   one gets the shop's mark (rollback_journal_reading.hpp): the token the
//   record held when the connection opened, and the file's change counter as
//   the journal began, read from the file's header (no write, no sync).
//   Every later write (the header's start rewritten after the journal's
//   sync, later segments' headers, a zeroed header, the super-journal's
//   name) goes to SQLite's VFS as it is. A connection whose record holds no
//   mark writes none.
// - The judgement. SQLite plays a hot journal only once its connection holds
//   the file's exclusive lock; it then opens the journal for writing without
//   creating it. There, and nowhere before (the journal at the path may be a
//   live writer's until the lock is held), the guarded open's judge is asked
//   whose the journal is: the shop's own is played as SQLite would, any other
//   is set aside whole by the judge, and SQLite is given an empty journal
//   made in its place, which rolls back nothing. The judge says what it did
//   in the program's own words; SQLite hears no text from here.
//
// - The log. The log SQLite opens for the shop's file is known by the
//   identity its name had as SQLite opened it: a log at that name that is
//   not the open one (another database's renamed over it) is never removed
//   by SQLite's last close, and the watch asks whether the name still leads
//   to the open log and reads the open log's salts through its descriptor.
//
// Every other call, of the VFS and of each file, goes to SQLite's default
// VFS unchanged, on its own file object: a caller that asks SQLite for a
// file's object (SQLITE_FCNTL_FILE_POINTER) gets this one's, whose methods
// pass through.
#include <sqlite3.h>

#include <filesystem>
#include <optional>

#include "localdb/wal_log_reading.hpp"

namespace vontrel::localdb {

// What the judge did with a hot journal beside the shop's file.
enum class JournalPlay { play, set_aside, failed };
using JournalJudge = JournalPlay (*)(const std::filesystem::path& database);

// The VFS's name for the connections to the shop's file at `database`,
// registered (not as the default) at the first call; from now on in this
// process every connection opened with it to that file is marked and
// judged; another file it opens (an attached database) passes through as
// it is. None when SQLite could not register it.
const char* shop_journal_vfs(const std::filesystem::path& database, JournalJudge judge);

// The log SQLite has open for the main file of `db`, a connection through
// this VFS: whether its name ("<file>-wal") still leads to it, and the
// salts of its header read through its own descriptor (none before its
// first frame). None when SQLite has no log open for it here.
struct OpenLog {
  bool at_path = false;
  std::optional<WalSalts> salts;
};
std::optional<OpenLog> shop_open_log(sqlite3* db);

}  // namespace vontrel::localdb
