#pragma once
// The work folder of a restore, ".vontrel-restore-{pid}-{nanoseconds}"
// beside the main database, and the file steps that the restore and the
// settling of an abandoned restore share.
//
// The live main database is at its path at every instant of a restore: it is
// first hard-linked to the name it is set aside under, then the restored file
// is renamed over it in one step. The folder's content tells how far a
// restore got when its process died:
//   owner
//       the mark its process holds while it runs (owner_mark.hpp);
//   vontrel-0001.sqlite, vontrel-0001-images.sqlite
//       the restored files, until each is moved into place;
//   exchange
//       written once the restored files passed every check and before any
//       live file changes: where the live files are set aside, or that an
//       exchange is being undone;
//   previous.sqlite, previous-images.sqlite
//       links of the live files when they are not kept under a dated name.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "localdb/file_steps.hpp"
#include "localdb/kept_copies.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

inline constexpr std::string_view restore_work_prefix = ".vontrel-restore-";

struct RestoreWork {
  std::filesystem::path folder;

  std::filesystem::path main() const { return folder / "vontrel-0001.sqlite"; }
  std::filesystem::path images() const { return folder / "vontrel-0001-images.sqlite"; }
  std::filesystem::path journal() const { return folder / "exchange"; }
  std::filesystem::path previous() const { return folder / "previous.sqlite"; }
  std::filesystem::path previous_images() const { return folder / "previous-images.sqlite"; }
  std::filesystem::path owner() const { return folder / "owner"; }
};

// A new work folder's name for this process, beside the main database.
RestoreWork restore_work_new(const std::filesystem::path& database_folder);

// Where an exchange sets the live files aside, as its journal records it.
struct RestoreSetAside {
  enum class Kind { drop, keep, undo };
  Kind kind = Kind::drop;
  std::filesystem::path main;
  std::filesystem::path images;
};

// The set-aside paths of an exchange: under the kept name (in the main
// database's folder) or the work folder's previous files.
RestoreSetAside restore_set_aside(const RestoreWork& work, const std::optional<std::filesystem::path>& kept);
// Writes the journal in one step (a complete file or none). `kind` undo
// keeps the paths and tells a later start to put the previous files back.
Result<void> restore_journal_write(const RestoreStepHook& steps, const RestoreWork& work, const RestoreSetAside& aside);
// None when no exchange began (no journal).
std::optional<RestoreSetAside> restore_journal_read(const RestoreWork& work, const std::filesystem::path& main_path);

// Where the live main database stands.
enum class LiveDatabase { missing, empty, holds_data };
// Empty: a file of no bytes or a database without tables. A file that does
// not open as a database holds data (it may be recoverable).
LiveDatabase live_database_state(const std::filesystem::path& path);
// Opens as a database, holds the core tables and this program's marker.
bool database_file_complete(const std::filesystem::path& path);

// The name the live main database is kept under: the first free
// "vontrel-0001-{yymmdd}{nn}.sqlite" (the date 8 hours ahead of UTC, nn from
// 01 to 99) in its folder; with images_too its image database's name must
// be free as well.
Result<std::filesystem::path> restore_name_pick(const std::filesystem::path& main_path, bool images_too = false);

}  // namespace vontrel::localdb
