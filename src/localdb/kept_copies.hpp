#pragma once
// A database file's dated copy beside it, and the names and moves of a file
// together with its companions. The shop's opening keeps a copy before it
// touches a file it met with companions or found damaged, and the recovery
// keeps the damaged file before it rebuilds it; both through here, so the
// opening needs nothing of the recovery.
#include <filesystem>
#include <string>
#include <string_view>

#include "localdb/file_steps.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

// The name exists (a file, a folder or a link, even a dangling one).
bool file_name_taken(const std::filesystem::path& path);
// The name holds a file or a link (a dangling one too).
bool file_exists(const std::filesystem::path& path);
// Two names of one file (hard links).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// Deletes a file, ignoring failures.
void remove_file_quietly(const std::filesystem::path& path);
// Replaces `to` when it exists.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes the "-wal", "-shm" and "-journal" files of a path; failures and
// missing files are ignored.
void remove_sqlite_companions(const std::filesystem::path& path);

// Renames a file and then its companions; on a failure the pairs already
// moved go back.
Result<void> recovery_file_rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Where a damaged file is kept: "<stem>-<yymmdd>-<nnnn>[.<extension>]"
// beside it, the first number whose file and companions are all free.
Result<std::filesystem::path> damaged_copy_path(const std::filesystem::path& database);

// Whether `name` (a bare file name) is one damaged_copy_path gives for
// `database`: the program removes only such names.
bool is_dated_copy_name(const std::filesystem::path& database, std::string_view name);

// The name a copy is made under before it takes its kept name: `temp`'s
// stem followed by ".damaged.sqlite".
inline constexpr std::string_view half_made_copy_suffix = ".damaged.sqlite";
std::filesystem::path kept_copy_half_made(const std::filesystem::path& temp);

// Copies the file and its "-wal" and "-journal" to the kept name, leaving
// them in place: the copy is made under kept_copy_half_made(temp) and then
// renamed, so the kept name never holds half a copy, and a copy that fails
// leaves nothing behind. The shared-memory index is not copied; SQLite
// rebuilds it from the log.
Result<void> damaged_file_keep(const std::filesystem::path& database, const std::filesystem::path& temp,
                               const std::filesystem::path& kept, const RestoreStepHook& steps = {});

// The path in canonical form, letter case kept: on this file system two
// names that differ only in case are two files.
std::filesystem::path canonical_database_path(const std::filesystem::path& path);
// The text under which two paths count as the same database file.
std::string database_path_key(const std::filesystem::path& path);

}  // namespace vontrel::localdb
