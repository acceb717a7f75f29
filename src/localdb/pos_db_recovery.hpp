#pragma once
// Recovery of a damaged database file with the SQLite shell's ".recover":
// a copy of the damaged file is kept under a dated name beside it, the shell
// dumps what it can read from that copy into a fresh file, and that file,
// once it passes the quick check and holds the tables the program needs,
// replaces the damaged file in one rename. The damaged file stays in place
// until then, so a database is at its path at every instant; a recovery cut
// short by the end of its process is finished or cleared away at the next
// start. Also the quick check on its own.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "localdb/backup_restore_work.hpp"
#include "localdb/file_dialog.hpp"
#include "localdb/kept_copies.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

struct LocalDb;

// "PRAGMA quick_check;" through a read-only connection of its own: the rows.
Result<std::vector<std::string>> pos_db_quick_check(const std::filesystem::path& path);

// Where the recovery looks for the SQLite shell.
struct RecoveryToolSources {
  std::optional<std::filesystem::path> resource_folder;
  std::filesystem::path working_folder;                    // "." when unreadable
  std::optional<std::filesystem::path> executable_folder;  // none when unknown
  std::string search_path;                                 // $PATH
};
RecoveryToolSources recovery_tool_sources(std::optional<std::filesystem::path> resource_folder);
// The first candidate that exists, else "sqlite3" from the search path when
// "sqlite3 -version" runs and exits with 0.
std::optional<std::filesystem::path> find_recovery_tool(const RecoveryToolSources& sources);

// The module file that adds the "sqlite_dbpage" table to a shell built
// without it; built with the program.
inline constexpr const char* page_table_module_name = "vontrel_sqlite_dbpage.so";

// The shell and, when that shell lacks the "sqlite_dbpage" table its
// ".recover" reads, the module it loads first.
struct RecoveryTool {
  std::filesystem::path shell;
  std::optional<std::filesystem::path> page_module;
  // The shell lacks the table and no module was found: its ".recover"
  // cannot run. The folders the module was looked for in.
  bool page_module_missing = false;
  std::vector<std::filesystem::path> page_module_searched;
};
// The module beside the program, else in the resource folder.
std::optional<std::filesystem::path> find_page_table_module(const RecoveryToolSources& sources);
// Asks the shell once whether it has the table; the module only when not.
RecoveryTool recovery_tool_for(const std::filesystem::path& shell, const RecoveryToolSources& sources);

// Recovers one file in place; the caller has closed its connections to it.
// Answers the path the copy of the damaged file was kept under. On failure
// the damaged file is as it was and no copy stays.
// `steps` is asked before each file operation.
Result<std::filesystem::path> pos_db_recover_with_tool(const std::filesystem::path& database,
                                                       const RecoveryToolSources& sources,
                                                       const RestoreStepHook& steps = {});
// Dumps source with the tool into temp, validates temp and renames it to
// target (temp lies beside target). Once temp is valid, a note beside it
// names target, so that a start after the end of this process finishes the
// replacement.
Result<void> pos_db_recover_activate(const RecoveryTool& tool, const std::filesystem::path& source,
                                     const std::filesystem::path& temp, const std::filesystem::path& target,
                                     const RestoreStepHook& steps = {});

// At start-up, for the active database's folder: recoveries whose process
// has ended are finished when their recovered database had passed every
// check, and their files are removed. The error names a recovered database
// that could not be put in place; its files stay for the next start.
Result<void> recovery_leftovers_settle(LocalDb& local_db);

struct RecoverOutcome {
  bool ok = false;
  bool canceled = false;
  bool active = false;
  std::string path;
  std::string original_path;
};

// Body of pos_db_recover: the current main database, or (other) a file the
// user picks in the dialog.
Result<RecoverOutcome> pos_db_recover_run(LocalDb& local_db, bool other, OpenFileDialog& dialog,
                                          const RecoveryToolSources& sources);

struct DatabaseCheckOutcome {
  bool ok = false;
  std::string path;
  std::vector<std::string> messages;
};
// Body of pos_db_check; never fails.
DatabaseCheckOutcome pos_db_check(const LocalDb& local_db);

}  // namespace vontrel::localdb
