#include "localdb/kept_copies_made.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "localdb/backup_io.hpp"
#include "localdb/database_file_names.hpp"
#include "localdb/kept_copies.hpp"
#include "platform/core/file_holders.hpp"
#include "platform/core/files.hpp"
#include "platform/core/temp_files.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

// The files a copy is made of, the file itself first.
constexpr std::string_view aside_suffixes[] = {"", "-wal", "-journal"};
constexpr std::size_t own_files_shown = 6;

FileIdentity identity_of(const platform::FileStatus& status) {
  return FileIdentity{status.device, status.inode, status.size, status.modified_ns, status.changed_ns};
}

// The file and those of its companions that lie beside it with content,
// as they are (a journal its connection emptied holds nothing to keep).
std::vector<std::pair<std::string, FileIdentity>> sources_now(const fs::path& database) {
  std::vector<std::pair<std::string, FileIdentity>> sources;
  for (std::string_view suffix : aside_suffixes)
    if (auto id = file_identity(companion_path(database, suffix)); id && (suffix.empty() || id->size > 0))
      sources.emplace_back(std::string(suffix), *id);
  return sources;
}

// A file made new under its name (never one that was there), and what it
// is as made.
struct NewFile {
  fs::path path;
  platform::UniqueFd fd;
  FileIdentity made;
};

Result<NewFile> new_file(const fs::path& path) {
  auto fd = platform::create_new_owner_only_file(path);
  if (!fd) return std::unexpected(fd.error());
  auto status = platform::open_file_status(fd->get());
  if (!status) {
    fd->reset();
    remove_file_quietly(path);
    return std::unexpected(status.error());
  }
  return NewFile{path, std::move(*fd), identity_of(*status)};
}

// The name still holds the file listed as made: the same device and inode
// (the name itself, never a link followed), no more bytes than it may hold;
// a claim, which nobody writes, also unchanged in size and times.
bool made_file_at(const fs::path& path, const MadeFile& file) {
  auto status = platform::link_status(path);
  if (!status || !*status) return false;
  const platform::FileStatus& now = **status;
  if (now.kind != platform::FileStatus::Kind::regular || now.device != file.made.device ||
      now.inode != file.made.inode || now.size > file.most)
    return false;
  return file.role != MadeRole::claim || identity_of(now) == file.made;
}

Result<void> copy_into(const fs::path& from, int to) {
  auto source = platform::open_for_reading(from);
  if (!source) return std::unexpected(source.error());
  std::vector<std::uint8_t> block(1 << 20);
  for (;;) {
    auto got = platform::read_some(source->get(), block, true);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (auto written = platform::write_all(to, std::span(block.data(), *got)); !written) return written;
  }
  return platform::sync_file(to);
}

// Made files a failed step leaves: each removed while it is still the one
// made (at its name, or at the name it took).
void made_files_discard(const fs::path& folder, const std::vector<MadeFile>& made) {
  for (const MadeFile& file : made) {
    if (made_file_at(folder / file.name, file)) remove_file_quietly(folder / file.name);
    if (file.role == MadeRole::copy && made_file_at(folder / file.goes_to, file))
      remove_file_quietly(folder / file.goes_to);
  }
}

Result<void> made_files_list(const fs::path& database, const std::vector<MadeFile>& made,
                             const std::vector<std::pair<std::string, FileIdentity>>* sources) {
  return shop_file_record_change(
      database,
      [&](ShopFileRecord& record) {
        if (sources) record.aside_sources = *sources;
        for (const MadeFile& file : made)
          if (std::ranges::find(record.made_files, file) == record.made_files.end()) record.made_files.push_back(file);
      },
      true);
}

std::string megabytes(std::uint64_t bytes) {
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::uint64_t bytes_of(const fs::path& path) {
  auto id = file_identity(path);
  return id ? id->size : 0;
}

}  // namespace

