/*
 * Reads a backup, given as bytes or as an open file, and writes the main and image databases it
 * holds to two destination paths. Both readers look at the first four bytes: a ZIP goes to
 * read_archive, which picks the entries, checks the free space and only then expands them, while
 * other content is copied unchanged as the main database. Each file is flushed before it is
 * closed. backup_unzip_sqlite instead returns one database in memory and holds a ZIP's entry to
 * the caller's limit.
 */
#include "localdb/backup_reader.hpp"

#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "localdb/backup_archive.hpp"
#include "platform/core/disk_space.hpp"
#include "shared/ascii.hpp"
#include "zip/zip_reader.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;
using zip::ZipArchive;

namespace {

constexpr std::array<std::uint8_t, 4> zip_signature{0x50, 0x4b, 0x03, 0x04};
constexpr std::size_t copy_block = 8 * 1024;
constexpr const char* short_backup_text = "failed to fill whole buffer";

bool is_zip(std::span<const std::uint8_t> head) {
  return head.size() >= 4 && std::equal(zip_signature.begin(), zip_signature.end(), head.begin());
}

bool is_folder_name(const std::string& name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

bool database_name(const std::string& name) {
  const std::string lower = shared::ascii_lower(name);
  return lower.ends_with(".sqlite") || lower.ends_with(".db");
}

// Expands one entry into dest, flushed to stable storage.
Result<void> extract_entry(ZipArchive& archive, std::size_t index, const fs::path& dest) {
  auto entry = archive.open_entry(index);
  if (!entry) return std::unexpected(entry.error());
  auto out = create_or_truncate_owner_only(dest);
  if (!out) return std::unexpected(out.error());
  std::vector<std::uint8_t> block(copy_block);
  for (;;) {
    auto n = entry->read(block);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto written = write_all(out->get(), std::span(block.data(), *n)); !written) return written;
  }
  if (auto synced = sync_file(out->get()); !synced) return synced;
  // Closing can fail too, so its result is passed on rather than left to the destructor.
  return out->close();
}

Result<void> read_archive(ZipArchive archive, const fs::path& main_dest, const fs::path& image_dest,
                          const FreeSpaceReader& free_space) {
  // Looked up first so that the search by name below can pass over the image entry.
  std::optional<std::size_t> image_index;
  if (auto found = archive.locate(backup_images_entry)) image_index = *found;
  std::optional<std::size_t> main_index;
  if (auto found = archive.locate(backup_main_entry)) {
    main_index = *found;
  } else {
    // Without an entry of the expected name, the first database that is not an image database is
    // taken. For "data/", "shop-images.sqlite" and "Shop.DB" the folder and the images are passed
    // over and index 2 is chosen.
    for (std::size_t i = 0; i < archive.size() && !main_index; ++i) {
      if (image_index && *image_index == i) continue;
      // An entry that cannot be opened is no candidate; the search goes on.
      if (!archive.open_entry(i)) continue;
      const std::string name = archive.name(i);
      if (is_folder_name(name)) continue;
      if (!database_name(name) || shared::ascii_lower(name).ends_with("-images.sqlite")) continue;
      main_index = i;
    }
  }
  if (!main_index) return fail("No POS database found in ZIP backup");

  // An archive that would fill the disk is refused before anything is
  // written: a half-expanded database is of no use and the full disk would
  // hold up the point of sale as well.
  std::uint64_t needed = 0;
  for (auto index : {main_index, image_index}) {
    if (!index) continue;
    auto size = archive.expanded_size(*index);
    if (!size) return std::unexpected(size.error());
    needed += *size;
  }
  fs::path folder = main_dest.parent_path();
  // A bare file name has an empty parent path, which stands for the current folder. When
  // free_space gives no value, the restore goes ahead without the check.
  auto available = free_space(folder.empty() ? fs::path(".") : folder);
  if (available && needed > *available)
    return fail(fmt::format("Not enough free disk space to restore the backup: {} bytes needed, {} bytes free", needed,
                            *available));

  // The image database follows only once the main one is complete; without an image entry
  // image_dest is not touched.
  if (auto done = extract_entry(archive, *main_index, main_dest); !done) return done;
  if (image_index) return extract_entry(archive, *image_index, image_dest);
  return {};
}

}  // namespace

