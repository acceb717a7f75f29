#include "localdb/backup_restore_work.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "localdb/backup_io.hpp"
#include "localdb/database_project.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/product_images.hpp"
#include "localdb/sqlite.hpp"
#include "platform/core/files.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

// A fixed UTC+8 day for the kept copies' names, whatever the computer's zone.
constexpr std::chrono::hours kept_copy_offset{8};

std::string_view kind_word(RestoreSetAside::Kind kind) {
  switch (kind) {
    case RestoreSetAside::Kind::keep:
      return "keep";
    case RestoreSetAside::Kind::undo:
      return "undo";
    case RestoreSetAside::Kind::drop:
      break;
  }
  return "drop";
}

// Read-write without create: a missing file stays missing, and closing the
// last connection leaves no write-ahead log behind.
Result<Connection> open_existing(const fs::path& path) {
  // Plain open: for the callers below, each of which says what it opens.
  return Connection::open(path.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
}

}  // namespace

RestoreWork restore_work_new(const fs::path& database_folder) {
  return RestoreWork{database_folder / fmt::format("{}{}-{}", restore_work_prefix, ::getpid(), unix_time_nanos())};
}

RestoreSetAside restore_set_aside(const RestoreWork& work, const std::optional<fs::path>& kept) {
  if (kept) return {RestoreSetAside::Kind::keep, *kept, product_images_path(*kept)};
  return {RestoreSetAside::Kind::drop, work.previous(), work.previous_images()};
}

Result<void> restore_journal_write(const RestoreStepHook& steps, const RestoreWork& work,
                                   const RestoreSetAside& aside) {
  // First line the kind, second line the kept name when the live files are
  // set aside outside the work folder.
  std::string text(kind_word(aside.kind));
  text += '\n';
  if (aside.main.parent_path() != work.folder) text += aside.main.filename().native() + '\n';
  const fs::path partial = companion_path(work.journal(), ".partial");
  auto file = create_or_truncate(partial);
  if (!file) return std::unexpected(file.error());
  auto written = write_all(file->get(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (written) written = sync_file(file->get());
  if (written) written = file->close();
  if (!written) return written;
  if (auto step = restore_step(steps, "name the exchange journal"); !step) return step;
  if (auto renamed = rename_file(partial, work.journal()); !renamed) return renamed;
  sync_folder(work.folder);
  return {};
}

std::optional<RestoreSetAside> restore_journal_read(const RestoreWork& work, const fs::path& main_path) {
  auto file = open_for_reading(work.journal());
  if (!file) return std::nullopt;
  std::array<std::uint8_t, 512> buffer{};
  auto got = read_full(file->get(), buffer);
  const std::string_view text = got ? std::string_view(reinterpret_cast<const char*>(buffer.data()), *got)
                                    : std::string_view();
  const std::size_t line_end = std::min(text.find('\n'), text.size());
  const std::string_view word = text.substr(0, line_end);
  std::string_view name = text.substr(std::min(line_end + 1, text.size()));
  name = name.substr(0, std::min(name.find('\n'), name.size()));

  RestoreSetAside aside = restore_set_aside(work, std::nullopt);
  // A journal that does not read claims nothing: whatever previous files
  // there are stay, under a dated name.
  aside.kind = RestoreSetAside::Kind::keep;
  for (auto kind : {RestoreSetAside::Kind::drop, RestoreSetAside::Kind::keep, RestoreSetAside::Kind::undo})
    if (word == kind_word(kind)) aside.kind = kind;
  // Only a plain file name beside the main database counts.
  if (!name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..") {
    aside.main = database_folder_of(main_path) / std::string(name);
    aside.images = product_images_path(aside.main);
  }
  return aside;
}

LiveDatabase live_database_state(const fs::path& path) {
  auto status = platform::file_status(path);
  if (!status) return LiveDatabase::holds_data;
  if (!*status) return LiveDatabase::missing;
  // A file of no bytes beside a write-ahead log that holds pages is a
  // database whose pages are all still in the log.
  if ((*status)->size == 0) {
    auto log = platform::file_status(companion_path(path, "-wal"));
    if (!log || !*log || (*log)->size == 0) return LiveDatabase::empty;
  }
  // A log or journal with bytes beside the file holds something, and the
  // open below would apply it behind the guarded open's back.
  for (std::string_view suffix : {"-wal", "-journal"}) {
    auto companion = platform::file_status(companion_path(path, suffix));
    if (!companion || (*companion && (*companion)->size > 0)) return LiveDatabase::holds_data;
  }
  // Plain open: the live file with no log or journal beside it (above), so nothing to apply.
  auto db = open_existing(path);
  if (!db) return LiveDatabase::holds_data;
  auto tables = query_int64(*db, "SELECT count(*) FROM sqlite_schema");
  if (!tables || *tables != 0) return LiveDatabase::holds_data;
  return LiveDatabase::empty;
}

bool database_file_complete(const fs::path& path) {
  if (!file_exists(path)) return false;
  // Plain open: a restore's own files (the restored one, the one set aside).
  auto db = open_existing(path);
  if (!db) return false;
  return pos_database_complete(*db).has_value();
}

Result<fs::path> restore_name_pick(const fs::path& main_path, bool images_too) {
  const std::time_t shifted = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + kept_copy_offset);
  std::tm tm{};
  gmtime_r(&shifted, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%y%m%d", &tm);
  const fs::path folder = database_folder_of(main_path);
  for (int n = 1; n <= 99; ++n) {
    const fs::path candidate = folder / fmt::format("vontrel-0001-{}{:02}.sqlite", date, n);
    if (file_exists(candidate) || (images_too && file_exists(product_images_path(candidate)))) continue;
    return candidate;
  }
  return fail(fmt::format("No available restore backup filename for {} on {}", path_text(main_path), date));
}

}  // namespace vontrel::localdb
