#pragma once
// The record beside the shop's database ("<file>-record") that lets an
// opening tell the shop's own log from a stranger's, and a file the program
// left from one put in by hand, without reading the file: the log's salts
// after each reset the program saw, the file as it was after the program's
// last checkpoint and at its last clean close, the dated copies of the
// shop's own logs, and what the last settling of companions did and which
// parts of the program were told. The till and the center agent both keep
// it; each change is made under the file's settle lock and written whole
// (a crash leaves the old record or the new one).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "localdb/rollback_journal_reading.hpp"
#include "localdb/wal_log_reading.hpp"
#include "platform/core/files.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

// A file as the file system describes it; a copy put back, even with its
// old times, gets a new change time, and a file made anew a new birth time
// where the file system keeps one (0 where it does not, or in a record
// written before birth times were kept: then it is no part of the
// comparison).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::int64_t born_ns = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size && modified_ns == other.modified_ns &&
           changed_ns == other.changed_ns && same_birth(other);
  }
  // The same file by device, inode and birth time: what a crash leaves of
  // a file's identity (every write changes its size and times).
  bool same_file(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && same_birth(other);
  }
  bool same_birth(const FileIdentity& other) const {
    return born_ns == 0 || other.born_ns == 0 || born_ns == other.born_ns;
  }
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// A dated copy of the file the program made beside it, with the identity
// each of its files ("" the copy itself, "-wal", "-journal") had once made.
// A copy is listed by name before it is made; its files follow once made.
// Why it was kept, in words a person who frees room reads; a copy listed
// by an older program was the file before companions were applied to it.
struct KeptCopy {
  std::string name;
  std::vector<std::pair<std::string, FileIdentity>> files;
  std::string why = kept_before_applied;
  bool operator==(const KeptCopy&) const = default;

  static constexpr const char* kept_before_applied =
      "the file as it was before companion files were applied to it, which may hold bills they undid";
  static constexpr const char* kept_beside_set_aside =
      "the file with the companion files that were not its own, as they were before they were set aside";
  static constexpr const char* kept_damaged = "a copy of the file as it was found damaged";
  static constexpr const char* kept_before_recovery = "the damaged file as it was before a recovery rebuilt it";
};

// The copy's files as they are now, for its entry.
std::vector<std::pair<std::string, FileIdentity>> kept_copy_files(const std::filesystem::path& database,
                                                                  const std::string& name);
// The program made this copy here, and it is as the program left it: the
// name is one of the file's dated copies, every file it lists is there with
// the identity it had when made, and no other file of that name is.
bool kept_copy_proven(const std::filesystem::path& database, const KeptCopy& copy);

// A file a copy-aside made beside the shop's file and has not finished
// with: a dated name it claimed (an empty file), a copy still being made
// (`goes_to`: the dated name it takes once whole and flushed) or a file of
// the work copy the companions are applied to (`goes_to` of its main file:
// the shop's file, whose place it takes once checked). Listed
// with its identity as made, so that the start after a kill proves it by
// that identity and its size, never by its name alone.
enum class MadeRole { claim, copy, work };
struct MadeFile {
  MadeRole role = MadeRole::claim;
  std::string name;
  std::string goes_to;
  FileIdentity made;
  // The most bytes it may come to hold; 0 for a claim, which never grows.
  std::uint64_t most = 0;
  bool operator==(const MadeFile&) const = default;
};

struct ShopFileRecord {
  // The log's generation: none after a clean close (no log is left then).
  std::optional<WalSalts> log_salts;
  std::optional<FileIdentity> checkpointed;
  std::optional<FileIdentity> closed;
  // Whether a program had the file open for writing when it last ended:
  // set before its first write reaches the file, cleared only by the clean
  // close of the last program that has it open. None in a record written
  // before the mark was kept, or by a program that could not write it:
  // nothing is known either way.
  std::optional<bool> open;
  // The mark every journal of the program's connections carries
  // (rollback_journal_reading.hpp): drawn at random as the open mark is
  // set, the same for every program while it stays set, gone with its
  // clearing. None where the mark was never set by a program that keeps it.
  std::optional<JournalMarkToken> journal_mark;
  // Dated copies of the file as it was before companions nothing proved
  // the shop's own were applied to it, oldest first: kept for good, named
  // to the shop, removed only by hand.
  std::vector<KeptCopy> kept_for_good;
  // The copy-aside in flight: the shop's file and its companions as it
  // found them ("", "-wal", "-journal"), and the files it made so far.
  // Both are empty once it ended.
  std::vector<std::pair<std::string, FileIdentity>> aside_sources;
  std::vector<MadeFile> made_files;
  // The last settling: its outcome text ("applied", "setAside"), the kept
  // copy's path and its reason; `told` names the parts that reported it.
  std::string settled;
  std::string settled_kept;
  std::string settled_reason;
  std::vector<std::string> told;
};

std::filesystem::path shop_file_record_path(const std::filesystem::path& database);
// A missing or unreadable record reads as empty: nothing is known.
ShopFileRecord shop_file_record_read(const std::filesystem::path& database);

// The settle lock of a file ("<file>-companions.lock"), waited for up to
// `wait`. A folder that cannot be written ends the wait at once with the
// folder's own text.
Result<platform::UniqueFd> shop_file_lock_take(const std::filesystem::path& database, std::chrono::milliseconds wait);

// Changes the record under the settle lock (taken here unless the caller
// holds it) and writes it whole. A change that leaves the record as it was
// writes nothing, and still fails where the record could not be written.
Result<void> shop_file_record_change(const std::filesystem::path& database,
                                     const std::function<void(ShopFileRecord&)>& change, bool lock_held = false);

// Fails, in the words a write would fail with, when the record's name is
// taken by something that is not a file (a folder, a device): the record
// could never be written there. Reads no file.
Result<void> shop_file_record_writable(const std::filesystem::path& database);

// The record and the settle lock, with the file they are about; failures
// are ignored.
void shop_file_record_remove(const std::filesystem::path& database);

// "The database {path} cannot be written: the folder {folder} is
// read-only" when the folder may not be written; none otherwise.
std::optional<std::string> read_only_folder_text(const std::filesystem::path& database);

}  // namespace vontrel::localdb