Result<void> backup_zip_read_pos_dbs(std::span<const std::uint8_t> data, const fs::path& main_dest,
                                     const fs::path& image_dest, const FreeSpaceReader& free_space) {
  if (data.size() < 4) return fail(short_backup_text);
  if (is_zip(data)) {
    auto archive = ZipArchive::open_memory(data);
    if (!archive) return fail(fmt::format("Invalid ZIP backup: {}", archive.error().message));
    return read_archive(std::move(*archive), main_dest, image_dest, free_space);
  }
  auto out = create_or_truncate_owner_only(main_dest);
  if (!out) return std::unexpected(out.error());
  // Writes in blocks of 8192 bytes; 20000 bytes go out as 8192, 8192 and 3616.
  for (std::size_t at = 0; at < data.size(); at += copy_block) {
    const auto part = data.subspan(at, std::min(copy_block, data.size() - at));
    if (auto written = write_all(out->get(), part); !written) return written;
  }
  // The file becomes the live database; it must be on the disk first.
  if (auto synced = sync_file(out->get()); !synced) return synced;
  return out->close();
}

Result<void> backup_zip_read_pos_dbs_path(UniqueFd file, const fs::path& main_dest, const fs::path& image_dest,
                                          const FreeSpaceReader& free_space) {
  std::array<std::uint8_t, 4> head{};
  auto got = read_full(file.get(), head);
  if (!got) return std::unexpected(got.error());
  if (*got < head.size()) return fail(short_backup_text);
  // The signature check used up four bytes; both the archive and the plain copy must start at byte
  // 0.
  if (auto rewound = platform::rewind_file(file.get()); !rewound) return rewound;
  if (is_zip(head)) {
    // The archive takes the descriptor over, so file is not used after this.
    auto archive = ZipArchive::open_file(std::move(file));
    if (!archive) return fail(fmt::format("Invalid ZIP backup: {}", archive.error().message));
    return read_archive(std::move(*archive), main_dest, image_dest, free_space);
  }
  auto out = create_or_truncate_owner_only(main_dest);
  if (!out) return std::unexpected(out.error());
  std::vector<std::uint8_t> block(copy_block);
  for (;;) {
    auto n = read_some(file.get(), block, true);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto written = write_all(out->get(), std::span(block.data(), *n)); !written) return written;
  }
  if (auto synced = sync_file(out->get()); !synced) return synced;
  return out->close();
}

Result<std::vector<std::uint8_t>> backup_unzip_sqlite(std::span<const std::uint8_t> data, std::uint64_t limit) {
  if (!is_zip(data)) return std::vector<std::uint8_t>(data.begin(), data.end());
  auto archive = ZipArchive::open_memory(data);
  if (!archive) return fail(fmt::format("Invalid ZIP backup: {}", archive.error().message));
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto entry = archive->open_entry(i);
    // Unlike read_archive, this search ends with an error at the first entry that cannot be
    // opened.
    if (!entry) return std::unexpected(entry.error());
    const std::string name = archive->name(i);
    if (name.ends_with('/') || !database_name(name)) continue;
    // Expanded once into nothing to learn its true size, so that an entry
    // past the limit costs no memory.
    std::uint64_t size = 0;
    std::vector<std::uint8_t> block(copy_block);
    for (;;) {
      auto n = entry->read(block);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      size += *n;
      // Tested after each block, so an oversized entry is given up early: with a limit of 10000
      // and full blocks, the count passes it at 16384, in the second block.
      if (size > limit) return fail(fmt::format("Invalid ZIP backup: database entry larger than {} bytes", limit));
    }
    // The first reader is at its end, so a second pass needs a new one.
    auto again = archive->open_entry(i);
    if (!again) return std::unexpected(again.error());
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    std::size_t at = 0;
    for (;;) {
      // The last read into the spare block must find the entry's end.
      std::span<std::uint8_t> room = at < out.size() ? std::span(out).subspan(at) : std::span(block);
      auto n = again->read(room);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      // Bytes arriving after out is full mean the entry was longer this time than when measured.
      if (at >= out.size()) return fail(fmt::format("Invalid ZIP backup: database entry larger than {} bytes", limit));
      at += *n;
    }
    // A second pass that ended sooner than the first would otherwise leave zero bytes at the tail.
    out.resize(at);
    return out;
  }
  return fail("No SQLite database found in ZIP backup");
}

}  // namespace vontrel::localdb
