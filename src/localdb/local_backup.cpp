#include "localdb/local_backup.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "localdb/auto_backup.hpp"
#include "localdb/backup_archive.hpp"
#include "localdb/backup_io.hpp"
#include "localdb/backup_leftovers.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/product_images.hpp"
#include "platform/core/atomic_file.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

// The two snapshot files of one backup; deleted with their companions when
// the backup ends, whatever its outcome.
class SnapshotFiles {
 public:
  explicit SnapshotFiles(std::string_view prefix)
      : main_(backup_snapshot_path(prefix)), images_(product_images_path(main_)) {}
  ~SnapshotFiles() {
    remove_database_file(main_);
    remove_database_file(images_);
  }
  SnapshotFiles(const SnapshotFiles&) = delete;
  SnapshotFiles& operator=(const SnapshotFiles&) = delete;
  const fs::path& main() const { return main_; }
  const fs::path& images() const { return images_; }

 private:
  fs::path main_;
  fs::path images_;
};

// Takes both snapshots under the shared connection's lock; the image
// snapshot's path when images are included.
Result<std::optional<fs::path>> take_snapshots(LocalDb& local_db, const SnapshotFiles& files) {
  auto guard = hold_shared_connection(local_db);
  if (!guard) return std::unexpected(guard.error());
  if (auto done = backup_snapshot(guard->connection(), files.main()); !done) return std::unexpected(done.error());
  auto images = backup_product_images(guard->connection(), files.images());
  if (!images) return std::unexpected(images.error());
  return *images ? std::optional<fs::path>(files.images()) : std::nullopt;
}

// A hidden temporary file beside the final archive.
fs::path temporary_beside(const fs::path& final_path) {
  return final_path.parent_path() /
         fmt::format(".{}.{}-{}.partial", final_path.filename().native(), ::getpid(), unix_time_nanos());
}

}  // namespace

Result<std::vector<fs::path>> backup_target_folders(const std::vector<std::string>& folders,
                                                    const DownloadFolderResolver& downloads) {
  std::vector<fs::path> targets;
  for (const auto& folder : folders)
    if (!shared::trim(folder).empty()) targets.emplace_back(folder);
  if (!targets.empty()) return targets;
  auto folder = downloads();
  if (!folder) return std::unexpected(folder.error());
  targets.push_back(*folder);
  return targets;
}

std::string backup_clean_company_name(std::string_view company_name) {
  std::string out;
  std::string_view rest = company_name;
  while (!rest.empty()) {
    const auto step = shared::utf8_step(rest);
    const std::size_t length = std::max<std::size_t>(1, std::min(step.length, rest.size()));
    if (length == 1) {
      const char c = rest.front();
      if (c == ' ' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += c;
    } else if (step.valid && step.scalar == 0xA0) {
      out += ' ';
    }
    rest.remove_prefix(length);
  }
  return std::string(shared::trim(out));
}

std::string backup_clean_counter_id(std::string_view counter_id) {
  std::string_view text = shared::trim(counter_id);
  while (!text.empty() && text.front() == '[') text.remove_prefix(1);
  while (!text.empty() && text.back() == ']') text.remove_suffix(1);
  // The id goes into a file name: folder separators, characters that no
  // Windows file name may hold and control characters become "_", so the
  // archive always lands inside the target folder.
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool unsafe = u < 0x20 || u == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
                        c == '"' || c == '<' || c == '>' || c == '|';
    out += unsafe ? '_' : c;
  }
  return out;
}

std::string manual_backup_name(std::string_view company, std::string_view counter, std::string_view date,
                               std::uint64_t number) {
  return fmt::format("Vontrel_Backup_{} - {} {} - {:04}.zip", company, counter, date, number);
}

