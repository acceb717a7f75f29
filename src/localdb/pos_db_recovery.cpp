#include "localdb/pos_db_recovery.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "localdb/backup_io.hpp"
#include "localdb/backup_leftovers.hpp"
#include "localdb/backup_restore_work.hpp"
#include "localdb/database_file_lock.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/sqlite.hpp"
#include "platform/core/atomic_file.hpp"
#include "platform/core/environment.hpp"
#include "platform/core/owner_mark.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/process.hpp"
#include "platform/core/program_lookup.hpp"
#include "platform/core/temp_files.hpp"
#include "shared/ascii.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

constexpr const char* required_tables[] = {"users", "setting_preference", "sl_cs"};
constexpr std::string_view companion_suffixes[] = {"-wal", "-shm", "-journal"};
constexpr const char* bundled_tool = "static/bin/sqlite3.exe";

// Runs the tool with its streams on the null device: whether it exited
// with 0.
bool tool_succeeds(const fs::path& tool, const std::vector<std::string>& args) {
  platform::ProcessSpec process_spec{tool, args};
  process_spec.ends_with_parent = true;
  auto outcome = platform::run_process(process_spec);
  return outcome && outcome->exit_code == 0;
}

// A file name for the shell's command line: a relative name gets "./" so
// that the shell never reads it as an option ("-x.sqlite") or a URI
// ("file:x.sqlite").
std::string shell_file_argument(const fs::path& path) {
  return path.is_absolute() ? path.native() : (fs::path(".") / path).native();
}

// The shell's ".load" command for the module, its path quoted the way the
// shell reads a quoted argument; none for a path the shell cannot take
// (control characters).
std::optional<std::string> load_command(const fs::path& module) {
  std::string command = ".load \"";
  for (const char c : module.native()) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    if (c == '\\' || c == '"') command += '\\';
    command += c;
  }
  command += '"';
  return command;
}

// One recovery's own files beside the database, named after its temporary
// recovered database ".vontrel-recovered-{pid}-{ms}.sqlite", so that a start
// after its process ended knows them and their owner:
//   .sqlite             the recovered database while the shells build it;
//   .damaged.sqlite     the copy of the damaged file (and of its "-wal" and
//                       "-journal") until it takes the kept name; later the
//                       damaged file's companions while the recovered file
//                       replaces it;
//   .activate           written once the recovered database passed every
//                       check: the damaged file's name, which the recovered
//                       one replaces;
//   .owner              the mark the recovery's process holds while it runs
//                       (owner_mark.hpp): a start leaves the files alone
//                       while it is held.
constexpr std::string_view recovered_prefix = ".vontrel-recovered-";
constexpr std::string_view damaged_suffix = half_made_copy_suffix;
constexpr std::string_view activation_suffix = ".activate";
constexpr std::string_view owner_suffix = ".owner";

fs::path recovery_sibling(const fs::path& temp, std::string_view suffix) {
  return temp.parent_path() / (temp.stem().native() + std::string(suffix));
}
fs::path recovery_activation_note(const fs::path& temp) { return recovery_sibling(temp, activation_suffix); }
fs::path recovery_damaged_copy(const fs::path& temp) { return kept_copy_half_made(temp); }

struct ReplaceFailure {
  Error error;
  // The damaged file's companions are back beside it.
  bool undone = true;
};

