#include "localdb/backup_archive.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "localdb/pos_db_paths.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "localdb/product_images.hpp"
#include "platform/core/whole_file.hpp"
#include "platform/core/temp_files.hpp"
#include "shared/ascii.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"
#include "zip/zip_reader.hpp"
#include "zip/zip_writer.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;
using zip::dos_date_time_utc;
using zip::zip_entry_is_large;
using zip::ZipArchive;
using zip::ZipWriter;

namespace {

constexpr std::size_t digest_block = 64 * 1024;
constexpr int backup_pages_per_step = 100;

}  // namespace

Result<void> sqlite_online_backup(Connection& source, const char* schema, const fs::path& dest) {
  // Plain open: the backup's new copy.
  auto target = Connection::open(dest.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!target) return std::unexpected(target.error());
  sqlite3_backup* backup = sqlite3_backup_init(target->handle(), "main", source.handle(), schema);
  if (backup == nullptr) return fail(target->last_error());
  int rc = SQLITE_OK;
  do {
    rc = sqlite3_backup_step(backup, backup_pages_per_step);
  } while (rc == SQLITE_OK);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return fail(sqlite3_errstr(rc));
  target->close();
  return {};
}

namespace {

bool safe_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

Result<void> backup_snapshot(Connection& db, const fs::path& dest) {
  if (!db.autocommit()) return fail(backup_transaction_open_text);
  if (auto done = sqlite_online_backup(db, "main", dest); !done)
    return fail(fmt::format("Failed to create SQLite backup snapshot: {}", done.error().message));
  return {};
}

Result<bool> backup_product_images(Connection& db, const fs::path& dest) {
  auto enabled = product_images_enabled(db);
  if (!enabled) return std::unexpected(enabled.error());
  if (!*enabled) return false;
  {
    auto stmt = db.prepare("SELECT TRIM(COALESCE(VALUE,''), '[] ') = '1' FROM main.setting_preference "
                           "WHERE CODE='g_backupIncludeProductImages' COLLATE NOCASE LIMIT 1");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || stmt->column_int64(0) == 0) return false;
  }
  auto attached = product_images_attached(db);
  if (!attached || !*attached) return fail("The product image database could not be opened for backup.");
  if (auto done = sqlite_online_backup(db, "product_images", dest); !done)
    return fail(fmt::format("Failed to back up product images: {}", done.error().message));
  return true;
}

Result<void> backup_archive_write(const fs::path& main_snapshot, const std::optional<fs::path>& image_snapshot,
                                  UniqueFd dest) {
  ZipWriter writer(std::move(dest));
  std::vector<std::pair<std::string_view, fs::path>> sources{{backup_main_entry, main_snapshot}};
  if (image_snapshot) sources.emplace_back(backup_images_entry, *image_snapshot);
  std::vector<std::uint8_t> block(digest_block);
  for (const auto& [entry_name, source_path] : sources) {
    auto source = open_for_reading(source_path);
    if (!source) return std::unexpected(source.error());
    auto status = platform::open_file_status(source->get());
    if (!status) return std::unexpected(status.error());
    const std::uint64_t size = status->size;
    if (auto started = writer.start_entry(entry_name, zip_entry_is_large(size),
                                          dos_date_time_utc(std::chrono::system_clock::now()));
        !started)
      return started;
    for (;;) {
      auto n = read_some(source->get(), block, true);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      if (auto written = writer.write(std::span(block.data(), *n)); !written) return written;
    }
    if (auto done = writer.finish_entry(); !done) return done;
  }
  if (auto done = writer.finish(); !done) return done;
  return writer.sync_and_close();
}

Result<shared::Sha256Digest> zip_entry_sha256(ZipEntryReader entry) {
  return shared::sha256_of_reads([&](std::span<std::uint8_t> block) { return entry.read(block); });
}

Result<void> backup_archive_verify(const fs::path& archive_path, const fs::path& main_snapshot,
                                   const std::optional<fs::path>& image_snapshot) {
  auto file = open_for_reading(archive_path);
  if (!file) return std::unexpected(file.error());
  auto archive = ZipArchive::open_file(std::move(*file));
  if (!archive) return std::unexpected(archive.error());
  std::vector<std::pair<std::string_view, fs::path>> checks{{backup_main_entry, main_snapshot}};
  if (image_snapshot) checks.emplace_back(backup_images_entry, *image_snapshot);
  for (const auto& [entry_name, snapshot] : checks) {
    auto index = archive->locate(entry_name);
    if (!index) return std::unexpected(index.error());
    auto entry = archive->open_entry(*index);
    if (!entry) return std::unexpected(entry.error());
    auto source = open_for_reading(snapshot);
    if (!source) return std::unexpected(source.error());
    auto entry_digest = zip_entry_sha256(std::move(*entry));
    if (!entry_digest) return std::unexpected(entry_digest.error());
    auto file_digest = platform::file_sha256(source->get());
    if (!file_digest) return std::unexpected(file_digest.error());
    if (*entry_digest != *file_digest)
      return fail(fmt::format("Automatic backup verification failed for {}", entry_name));
  }
  return {};
}

Result<void> backup_zip_verify(const fs::path& main_snapshot, const std::optional<fs::path>& image_snapshot,
                               UniqueFd dest, const fs::path& dest_path) {
  if (auto written = backup_archive_write(main_snapshot, image_snapshot, std::move(dest)); !written) return written;
  return backup_archive_verify(dest_path, main_snapshot, image_snapshot);
}

namespace {

// The usable part of a suggestion, or none when the default name applies.
std::optional<std::string> suggested_zip_name(std::optional<std::string_view> suggested) {
  if (!suggested) return std::nullopt;
  // Folder parts are dropped, whichever separator the front end used.
  std::string_view last = *suggested;
  while (!last.empty() && (last.back() == '/' || last.back() == '\\')) last.remove_suffix(1);
  if (auto slash = last.find_last_of("/\\"); slash != std::string_view::npos) last = last.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !shared::utf8_is_valid(last)) return std::nullopt;
  const std::string_view trimmed = shared::trim(last);
  if (trimmed.empty()) return std::nullopt;
  std::string out;
  // One "_" per character, so multi-byte characters are walked as scalars.
  std::string_view rest = trimmed;
  while (!rest.empty()) {
    const auto c = static_cast<unsigned char>(rest.front());
    if (c < 0x80) {
      out += safe_name_char(c) ? static_cast<char>(c) : '_';
      rest.remove_prefix(1);
      continue;
    }
    std::size_t length = (c >= 0xf0) ? 4 : (c >= 0xe0) ? 3 : (c >= 0xc0) ? 2 : 1;
    length = std::min(length, rest.size());
    out += '_';
    rest.remove_prefix(length);
  }
  if (out == "." || out == "..") return std::nullopt;
  if (!shared::ascii_lower(out).ends_with(".zip")) out += ".zip";
  return out;
}

}  // namespace

std::string before_restore_zip_name(std::optional<std::string_view> suggested) {
  if (auto name = suggested_zip_name(suggested)) return *name;
  return fmt::format("vontrel-db-before-restore-{}.zip", unix_time_seconds());
}

bool is_default_before_restore_name(std::optional<std::string_view> suggested) {
  return !suggested_zip_name(suggested).has_value();
}

fs::path backup_snapshot_path(std::string_view prefix) {
  return platform::temp_folder() / fmt::format(".{}-{}-{}.sqlite", prefix, ::getpid(), unix_time_nanos());
}

void remove_database_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  remove_sqlite_companions(path);
}

}  // namespace vontrel::localdb
