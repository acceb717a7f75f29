#pragma once
// The copies a stranger's companions cost: the dated copy of the file with
// its companions, kept for good, and the work copy they are applied to
// (shop_open_state.hpp says how a start flows through the rooms of the
// guarded open).
#include <filesystem>

#include "localdb/shop_database_open.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/shop_open_state.hpp"
#include "localdb/wal_log_reading.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb::shop_open {

// The copies need the file and its companions twice over: the dated copy
// and the second copy the companions are applied to.
Result<void> space_for_copies(const std::filesystem::path& path);

// A dated copy the copy-aside made is the file as it was before companions
// nothing proved the shop's own were applied to it (the shop's own go to
// SQLite with no copy): the only place its bills may still be, so it is
// listed with its files as made and kept for good, named to the shop. No
// bound removes one. Entries the program cannot prove (a record copied
// from another folder, edited, a name listed twice, a copy changed since)
// leave the list and keep their files.
void kept_copy_note(ShopFileRecord& record, const std::filesystem::path& path, const CompanionReport& report);

// A stranger's companions: copied aside with the file, then judged.
Result<CompanionReport> foreign_settle(FirstOpenRecord::State& state, const std::filesystem::path& path,
                                       const WalLogReading& log);

}  // namespace vontrel::localdb::shop_open