Result<void> local_backup_to_folders(LocalDb& local_db, const BackupFoldersInput& input,
                                     const DownloadFolderResolver& downloads) {
  auto targets = backup_target_folders(input.folders, downloads);
  if (!targets) return std::unexpected(targets.error());
  for (const auto& target : *targets) {
    std::error_code ec;
    if (!fs::is_directory(target, ec)) return fail(fmt::format("Backup folder not found: {}", path_text(target)));
  }
  // What ended backups and restores left behind goes first: each snapshot is
  // as large as the database. A work folder that has to stay is the
  // start-up's to report, not a reason to refuse a backup.
  (void)backup_leftovers_clean(local_db);
  SnapshotFiles files(local_backup_snapshot_prefix);
  auto images = take_snapshots(local_db, files);
  if (!images) return std::unexpected(images.error());

  if (input.automatic) {
    const std::string key = fmt::format("{}|{}|{}", path_text(pos_db_path(local_db)), input.company_name,
                                        input.counter_id);
    for (const auto& target : *targets) {
      auto done = automatic_backup_run(local_db, files.main(), *images, target, key);
      if (!done) return std::unexpected(done.error());
    }
    return {};
  }

  const std::string date = local_date_text("%Y-%m-%d");
  const std::string company = backup_clean_company_name(input.company_name);
  const std::string counter = backup_clean_counter_id(input.counter_id);
  for (const auto& target : *targets) {
    for (std::uint64_t n = 1;; ++n) {
      const fs::path path = target / manual_backup_name(company, counter, date, n);
      auto file = create_new_owner_only_file(path);
      if (!file) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(path, ec))) continue;
        return fail(fmt::format("Failed to write {}: {}", path_text(path), file.error().message));
      }
      if (auto written = backup_archive_write(files.main(), *images, std::move(*file)); !written) {
        std::error_code ignored;
        fs::remove(path, ignored);
        return fail(fmt::format("Failed to write {}: {}", path_text(path), written.error().message));
      }
      break;
    }
  }
  return {};
}

Result<fs::path> full_backup_to_downloads(LocalDb& local_db, std::string_view filename,
                                          const DownloadFolderResolver& downloads) {
  auto folder = downloads();
  if (!folder) return std::unexpected(folder.error());
  const std::string name = before_restore_zip_name(filename);
  const fs::path archive_path = *folder / name;

  // What ended backups and restores left behind goes first: each snapshot is
  // as large as the database. A work folder that has to stay is the
  // start-up's to report, not a reason to refuse a backup.
  (void)backup_leftovers_clean(local_db);
  SnapshotFiles files(download_snapshot_prefix);
  auto images = take_snapshots(local_db, files);
  if (!images) return std::unexpected(images.error());

  // The archive is written under a temporary name and renamed only once it
  // is complete and verified, so a failure never costs an earlier archive.
  const fs::path temp = temporary_beside(archive_path);
  auto file = create_new_owner_only_file(temp);
  if (!file) return std::unexpected(file.error());
  auto remove_temp = [&] {
    std::error_code ignored;
    fs::remove(temp, ignored);
  };
  if (auto written = backup_zip_verify(files.main(), *images, std::move(*file), temp); !written) {
    remove_temp();
    return std::unexpected(written.error());
  }

  if (!is_default_before_restore_name(filename)) {
    // A name the user gave replaces an archive of that name.
    std::error_code ec;
    fs::rename(temp, archive_path, ec);
    if (ec) {
      remove_temp();
      return fail(ec.message());
    }
    sync_folder(*folder);
    return archive_path;
  }
  // The default name changes once a second; a second backup within the same
  // second gets a numbered name instead of replacing the first.
  const fs::path stem = archive_path.stem();
  for (int n = 1;; ++n) {
    const fs::path candidate = n == 1 ? archive_path : *folder / fmt::format("{}-{}.zip", stem.native(), n);
    auto renamed = platform::rename_no_replace(temp, candidate);
    if (!renamed) {
      remove_temp();
      return std::unexpected(renamed.error());
    }
    if (*renamed) {
      sync_folder(*folder);
      return candidate;
    }
  }
}

Result<fs::path> backup_save_before_restore(std::span<const std::uint8_t> data,
                                            std::optional<std::string_view> filename,
                                            const DownloadFolderResolver& downloads) {
  if (data.empty()) return fail("No backup data to save");
  auto folder = downloads();
  if (!folder) return std::unexpected(folder.error());
  const fs::path path = *folder / before_restore_zip_name(filename);
  // A failed write leaves an earlier file of that name as it was.
  if (auto written = platform::write_file_atomically(path, data, {platform::ExistingFile::replace, 0600}); !written)
    return std::unexpected(written.error());
  return path;
}

}  // namespace vontrel::localdb
