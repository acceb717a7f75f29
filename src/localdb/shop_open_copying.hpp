#pragma once
// The copies a stranger's companions cost: the dated copy of the file with
// its companions, the work copy they are applied to, and the bound over
// the dated copies of the shop's own (shop_open_state.hpp says how a start
// flows through the rooms of the guarded open).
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

// The bound over the dated copies of the shop's own companions: entries the
// program cannot prove (a record copied from another folder, edited, a name
// listed twice, a copy changed since) leave the list and keep their files;
// of the proven ones, the oldest past the bound are removed, unless a
// program has one of its files open (someone reading the copy): that one
// stays listed, for a later bound once it is let go.
void own_copies_bound(ShopFileRecord& record, const std::filesystem::path& path);

// The copy's entry, listed before the copy was made: its files once the
// shop's own companions were applied (the bound's to remove), gone when they
// were set aside (that copy is never removed).
void own_copy_note(ShopFileRecord& record, const std::filesystem::path& path, const CompanionReport& report);

// A stranger's companions: copied aside with the file, then judged.
Result<CompanionReport> foreign_settle(FirstOpenRecord::State& state, const std::filesystem::path& path,
                                       const WalLogReading& log);

}  // namespace vontrel::localdb::shop_open
