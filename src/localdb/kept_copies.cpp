/*
 * Names, moves and copies a SQLite file together with its companion files, so that a log or
 * journal stays with the database it belongs to. To keep a damaged file, a caller first gets a
 * free dated name, then has the file copied under a half-made name and renamed to the dated one.
 * The rename of the whole group undoes itself on failure, and the copy relies on that to clean up.
 * No state is held between calls: each answer comes from the file system at that moment.
 */
#include "localdb/kept_copies.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "localdb/backup_io.hpp"
#include "localdb/database_file_names.hpp"
#include "platform/core/files.hpp"
#include "shared/ascii.hpp"
#include "shared/utf8.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kept_companion_suffixes[] = {"-wal", "-shm", "-journal"};

}  // namespace

// The first test sees a link whose target is gone, which the second, following links, would miss.
// A lookup that fails on both counts as free.
bool file_name_taken(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) || fs::exists(path, ec);
}

bool file_exists(const fs::path& path) {
  auto status = platform::link_status(path);
  return status && *status;
}

// Compares device and inode of the names themselves, so a symbolic link and its target are two
// files here. A missing name or a failed lookup gives false.
bool same_file(const fs::path& a, const fs::path& b) {
  auto first = platform::link_status(a);
  auto second = platform::link_status(b);
  if (!first || !*first || !second || !*second) return false;
  return (*first)->device == (*second)->device && (*first)->inode == (*second)->inode;
}

void remove_file_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

Result<void> rename_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail(ec.message());
  return {};
}

void remove_sqlite_companions(const fs::path& path) {
  for (auto suffix : kept_companion_suffixes) {
    std::error_code ec;
    fs::remove(companion_path(path, suffix), ec);
  }
}

// Missing members are skipped, the main file included. A rename replaces an existing target and
// the way back cannot restore it, so `to` and its companion names need to be free beforehand.
Result<void> recovery_file_rename(const fs::path& from, const fs::path& to) {
  std::vector<std::pair<fs::path, fs::path>> moved;
  const std::string_view suffixes[] = {"", "-wal", "-shm", "-journal"};
  for (auto suffix : suffixes) {
    const fs::path source = suffix.empty() ? from : companion_path(from, suffix);
    const fs::path target = suffix.empty() ? to : companion_path(to, suffix);
    if (!file_name_taken(source)) continue;
    std::error_code ec;
    fs::rename(source, target, ec);
    if (ec) {
      // Undone newest first: if "-shm" fails, "-wal" goes back, then the file itself.
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        std::error_code ignored;
        fs::rename(it->second, it->first, ignored);
      }
      return fail(fmt::format("Failed to rename SQLite recovery file {} to {}: {}", path_text(source),
                              path_text(target), ec.message()));
    }
    moved.emplace_back(source, target);
  }
  return {};
}

// For "data.sqlite" on 15 December 2025 the first candidate is "data-251215-0001.sqlite". A bare
// name without a folder is refused. The name is only found free, not reserved.
Result<fs::path> damaged_copy_path(const fs::path& database) {
  if (!database.has_parent_path()) return fail(fmt::format("Invalid SQLite recovery path: {}", path_text(database)));
  const std::string stem = database.stem().native();
  if (stem.empty() || !shared::utf8_is_valid(stem))
    return fail(fmt::format("Invalid SQLite recovery filename: {}", path_text(database)));
  std::string extension = database.extension().native();
  if (!extension.empty()) extension.erase(0, 1);
  // An extension that is not valid UTF-8 is dropped, whereas such a stem is an error.
  if (!shared::utf8_is_valid(extension)) extension.clear();
  const fs::path folder = database.parent_path();

  const std::string date = local_date_text("%y%m%d");
  for (int n = 1; n <= 9999; ++n) {
    const fs::path candidate = folder / (extension.empty() ? fmt::format("{}-{}-{:04}", stem, date, n)
                                                           : fmt::format("{}-{}-{:04}.{}", stem, date, n, extension));
    bool taken = file_name_taken(candidate);
    for (auto suffix : kept_companion_suffixes) taken = taken || file_name_taken(companion_path(candidate, suffix));
    if (!taken) return candidate;
  }
  return fail(fmt::format("No available recovery backup filename for {} on {}", path_text(database), date));
}

// "data-251215-0001.sqlite" loses "data-" and ".sqlite", leaving 11 characters with the dash at
// index 6. With "-wal" appended the extension no longer ends the name, so the length test rejects
// it.
bool is_dated_copy_name(const fs::path& database, std::string_view name) {
  const std::string stem = database.stem().native() + "-";
  std::string extension = database.extension().native();
  if (!name.starts_with(stem)) return false;
  name.remove_prefix(stem.size());
  if (!extension.empty() && name.ends_with(extension)) name.remove_suffix(extension.size());
  // "<yymmdd>-<nnnn>"
  if (name.size() != 11 || name[6] != '-') return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (i != 6 && (name[i] < '0' || name[i] > '9')) return false;
  return true;
}

fs::path kept_copy_half_made(const fs::path& temp) {
  return temp.parent_path() / (temp.stem().native() + std::string(half_made_copy_suffix));
}

Result<void> damaged_file_keep(const fs::path& database, const fs::path& temp, const fs::path& kept,
                               const RestoreStepHook& steps) {
  const fs::path copy = kept_copy_half_made(temp);
  auto discard = [&copy] {
    remove_file_quietly(copy);
    remove_sqlite_companions(copy);
  };
  for (std::string_view suffix : {"", "-wal", "-journal"}) {
    const fs::path from = suffix.empty() ? database : companion_path(database, suffix);
    const fs::path to = suffix.empty() ? copy : companion_path(copy, suffix);
    // Only companions may be absent; a missing main file goes on to the copy.
    if (!suffix.empty() && !file_name_taken(from)) continue;
    if (auto step = restore_step(steps, "recovery: copy the damaged database"); !step) {
      discard();
      return step;
    }
    if (auto copied = platform::copy_to_new_file(from, to); !copied) {
      discard();
      return fail(fmt::format("Failed to copy SQLite recovery file {} to {}: {}", path_text(from), path_text(to),
                              copied.error().message));
    }
  }
  if (auto step = restore_step(steps, "recovery: keep the damaged copy"); !step) {
    discard();
    return step;
  }
  // On failure the files moved so far are back under the half-made names, where discard looks for
  // them.
  if (auto renamed = recovery_file_rename(copy, kept); !renamed) {
    discard();
    return renamed;
  }
  sync_folder(kept.parent_path());
  return {};
}

fs::path canonical_database_path(const fs::path& path) {
  std::error_code ec;
  fs::path key = path;
  // A file not yet there gets its folder's canonical form plus its name, so its path stays the
  // same once it is created. If resolving fails, the path is returned as given.
  if (file_name_taken(path)) {
    auto canonical = fs::canonical(path, ec);
    if (!ec) key = canonical;
  } else if (path.has_parent_path() && path.has_filename()) {
    auto parent = fs::canonical(path.parent_path(), ec);
    if (!ec) key = parent / path.filename();
  }
  return key;
}

// For comparing only, not for opening: "/Shop/Data.sqlite" becomes "/shop/data.sqlite", which may
// name no file.
std::string database_path_key(const fs::path& path) {
  std::string text = shared::utf8_lossy(canonical_database_path(path).native());
  for (char& c : text)
    if (c == '\\') c = '/';
  return shared::ascii_lower(text);
}

}  // namespace vontrel::localdb
