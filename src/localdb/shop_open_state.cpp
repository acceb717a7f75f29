/*
 * Reads the size and presence of the shop's file and its companions, names work copies, cleans
 * texts for the shop and keeps track of record writes that fail. The size reads rest on one status
 * read, so a missing file and an unreadable status look alike to callers. Record failures and
 * successes meet in one map under trouble_mutex, keyed by file: the first failure is kept and
 * said, and a success clears it.
 */
#include "localdb/shop_open_state.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "localdb/backup_io.hpp"
#include "localdb/database_file_names.hpp"
#include "localdb/kept_copies.hpp"
#include "localdb/shop_file_record.hpp"
#include "platform/core/file_holders.hpp"
#include "platform/core/temp_files.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace shop_open {

std::optional<platform::FileStatus> described(const fs::path& path) {
  auto status = platform::file_status(path);
  if (!status || !*status) return std::nullopt;
  return **status;
}

// Zero also stands for no status, so a test for more than zero passes over a companion that cannot
// be looked at.
std::uint64_t size_of(const fs::path& path) {
  auto status = described(path);
  return status ? status->size : 0;
}

bool has_companion_content(const fs::path& path) {
  return size_of(companion_path(path, "-wal")) > 0 || size_of(companion_path(path, "-journal")) > 0;
}

bool held_by_a_connection(const fs::path& path) {
  return platform::this_process_holds_file(path) || platform::other_process_holding_file(path).has_value();
}

// The process id keeps running processes' names apart, the milliseconds one process's successive
// copies.
fs::path work_copy_path(const fs::path& path) {
  return database_folder_of(path) /
         fmt::format(".vontrel-companions-{}-{}.sqlite", platform::current_process_id(), unix_time_millis());
}

void remove_with_companions(const fs::path& path) {
  remove_file_quietly(path);
  remove_sqlite_companions(path);
}

void log_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

std::string reason_in_words(std::string_view text) {
  std::string words;
  bool in_run = false;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 0x20 && byte < 0x7f) || c == '\n';
    // A newline stays, a tab does not: "a", two bytes above 0x7f, "b" gives "a?b".
    if (plain) words += c;
    if (!plain && !in_run) words += '?';
    in_run = !plain;
  }
  return words;
}

}  // namespace shop_open

void FirstOpenRecord::State::record_failed(const fs::path& path, const Error& cause) {
  const std::string key = database_path_key(path);
  std::lock_guard held(trouble_mutex);
  // Repeated failures stay silent until a write succeeds.
  if (record_troubles.contains(key)) return;
  const std::string text = fmt::format(
      "The record {} of the database cannot be written: {}. Until it can, the program cannot tell the shop's own log "
      "from another's after a crash: each start after one keeps a full copy of the file, which the program never "
      "removes.",
      path_text(shop_file_record_path(path)), cause.message);
  record_troubles.emplace(key, text);
  shop_open::log_line(text);
}

// A record written holds what it must: the trouble is over.
void FirstOpenRecord::State::record_outcome(const fs::path& path, const Result<void>& written) {
  // Handed on before the lock is taken: record_failed locks trouble_mutex itself, and a std::mutex
  // cannot be locked twice by one thread.
  if (!written) return record_failed(path, written.error());
  std::lock_guard held(trouble_mutex);
  record_troubles.erase(database_path_key(path));
}

}  // namespace vontrel::localdb
