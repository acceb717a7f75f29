#pragma once
// The copy-aside of the shop's file, made so that a kill at any instant
// leaves nothing the next start cannot prove: every file it makes (the
// dated names it claims, the copy while it is made, the work copy) is listed
// in the record beside the file (shop_file_record.hpp) with its identity as
// soon as it exists, and the copy takes its dated name only once whole and
// flushed, over the claim it made there, and only while that claim is still
// the one it made. The next start, under the settle lock, removes what the
// listing proves (identity and size, never a name alone) before it measures
// the room a copy needs, and finishes a settling the kill cut short after
// the work copy took the file's place. Each step asks the run's step hook
// (file_steps.hpp) first.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "localdb/file_steps.hpp"
#include "localdb/shop_file_record.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

// Copies the file and its "-wal" and "-journal" to the dated copy, which
// it answers. The caller holds the settle lock; `listed` tells whether the
// record took the listing (a copy it could not list is never removed).
Result<std::filesystem::path> listed_copy_keep(const std::filesystem::path& database, const RestoreStepHook& steps,
                                               bool& listed);

// The work copy the companions are applied to, at `work`, listed too:
// SQLite's own companions of it are the work copy's.
Result<void> listed_work_copy_make(const std::filesystem::path& database, const std::filesystem::path& work,
                                   const RestoreStepHook& steps);

// The listing of a copy-aside that ended (in the change of the record that
// notes its outcome).
void copy_aside_ended(ShopFileRecord& record);

// What a killed copy-aside left: the files it listed that are still as it
// made them are removed, so is a whole dated copy while the file and its
// companions are still as it copied them (the next copy-aside makes it
// anew); a dated copy of a file that has changed since is kept for good.
// When the work copy had already taken the file's place, the companions it
// applied (as listed) are removed and the settling is noted as applied. The
// caller holds the settle lock. Answers what it did, for the log, or none.
std::optional<std::string> copy_aside_leftovers_settle(const std::filesystem::path& database);

// The program's own files beside the file that take room, for a refusal
// for room: the dated copies the record lists, each with when it was made,
// its size and why it was kept, and files under the names of the
// program's copies that it does not list (which it never removes), each
// with its size. Empty when there are none.
std::string own_files_text(const std::filesystem::path& database);

}  // namespace vontrel::localdb