// Replaces the damaged file by the recovered one in a single rename, so a
// database is at the target at every instant. The damaged file's companions
// go aside first: SQLite would read them as the recovered file's own.
std::expected<void, ReplaceFailure> recovered_file_put_in_place(const fs::path& temp, const fs::path& target,
                                                                const RestoreStepHook& steps) {
  const fs::path aside = recovery_damaged_copy(temp);
  std::vector<std::pair<fs::path, fs::path>> moved;
  auto undo = [&moved]() -> Result<void> {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
      if (auto back = rename_file(it->second, it->first); !back) return back;
    return {};
  };
  auto failed = [&](std::string text) -> std::expected<void, ReplaceFailure> {
    auto back = undo();
    if (!back)
      return std::unexpected(ReplaceFailure{
          Error{fmt::format("{}\nFailed to restore original database name: {}", text, back.error().message)}, false});
    return std::unexpected(ReplaceFailure{Error{std::move(text)}, true});
  };
  for (auto suffix : companion_suffixes) {
    const fs::path companion = companion_path(target, suffix);
    if (!file_name_taken(companion)) continue;
    if (auto step = restore_step(steps, "recovery: set a companion of the damaged database aside"); !step)
      return failed(step.error().message);
    const fs::path set_aside = companion_path(aside, suffix);
    if (auto renamed = rename_file(companion, set_aside); !renamed)
      return failed(fmt::format("Failed to rename SQLite recovery file {} to {}: {}", path_text(companion),
                                path_text(set_aside), renamed.error().message));
    moved.emplace_back(companion, set_aside);
  }
  if (auto step = restore_step(steps, "recovery: replace the damaged database"); !step)
    return failed(step.error().message);
  if (auto renamed = rename_file(temp, target); !renamed)
    return failed(
        fmt::format("Failed to activate recovered SQLite database {}: {}", path_text(target), renamed.error().message));
  sync_folder(target.parent_path());
  (void)restore_step(steps, "recovery: remove the damaged companions");
  remove_sqlite_companions(aside);
  return {};
}

}  // namespace

namespace {

Result<void> read_sqlite_header(const fs::path& path) {
  auto file = open_for_reading(path);
  if (!file) return fail(fmt::format("Failed to read {}: {}", path_text(path), file.error().message));
  std::array<std::uint8_t, sqlite_header_size> header{};
  auto got = read_full(file->get(), header);
  if (!got) return fail(fmt::format("Failed to read {}: {}", path_text(path), got.error().message));
  if (*got < header.size()) return fail(fmt::format("Failed to read {}: failed to fill whole buffer", path_text(path)));
  return sqlite_header_check(header);
}

}  // namespace

Result<std::vector<std::string>> pos_db_quick_check(const fs::path& path) {
  if (!file_name_taken(path)) return fail(fmt::format("SQLite database does not exist: {}", path_text(path)));
  // Plain open: read-only, on a file whose companions are settled (the
  // shop's, by pos_db_check) or on a rebuilt copy.
  auto db = Connection::open(path.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!db) return fail(fmt::format("Failed to open SQLite database {}: {}", path_text(path), db.error().message));
  if (auto done = db->set_busy_timeout(pos_db_busy_timeout_ms); !done)
    return fail(fmt::format("Failed to set SQLite busy timeout: {}", done.error().message));
  auto stmt = db->prepare("PRAGMA quick_check;");
  if (!stmt) return fail(fmt::format("Failed to run SQLite quick check: {}", stmt.error().message));
  if (stmt->parameter_count() != 0) return fail("Failed to read SQLite quick check: unexpected parameters");
  std::vector<std::string> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(fmt::format("Failed to read SQLite quick check result: {}", row.error().message));
    if (!*row) break;
    rows.push_back(stmt->column_text(0));
  }
  if (rows.empty()) return fail("SQLite quick check returned no result.");
  return rows;
}

RecoveryToolSources recovery_tool_sources(std::optional<fs::path> resource_folder) {
  RecoveryToolSources sources;
  sources.resource_folder = std::move(resource_folder);
  auto working = platform::current_folder();
  sources.working_folder = working ? std::move(*working) : fs::path(".");
  if (auto folder = platform::executable_dir(); folder && !folder->empty()) sources.executable_folder = *folder;
  if (auto path = platform::environment_variable("PATH")) sources.search_path = *path;
  return sources;
}

std::optional<fs::path> find_recovery_tool(const RecoveryToolSources& sources) {
  std::vector<fs::path> candidates;
  if (sources.resource_folder) candidates.push_back(*sources.resource_folder / bundled_tool);
  candidates.push_back(sources.working_folder / bundled_tool);
  candidates.push_back(sources.working_folder / "../static/bin/sqlite3.exe");
  if (sources.executable_folder) candidates.push_back(*sources.executable_folder / bundled_tool);
  for (const auto& candidate : candidates)
    if (file_name_taken(candidate)) return candidate;

  const auto found = platform::program_in_folders("sqlite3", sources.search_path);
  if (!found) return std::nullopt;
  return tool_succeeds(*found, {"-version"}) ? found : std::nullopt;
}