namespace {

// A copy's names and the half-made files it is made under.
struct CopyFiles {
  std::vector<MadeFile> made;
  std::vector<NewFile> copies;
};

// Every name the copy takes is claimed first, so that no other file takes
// it meanwhile; the copy is made under names of this run's own.
Result<void> copy_names_claim(const fs::path& folder, const fs::path& kept,
                              const std::vector<std::pair<std::string, FileIdentity>>& sources, CopyFiles& files) {
  const std::string half_stem =
      kept_copy_half_made(
          folder / fmt::format(".vontrel-aside-{}-{}.sqlite", platform::current_process_id(), unix_time_millis()))
          .filename()
          .native();
  for (const auto& [suffix, source] : sources) {
    const fs::path target = companion_path(kept, suffix);
    auto claim = new_file(target);
    if (!claim)
      return fail(
          fmt::format("The name {} could not be claimed for a copy: {}", path_text(target), claim.error().message));
    files.made.push_back(MadeFile{MadeRole::claim, target.filename().native(), "", claim->made, 0});
    const fs::path half = companion_path(folder / half_stem, suffix);
    auto copy = new_file(half);
    if (!copy) return fail(fmt::format("The copy {} could not be made: {}", path_text(half), copy.error().message));
    files.made.push_back(
        MadeFile{MadeRole::copy, half.filename().native(), target.filename().native(), copy->made, source.size});
    files.copies.push_back(std::move(*copy));
  }
  return {};
}

Result<void> copy_fill(const fs::path& database, const std::vector<std::pair<std::string, FileIdentity>>& sources,
                       CopyFiles& files, const RestoreStepHook& steps) {
  for (std::size_t i = 0; i < files.copies.size(); ++i) {
    const std::string& suffix = sources[i].first;
    const std::string step_name = suffix.empty() ? std::string("copy aside: copy the file")
                                                 : "copy aside: copy the " + suffix;
    if (auto step = restore_step(steps, step_name); !step)
      return fail(fmt::format("The copy was stopped: {}", step.error().message));
    const fs::path from = companion_path(database, suffix);
    const std::string what = fmt::format("Failed to copy {} to {}", path_text(from), path_text(files.copies[i].path));
    if (auto copied = copy_into(from, files.copies[i].fd.get()); !copied)
      return fail(fmt::format("{}: {}", what, copied.error().message));
    if (auto closed = files.copies[i].fd.close(); !closed)
      return fail(fmt::format("{}: {}", what, closed.error().message));
  }
  return {};
}

// Whole and flushed: the companions take their names first, the file last,
// so that the dated name holds the copy only once all of it is there. Each
// goes over its own claim only.
Result<void> copy_names_take(const fs::path& folder, const CopyFiles& files, const RestoreStepHook& steps) {
  if (auto step = restore_step(steps, "copy aside: put the copy at its dated name"); !step)
    return fail(fmt::format("The copy was stopped: {}", step.error().message));
  for (std::size_t n = files.copies.size(); n-- > 0;) {
    const MadeFile& claim = files.made[2 * n];
    const MadeFile& copy = files.made[2 * n + 1];
    const fs::path target = folder / claim.name;
    if (!made_file_at(target, claim))
      return fail(fmt::format("The copy could not take the name {}: another file took that name meanwhile, and it "
                              "was left as it is",
                              path_text(target)));
    if (auto renamed = rename_file(folder / copy.name, target); !renamed)
      return fail(fmt::format("The copy could not take the name {}: {}", path_text(target), renamed.error().message));
  }
  return {};
}

}  // namespace

Result<fs::path> listed_copy_keep(const fs::path& database, const RestoreStepHook& steps, bool& listed) {
  const fs::path folder = database_folder_of(database);
  auto kept = damaged_copy_path(database);
  if (!kept) return kept;
  const auto sources = sources_now(database);
  if (sources.empty() || !sources.front().first.empty())
    return fail(fmt::format("{} is not there to be copied", path_text(database)));
  if (auto step = restore_step(steps, "copy aside: claim the copy's names"); !step)
    return std::unexpected(step.error());
  CopyFiles files;
  auto made = copy_names_claim(folder, *kept, sources, files);
  if (made) {
    listed = made_files_list(database, files.made, &sources).has_value();
    made = copy_fill(database, sources, files, steps);
  }
  if (made) made = copy_names_take(folder, files, steps);
  if (!made) {
    files.copies.clear();
    made_files_discard(folder, files.made);
    return std::unexpected(made.error());
  }
  sync_folder(folder);
  return *kept;
}

Result<void> listed_work_copy_make(const fs::path& database, const fs::path& work, const RestoreStepHook& steps) {
  const fs::path folder = database_folder_of(database);
  const auto sources = sources_now(database);
  std::uint64_t whole = 0;
  for (const auto& source : sources) whole += source.second.size;
  std::vector<MadeFile> made;
  std::vector<NewFile> files;
  auto failed = [&](const std::string& what, const Error& cause) -> Result<void> {
    files.clear();
    made_files_discard(folder, made);
    return fail(fmt::format("{}: {}", what, cause.message));
  };
  if (auto step = restore_step(steps, "copy aside: make the work copy"); !step) return step;
  for (const auto& [suffix, source] : sources) {
    const fs::path to = companion_path(work, suffix);
    auto file = new_file(to);
    if (!file) return failed(fmt::format("Failed to make {}", path_text(to)), file.error());
    // Its companions applied, the work copy may grow by their pages.
    made.push_back(MadeFile{MadeRole::work, to.filename().native(), suffix.empty() ? database.filename().native() : "",
                            file->made, suffix.empty() ? whole : source.size});
    files.push_back(std::move(*file));
  }
  (void)made_files_list(database, made, nullptr);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& suffix = sources[i].first;
    const std::string step_name = suffix.empty() ? std::string("copy aside: copy the file to the work copy")
                                                 : "copy aside: copy the " + suffix + " to the work copy";
    if (auto step = restore_step(steps, step_name); !step) return failed("The copy was stopped", step.error());
    const fs::path from = companion_path(database, suffix);
    if (auto copied = copy_into(from, files[i].fd.get()); !copied)
      return failed(fmt::format("Failed to copy {} to {}", path_text(from), path_text(files[i].path)), copied.error());
    if (auto closed = files[i].fd.close(); !closed)
      return failed(fmt::format("Failed to copy {} to {}", path_text(from), path_text(files[i].path)), closed.error());
  }
  return {};
}

