#pragma once
// What lies beside the shop's file, settled under its settle lock before
// any connection opens it (shop_open_state.hpp says how a start flows
// through the rooms of the guarded open).
#include <filesystem>
#include <string>
#include <string_view>

#include "localdb/journal_mark_vfs.hpp"
#include "localdb/shop_database_open.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/shop_open_state.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb::shop_open {

// Nothing to do for a missing file, a file whose companions hold no bytes,
// or one whose companions a connection uses; a leftover of nothing is
// removed; the shop's own log is left to SQLite; any other companion goes
// to the copying. What was done is noted in the record and said.
Result<CompanionReport> companions_settle(FirstOpenRecord::State& state, const std::filesystem::path& path);

// A companion ("-journal", "-wal") proven not the file's own, met beside
// it while a connection has the file open or at the last one's close: set
// aside whole under a name that says so, noted in the record for each part
// of the program to tell at its next start, and said now. False, said,
// when it could not be renamed. `lock_held`: the caller holds the settle
// lock.
bool companion_set_aside(const std::filesystem::path& path, std::string_view suffix, const std::string& why,
                         bool lock_held);

// A hot journal SQLite is about to play into the open file, under the
// file's exclusive lock (journal_mark_vfs.hpp): the shop's own, by its
// mark, is played; any other is set aside whole under a name that says so
// (no copy can be made of a file in use), noted in the record and said.
JournalPlay hot_journal_judged(const std::filesystem::path& path);

// A journal with content beside the file at the clean close of its last
// connection, under the settle lock: SQLite never reads one while the file
// is in WAL mode, so the close judges it where the next start would find it
// with the mark still set. One proven a stranger's, or carrying no mark
// while the present opening marks every journal of its own, is set aside
// whole; any other (the shop's own, or one nothing proves) stays for the
// next start. True when it was set aside.
bool journal_settled_at_close(const std::filesystem::path& path);

// What the last settling found, when this part of the program has not told
// it yet (another part settled, or a run before this one).
CompanionReport untold_settle(FirstOpenRecord::State& state, const std::filesystem::path& path,
                              const ShopFileRecord& record);

}  // namespace vontrel::localdb::shop_open