std::optional<fs::path> find_page_table_module(const RecoveryToolSources& sources) {
  for (const auto& folder : {sources.executable_folder, sources.resource_folder}) {
    if (!folder) continue;
    const fs::path candidate = *folder / page_table_module_name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && load_command(candidate)) return candidate;
  }
  return std::nullopt;
}

RecoveryTool recovery_tool_for(const fs::path& shell, const RecoveryToolSources& sources) {
  RecoveryTool tool;
  tool.shell = shell;
  if (!tool_succeeds(shell, {":memory:", "SELECT 1 FROM sqlite_dbpage LIMIT 0"})) {
    tool.page_module = find_page_table_module(sources);
    tool.page_module_missing = !tool.page_module;
    for (const auto& folder : {sources.executable_folder, sources.resource_folder})
      if (folder) tool.page_module_searched.push_back(*folder);
  }
  return tool;
}

namespace {

// The dump of the damaged file, streaming straight into the shell that
// builds the new file.
struct RecoveryShells {
  platform::ChildProcess dump;
  platform::ChildProcess build;
};

Result<RecoveryShells> recovery_shells_start(const RecoveryTool& tool, const fs::path& source, const fs::path& temp,
                                             const RestoreStepHook& steps) {
  platform::ProcessSpec dump_spec{tool.shell, {}};
  if (tool.page_module) {
    if (auto load = load_command(*tool.page_module)) dump_spec.arguments = {"-cmd", std::move(*load)};
  }
  dump_spec.arguments.push_back(shell_file_argument(source));
  dump_spec.arguments.emplace_back(".recover");
  dump_spec.output = platform::Stream::pipe;
  dump_spec.errors = platform::Stream::pipe;
  // A shell that outlived a killed program would go on writing the
  // recovered file after the next start has cleared it away.
  dump_spec.ends_with_parent = true;
  if (auto step = restore_step(steps, "recovery: start the recovery shells"); !step)
    return std::unexpected(step.error());
  auto dump = platform::start_process(dump_spec);
  if (!dump) return fail(fmt::format("Failed to start SQLite recovery: {}", dump.error().message));

  // The shell would create the recovered database readable by all.
  if (auto created = create_new_owner_only_file(temp); !created)
    return fail(fmt::format("Failed to build recovered SQLite database: {}", created.error().message));
  platform::ProcessSpec build_spec{tool.shell, {"-bail", shell_file_argument(temp)}};
  build_spec.input_from = dump->output_fd();
  build_spec.errors = platform::Stream::pipe;
  build_spec.ends_with_parent = true;
  auto build = platform::start_process(build_spec);
  if (!build) return fail(fmt::format("Failed to build recovered SQLite database: {}", build.error().message));
  dump->close_output();
  return RecoveryShells{std::move(*dump), std::move(*build)};
}

// Waits for both shells; a shell that failed leaves no recovered file and
// its errors become the failure.
Result<void> recovery_shells_finish(RecoveryShells& shells, const fs::path& temp) {
  // The dump's errors are read beside the build's, so that neither shell
  // waits on a full pipe.
  Result<platform::ProcessOutcome> dump_outcome = fail("");
  std::thread drain([&dump_outcome, &shells] { dump_outcome = shells.dump.finish(); });
  auto build_outcome = shells.build.finish();
  if (!build_outcome) {
    // With the reader gone the dump ends on its next write.
    shells.build.kill();
    drain.join();
    return fail(fmt::format("Failed to build recovered SQLite database: {}", build_outcome.error().message));
  }
  drain.join();
  if (!dump_outcome)
    return fail(fmt::format("Failed while waiting for SQLite recovery: {}", dump_outcome.error().message));
  const int dump_code = dump_outcome->exit_code;
  const int build_code = build_outcome->exit_code;
  const std::string& dump_errors = dump_outcome->errors;
  const std::string& build_errors = build_outcome->errors;

  if (dump_code != 0 || build_code != 0) {
    std::error_code ec;
    fs::remove(temp, ec);
    remove_sqlite_companions(temp);
    std::vector<std::string> parts;
    for (const std::string& text : {dump_errors, shared::utf8_lossy(build_errors)}) {
      const auto trimmed = shared::trim(text);
      if (!trimmed.empty()) parts.emplace_back(trimmed);
    }
    if (parts.empty()) return fail("SQLite recovery failed.");
    return fail(fmt::format("SQLite recovery failed: {}", fmt::join(parts, "\n")));
  }
  return {};
}

// The recovered file passes SQLite's quick check and holds the tables no
// Vontrel database is without.
Result<void> recovered_file_check(const fs::path& temp) {
  auto rows = pos_db_quick_check(temp);
  if (!rows) return std::unexpected(rows.error());
  if (rows->size() != 1 || !shared::eq_ignore_ascii_case((*rows)[0], "ok"))
    return fail(fmt::format("Recovered database failed SQLite quick_check: {}", fmt::join(*rows, "\n")));

  // Plain open: the rebuilt copy.
  auto db = Connection::open(temp.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!db) return fail(fmt::format("Failed to validate recovered database: {}", db.error().message));
  for (const char* table : required_tables) {
    auto stmt =
        db->prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name = ?1 COLLATE NOCASE)");
    if (!stmt) return fail(fmt::format("Failed to validate recovered database schema: {}", stmt.error().message));
    if (auto bound = stmt->bind_text(1, table); !bound)
      return fail(fmt::format("Failed to validate recovered database schema: {}", bound.error().message));
    auto row = stmt->step();
    if (!row) return fail(fmt::format("Failed to validate recovered database schema: {}", row.error().message));
    if (!*row || stmt->column_int64(0) == 0)
      return fail(fmt::format("Recovered database is not a complete Vontrel database. Missing table: {}", table));
  }
  return {};
}