void copy_aside_ended(ShopFileRecord& record) {
  record.aside_sources.clear();
  record.made_files.clear();
}

namespace {

// The work copy of a copy-aside took the file's place.
bool work_copy_in_place(const fs::path& database, const ShopFileRecord& record) {
  const auto work = std::ranges::find_if(record.made_files, [&database](const MadeFile& file) {
    return file.role == MadeRole::work && file.goes_to == database.filename().native();
  });
  if (work == record.made_files.end()) return false;
  auto status = platform::link_status(database);
  return status && *status && (*status)->device == work->made.device && (*status)->inode == work->made.inode;
}

// A whole copy someone reads (a program holds one of its files open) is
// theirs until they let it go: kept, as a copy of a file that changed.
bool copy_held_open(const fs::path& folder, const ShopFileRecord& record) {
  return std::ranges::any_of(record.made_files, [&folder](const MadeFile& file) {
    const fs::path at = folder / file.goes_to;
    return file.role == MadeRole::copy && made_file_at(at, file) &&
           (platform::this_process_holds_file(at) || platform::other_process_holding_file(at));
  });
}

struct LeftoversCleared {
  std::vector<std::string> removed;
  std::optional<fs::path> kept;
};

// Each made file still the one made is removed, but a copy that may not go
// (`copies_go` false) stays: the kept copy is the file, not its companions.
LeftoversCleared leftovers_remove(const fs::path& folder, const ShopFileRecord& record, bool copies_go) {
  LeftoversCleared cleared;
  auto remove = [&cleared](const fs::path& path) {
    remove_file_quietly(path);
    cleared.removed.push_back(path.filename().native());
  };
  for (const MadeFile& file : record.made_files) {
    const fs::path at = folder / file.name;
    // A copy of a file that changed since is all that is left of the file
    // as it was: kept, whole or not.
    const bool may_go = file.role != MadeRole::copy || copies_go;
    if (made_file_at(at, file) && may_go) remove(at);
    // SQLite makes a work copy's shared-memory index only for a
    // connection to that copy, under its name.
    if (file.role == MadeRole::work && !file.goes_to.empty() && !file_exists(at) &&
        file_exists(companion_path(at, "-shm")))
      remove(companion_path(at, "-shm"));
    if (file.role != MadeRole::copy || !made_file_at(folder / file.goes_to, file)) continue;
    const bool companion = file.goes_to.ends_with("-wal") || file.goes_to.ends_with("-journal");
    if (may_go)
      remove(folder / file.goes_to);
    else if (!companion)
      cleared.kept = folder / file.goes_to;
  }
  return cleared;
}

// The work copy took the file's place: the companions it carries are the
// ones listed, already applied, and SQLite must never read them again.
void applied_companions_remove(const fs::path& database, const ShopFileRecord& record, LeftoversCleared& cleared) {
  for (const auto& [suffix, id] : record.aside_sources)
    if (!suffix.empty() && file_identity(companion_path(database, suffix)) == id) {
      remove_file_quietly(companion_path(database, suffix));
      cleared.removed.push_back(companion_path(database, suffix).filename().native());
    }
}

void leftovers_unlist(const fs::path& database, bool applied, const std::optional<fs::path>& kept) {
  (void)shop_file_record_change(
      database,
      [&](ShopFileRecord& changed) {
        copy_aside_ended(changed);
        if (!applied) return;
        changed.log_salts.reset();
        changed.checkpointed = file_identity(database);
        changed.settled = "applied";
        changed.settled_kept = kept ? path_text(*kept) : "";
        changed.settled_reason = "";
        changed.told.clear();
      },
      true);
}

}  // namespace

