#pragma once
// What lies beside the shop's file, settled under its settle lock before
// any connection opens it (shop_open_state.hpp says how a start flows
// through the rooms of the guarded open).
#include <filesystem>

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

// A hot journal SQLite is about to play into the open file, under the
// file's exclusive lock (journal_mark_vfs.hpp): the shop's own, by its
// mark, is played; any other is set aside whole under a name that says so
// (no copy can be made of a file in use), noted in the record and said.
JournalPlay hot_journal_judged(const std::filesystem::path& path);

// What the last settling found, when this part of the program has not told
// it yet (another part settled, or a run before this one).
CompanionReport untold_settle(FirstOpenRecord::State& state, const std::filesystem::path& path,
                              const ShopFileRecord& record);

}  // namespace vontrel::localdb::shop_open