// The recovered file takes the target's place. From the note on, a start
// after the end of this process puts it in place (recovery_leftovers_settle).
Result<void> recovered_file_activate(const fs::path& temp, const fs::path& target, const RestoreStepHook& steps) {
  if (auto step = restore_step(steps, "recovery: note the activation"); !step) return step;
  const fs::path note = recovery_activation_note(temp);
  if (auto noted = platform::write_file_atomically(note, target.filename().native() + "\n"); !noted)
    return fail(
        fmt::format("Failed to activate recovered SQLite database {}: {}", path_text(target), noted.error().message));
  auto replaced = recovered_file_put_in_place(temp, target, steps);
  if (replaced || replaced.error().undone) {
    (void)restore_step(steps, "recovery: remove the activation note");
    remove_file_quietly(note);
  }
  if (!replaced) return std::unexpected(replaced.error().error);
  return {};
}

}  // namespace

Result<void> pos_db_recover_activate(const RecoveryTool& tool, const fs::path& source, const fs::path& temp,
                                     const fs::path& target, const RestoreStepHook& steps) {
  auto shells = recovery_shells_start(tool, source, temp, steps);
  if (!shells) return std::unexpected(shells.error());
  if (auto step = restore_step(steps, "recovery: the recovery shells run"); !step) return step;
  if (auto finished = recovery_shells_finish(*shells, temp); !finished) return finished;
  if (auto checked = recovered_file_check(temp); !checked) return checked;
  return recovered_file_activate(temp, target, steps);
}

namespace {

// Without the page table the shell's ".recover" fails with a bare "SQL
// logic error" that tells the user nothing.
Error page_module_missing_failure(const fs::path& shell, const RecoveryTool& tool) {
  std::vector<std::string> folders;
  for (const auto& folder : tool.page_module_searched) folders.push_back(path_text(folder));
  return Error(fmt::format(
      "The SQLite shell {} cannot read database pages, and the page module {} it needs for recovery is missing. "
      "It was looked for in: {}. Install it beside the program.",
      path_text(shell), page_table_module_name,
      folders.empty() ? std::string("no folder (the program's folder is unknown)")
                      : fmt::format("{}", fmt::join(folders, ", "))));
}

}  // namespace

namespace {

// After a failed activation: the damaged file never left its place, so
// nothing of the attempt stays, unless a replacement could not be undone,
// which only a later start may finish (it needs both files).
void failed_recovery_clear(const fs::path& temp, const fs::path& kept, platform::OwnerMark& mark,
                           const RestoreStepHook& steps) {
  if (file_name_taken(recovery_activation_note(temp))) {
    mark.hold_until_exit();
    return;
  }
  (void)restore_step(steps, "recovery: remove the recovered files");
  std::error_code ec;
  fs::remove(temp, ec);
  remove_sqlite_companions(temp);
  remove_file_quietly(kept);
  remove_sqlite_companions(kept);
  mark.remove();
}

}  // namespace