std::optional<std::string> copy_aside_leftovers_settle(const fs::path& database) {
  ShopFileRecord record = shop_file_record_read(database);
  if (record.made_files.empty() && record.aside_sources.empty()) return std::nullopt;
  const fs::path folder = database_folder_of(database);
  const bool unchanged = !record.aside_sources.empty() && sources_now(database) == record.aside_sources;
  const bool applied = work_copy_in_place(database, record);
  const bool copy_held = copy_held_open(folder, record);
  LeftoversCleared cleared = leftovers_remove(folder, record, unchanged && !applied && !copy_held);
  if (applied) applied_companions_remove(database, record, cleared);
  sync_folder(folder);
  leftovers_unlist(database, applied, cleared.kept);
  std::string text = fmt::format("A copy-aside of {} was cut short at an earlier start", path_text(database));
  if (!cleared.removed.empty()) text += fmt::format("; what it left was removed: {}", fmt::join(cleared.removed, ", "));
  if (applied) text += "; its companion files had already been applied";
  if (cleared.kept && copy_held && unchanged && !applied)
    text += fmt::format("; its copy {}, which a program has open, is kept", path_text(*cleared.kept));
  else if (cleared.kept)
    text += fmt::format("; the file as it was is kept as {}", path_text(*cleared.kept));
  return text;
}

namespace {

// A file of the program's in a refusal's words: its name, then what is known
// of it.
struct OwnFile {
  std::string name;
  std::uint64_t bytes = 0;
  std::string about;
};

// At most own_files_shown of them, then how many more and their size.
std::string own_files_shown_text(const std::vector<OwnFile>& files) {
  std::vector<std::string> names;
  std::uint64_t rest = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i < own_files_shown)
      names.push_back(fmt::format("{} ({})", files[i].name, files[i].about));
    else
      rest += files[i].bytes;
  }
  if (files.size() > own_files_shown)
    names.push_back(fmt::format("{} more ({})", files.size() - own_files_shown, megabytes(rest)));
  return fmt::format("{}", fmt::join(names, "; "));
}

// Each copy the record lists and its files still prove: when it was made
// (the copy's birth, or its last change where the file system keeps no
// birth), its size with its companions, and why it was kept.
std::vector<OwnFile> kept_copies_listed(const fs::path& database, const ShopFileRecord& record) {
  std::vector<OwnFile> kept;
  for (const KeptCopy& copy : record.kept_for_good) {
    if (!kept_copy_proven(database, copy)) continue;
    std::uint64_t bytes = 0;
    for (const auto& file : copy.files) bytes += file.second.size;
    const FileIdentity& made = copy.files.front().second;
    const std::string when = local_time_text(made.born_ns != 0 ? made.born_ns : made.modified_ns, "%Y-%m-%d %H:%M");
    kept.push_back(OwnFile{copy.name, bytes, fmt::format("made {}, {}: {}", when, megabytes(bytes), copy.why)});
  }
  return kept;
}

// Files under the names of the program's copies that the record does not
// list, largest first.
std::vector<OwnFile> copies_unlisted(const fs::path& database, const std::vector<OwnFile>& kept) {
  std::vector<OwnFile> unlisted;
  std::error_code ec;
  for (fs::directory_iterator it(database_folder_of(database), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    const bool work_name = name.starts_with(".vontrel-companions-") || name.starts_with(".vontrel-aside-");
    // The copy's companions count with it.
    const bool dated = is_dated_copy_name(database, name);
    if (!work_name && !dated) continue;
    if (std::ranges::any_of(kept, [&name](const OwnFile& copy) { return copy.name == name; })) continue;
    std::uint64_t bytes = bytes_of(it->path());
    if (dated)
      for (std::string_view suffix : {"-wal", "-journal"}) bytes += bytes_of(companion_path(it->path(), suffix));
    unlisted.push_back(OwnFile{name, bytes, megabytes(bytes)});
  }
  std::ranges::sort(unlisted, [](const OwnFile& a, const OwnFile& b) { return a.bytes > b.bytes; });
  return unlisted;
}

}  // namespace

std::string own_files_text(const fs::path& database) {
  const std::vector<OwnFile> kept = kept_copies_listed(database, shop_file_record_read(database));
  const std::vector<OwnFile> unlisted = copies_unlisted(database, kept);
  std::string text;
  if (!kept.empty())
    text += fmt::format(" Of the program's own files there, copies it kept at earlier starts, which only you may "
                        "remove: {}.",
                        own_files_shown_text(kept));
  if (!unlisted.empty())
    text += fmt::format(" Under the names of the program's copies there are also files its record does not "
                        "list, which it never removes (they may hold bills the file does not): {}.",
                        own_files_shown_text(unlisted));
  return text;
}

}  // namespace vontrel::localdb