Result<fs::path> pos_db_recover_with_tool(const fs::path& database, const RecoveryToolSources& sources,
                                          const RestoreStepHook& steps) {
  if (!file_name_taken(database)) return fail(fmt::format("Database file not found: {}", path_text(database)));
  if (auto header = read_sqlite_header(database); !header) return std::unexpected(header.error());
  auto shell = find_recovery_tool(sources);
  if (!shell) return fail("Bundled SQLite recovery tool was not found: static/bin/sqlite3.exe");
  const RecoveryTool tool = recovery_tool_for(*shell, sources);
  if (tool.page_module_missing) return std::unexpected(page_module_missing_failure(*shell, tool));
  auto kept = damaged_copy_path(database);
  if (!kept) return std::unexpected(kept.error());

  const fs::path temp = database.parent_path() / fmt::format("{}{}-{}.sqlite", recovered_prefix,
                                                             platform::current_process_id(), unix_time_millis());
  // Another connection to the file (the center agent, a migration session)
  // would go on writing into the damaged file after it is replaced; the
  // lock keeps them out until then. The shells work on the kept copy.
  auto exclusive = lock_database_file_exclusive(database, LockedFile::shop_database);
  if (!exclusive) return std::unexpected(exclusive.error());
  auto mark = platform::owner_mark_create(recovery_sibling(temp, owner_suffix));
  if (!mark)
    return fail(fmt::format("Failed to create SQLite recovery file {}: {}",
                            path_text(recovery_sibling(temp, owner_suffix)), mark.error().message));
  if (auto copied = damaged_file_keep(database, temp, *kept, steps); !copied) {
    mark->remove();
    return std::unexpected(copied.error());
  }

  auto activated = pos_db_recover_activate(tool, *kept, temp, database, steps);
  exclusive->release();
  if (!activated) {
    failed_recovery_clear(temp, *kept, *mark, steps);
    return std::unexpected(activated.error());
  }
  remove_sqlite_companions(temp);
  mark->remove();
  return *kept;
}

Result<RecoverOutcome> pos_db_recover_run(LocalDb& local_db, bool other, OpenFileDialog& dialog,
                                          const RecoveryToolSources& sources) {
  fs::path target;
  if (other) {
    auto chosen = dialog.choose_file("Recover Other Vontrel Database",
                                     {{"SQLite database", {"sqlite", "db", "sqlite3"}}});
    if (!chosen) return RecoverOutcome{false, true, false, "", ""};
    target = *chosen;
  } else {
    target = pos_db_path(local_db);
  }
  auto guard = local_db.connection.lock();
  if (!guard) return std::unexpected(guard.error());
  const bool active = canonical_database_path(target) == canonical_database_path(pos_db_path(local_db));
  Result<fs::path> kept = fs::path();
  if (active) {
    guard->close();
    kept = pos_db_recover_with_tool(target, sources, local_db.file_steps);
    // The shop's damaged file as it was stays for good: listed, so that a
    // refusal for room names it with why it is there.
    if (kept) {
      const std::string name = kept->filename().native();
      (void)shop_file_record_change(target, [&](ShopFileRecord& record) {
        record.kept_for_good.push_back(KeptCopy{name, kept_copy_files(target, name), KeptCopy::kept_before_recovery});
      });
    }
    auto reopened = pos_db_open(local_db);
    if (reopened) guard->store(std::move(*reopened));
    if (!kept) return std::unexpected(kept.error());
    if (!reopened) return std::unexpected(reopened.error());
  } else {
    kept = pos_db_recover_with_tool(target, sources, local_db.file_steps);
    if (!kept) return std::unexpected(kept.error());
  }
  return RecoverOutcome{true, false, active, path_text(target), path_text(*kept)};
}

namespace {

// The damaged file's name an activation note holds; none for a note that
// does not read or names anything but a plain file name.
std::optional<fs::path> activation_target(const fs::path& note) {
  auto file = open_for_reading(note);
  if (!file) return std::nullopt;
  std::array<std::uint8_t, 1024> buffer{};
  auto got = read_full(file->get(), buffer);
  if (!got) return std::nullopt;
  std::string_view name(reinterpret_cast<const char*>(buffer.data()), *got);
  if (!name.ends_with('\n')) return std::nullopt;
  name.remove_suffix(1);
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\n\0", 3)) != std::string_view::npos)
    return std::nullopt;
  return note.parent_path() / std::string(name);
}

// Puts the recovered file of an ended recovery in place.
Result<void> recovery_finish(const fs::path& note, const RestoreStepHook& steps) {
  const fs::path temp = recovery_sibling(note, ".sqlite");
  auto target = activation_target(note);
  if (!target) return fail(fmt::format("The note {} does not name a database", path_text(note)));
  // The rename took place before the process ended.
  if (!file_name_taken(temp)) return {};
  auto exclusive = lock_database_file_exclusive(*target, LockedFile::shop_database);
  if (!exclusive) return std::unexpected(exclusive.error());
  auto replaced = recovered_file_put_in_place(temp, *target, steps);
  exclusive->release();
  if (!replaced) return std::unexpected(replaced.error().error);
  return {};
}

}  // namespace

Result<void> recovery_leftovers_settle(LocalDb& local_db) {
  const fs::path folder = pos_db_folder(local_db);
  const std::initializer_list<std::string_view> rests = {
      ".sqlite",         ".sqlite-wal",         ".sqlite-shm",         ".sqlite-journal",
      damaged_suffix,    ".damaged.sqlite-wal", ".damaged.sqlite-shm", ".damaged.sqlite-journal",
      activation_suffix, owner_suffix};
  std::vector<fs::path> ended;
  {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().native();
      auto stem = leftover_stem(name, recovered_prefix, rests);
      if (stem && !platform::owner_mark_held(folder / (std::string(*stem) + std::string(owner_suffix))))
        ended.push_back(it->path());
    }
  }
  if (ended.empty()) return {};

  // Recoveries that got as far as their note are finished first; the files
  // of one that cannot be finished all stay, for the next start.
  Result<void> outcome;
  std::vector<fs::path> unfinished;
  {
    std::optional<ConnectionGuard> guard;
    for (const fs::path& path : ended) {
      if (!path.native().ends_with(activation_suffix)) continue;
      if (!guard) {
        auto locked = lock_sqlite_connection(local_db);
        if (!locked) return std::unexpected(locked.error());
        guard.emplace(std::move(*locked));
      }
      if (auto finished = recovery_finish(path, local_db.file_steps); !finished) {
        unfinished.push_back(path.parent_path() / path.stem());
        if (outcome)
          outcome = fail(fmt::format("A database recovery was interrupted and its recovered database could not be put "
                                     "in place: {}. The recovered database is {}.",
                                     finished.error().message, path_text(recovery_sibling(path, ".sqlite"))));
        continue;
      }
      (void)restore_step(local_db.file_steps, "settle recovery: remove the activation note");
      remove_file_quietly(path);
    }
  }
  for (const fs::path& path : ended) {
    const std::string name = path.filename().native();
    const bool kept = std::any_of(unfinished.begin(), unfinished.end(), [&name](const fs::path& stem) {
      return name.starts_with(stem.filename().native() + ".");
    });
    if (kept || !file_name_taken(path)) continue;
    (void)restore_step(local_db.file_steps, "settle recovery: remove a leftover file");
    remove_file_quietly(path);
  }
  return outcome;
}

DatabaseCheckOutcome pos_db_check(const LocalDb& local_db) {
  DatabaseCheckOutcome outcome;
  const fs::path path = pos_db_path(local_db);
  outcome.path = path_text(path);
  // The check's own connection reads without writing, never applying or
  // checkpointing a log: what lies beside the file is settled first, by
  // the guarded open's companion part.
  if (auto settled = shop_companions_settle(local_db.first_opens, path); !settled) {
    outcome.messages.push_back(settled.error().message);
    return outcome;
  }
  auto rows = pos_db_quick_check(path);
  if (!rows) {
    outcome.messages.push_back(rows.error().message);
    return outcome;
  }
  outcome.ok = rows->size() == 1 && shared::eq_ignore_ascii_case((*rows)[0], "ok");
  outcome.messages = std::move(*rows);
  return outcome;
}

}  // namespace vontrel::localdb
