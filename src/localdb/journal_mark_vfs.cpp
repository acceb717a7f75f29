#include "localdb/journal_mark_vfs.hpp"

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "localdb/database_file_names.hpp"
#include "localdb/rollback_journal_reading.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/wal_log_reading.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

constexpr const char* mark_vfs_name = "vontrel-shop";
// The file header's change counter.
constexpr sqlite3_int64 change_counter_at = 24;

// SQLite's file object first, then ours, then the default VFS's own file.
struct MarkedFile {
  sqlite3_file io;
  sqlite3_file* real = nullptr;
  // A watched shop's file: its path, its mark, the lock SQLite holds.
  bool watched = false;
  std::string name;
  std::optional<JournalMarkToken> token;
  int lock = SQLITE_LOCK_NONE;
  // A journal: the shop's file it belongs to.
  MarkedFile* database = nullptr;
  // A watched shop's file: the log SQLite has open for it. A log: the
  // shop's file it is for, and the identity its name had as SQLite opened
  // it.
  MarkedFile* log = nullptr;
  MarkedFile* log_of = nullptr;
  std::optional<FileIdentity> log_identity;
};
constexpr int marked_size = (sizeof(MarkedFile) + 7) & ~7;

struct MarkVfs {
  std::once_flag registered;
  bool ready = false;
  sqlite3_vfs* base = nullptr;
  sqlite3_vfs vfs{};
  JournalJudge judge = nullptr;
  std::mutex mutex;
  std::set<std::string> watched;
};

MarkVfs& mark_vfs() {
  static MarkVfs shim;
  return shim;
}

MarkedFile* marked(sqlite3_file* file) { return reinterpret_cast<MarkedFile*>(file); }
sqlite3_file* real(sqlite3_file* file) { return marked(file)->real; }
const sqlite3_io_methods* real_methods(sqlite3_file* file) { return real(file)->pMethods; }

// The file's change counter as it is on the disk now; none for a file too
// short to have a header.
std::optional<std::uint32_t> change_counter(MarkedFile& database) {
  std::array<std::uint8_t, 4> bytes{};
  if (database.real->pMethods->xRead(database.real, bytes.data(), 4, change_counter_at) != SQLITE_OK)
    return std::nullopt;
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

int marked_close(sqlite3_file* file) {
  if (MarkedFile* of = marked(file)->log_of; of != nullptr && of->log == marked(file)) of->log = nullptr;
  const int rc = real_methods(file)->xClose(real(file));
  marked(file)->~MarkedFile();
  return rc;
}

int marked_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return real_methods(file)->xRead(real(file), out, amount, offset);
}

// The block that begins a journal gets the mark; every other write goes
// as SQLite made it.
int marked_write(sqlite3_file* file, const void* in, int amount, sqlite3_int64 offset) {
  MarkedFile& self = *marked(file);
  const std::span<const std::uint8_t> block(static_cast<const std::uint8_t*>(in), static_cast<std::size_t>(amount));
  if (offset != 0 || self.database == nullptr || !self.database->token || !journal_first_block(block))
    return real_methods(file)->xWrite(self.real, in, amount, offset);
  const auto counter = change_counter(*self.database);
  if (!counter) return real_methods(file)->xWrite(self.real, in, amount, offset);
  std::vector<std::uint8_t> with_mark(block.begin(), block.end());
  journal_mark_put(with_mark, JournalMark{*self.database->token, *counter});
  return real_methods(file)->xWrite(self.real, with_mark.data(), amount, offset);
}

int marked_truncate(sqlite3_file* file, sqlite3_int64 size) { return real_methods(file)->xTruncate(real(file), size); }
int marked_sync(sqlite3_file* file, int flags) { return real_methods(file)->xSync(real(file), flags); }
int marked_file_size(sqlite3_file* file, sqlite3_int64* size) {
  return real_methods(file)->xFileSize(real(file), size);
}

int marked_lock(sqlite3_file* file, int level) {
  const int rc = real_methods(file)->xLock(real(file), level);
  if (rc == SQLITE_OK) marked(file)->lock = level;
  return rc;
}

int marked_unlock(sqlite3_file* file, int level) {
  const int rc = real_methods(file)->xUnlock(real(file), level);
  if (rc == SQLITE_OK) marked(file)->lock = level;
  return rc;
}

int marked_check_reserved(sqlite3_file* file, int* out) {
  return real_methods(file)->xCheckReservedLock(real(file), out);
}
// The log's name leads to the log SQLite has open for the shop's file.
bool log_at_its_path(const MarkedFile& database) {
  if (database.log == nullptr || !database.log->log_identity) return false;
  const auto now = file_identity(companion_path(fs::path(database.name), "-wal"));
  return now && now->same_file(*database.log->log_identity);
}

// SQLite asks, as the last connection closes, whether to keep the log
// (SQLITE_FCNTL_PERSIST_WAL given -1), and otherwise removes it by name:
// a log at that name that is not the one it has open is not its to remove.
int marked_file_control(sqlite3_file* file, int op, void* arg) {
  MarkedFile& self = *marked(file);
  if (op == SQLITE_FCNTL_PERSIST_WAL && self.watched && self.log != nullptr && *static_cast<int*>(arg) < 0 &&
      !log_at_its_path(self)) {
    *static_cast<int*>(arg) = 1;
    return SQLITE_OK;
  }
  return real_methods(file)->xFileControl(real(file), op, arg);
}
int marked_sector_size(sqlite3_file* file) { return real_methods(file)->xSectorSize(real(file)); }
int marked_device(sqlite3_file* file) { return real_methods(file)->xDeviceCharacteristics(real(file)); }

int marked_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  if (real_methods(file)->iVersion < 2) return SQLITE_IOERR;
  return real_methods(file)->xShmMap(real(file), region, size, extend, out);
}
int marked_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  if (real_methods(file)->iVersion < 2) return SQLITE_IOERR;
  return real_methods(file)->xShmLock(real(file), offset, n, flags);
}
void marked_shm_barrier(sqlite3_file* file) {
  if (real_methods(file)->iVersion >= 2) real_methods(file)->xShmBarrier(real(file));
}
int marked_shm_unmap(sqlite3_file* file, int remove) {
  if (real_methods(file)->iVersion < 2) return SQLITE_OK;
  return real_methods(file)->xShmUnmap(real(file), remove);
}
int marked_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  *out = nullptr;
  if (real_methods(file)->iVersion < 3) return SQLITE_OK;
  return real_methods(file)->xFetch(real(file), offset, amount, out);
}
int marked_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  if (real_methods(file)->iVersion < 3) return SQLITE_OK;
  return real_methods(file)->xUnfetch(real(file), offset, page);
}

constexpr sqlite3_io_methods marked_methods = {
    3,
    marked_close,
    marked_read,
    marked_write,
    marked_truncate,
    marked_sync,
    marked_file_size,
    marked_lock,
    marked_unlock,
    marked_check_reserved,
    marked_file_control,
    marked_sector_size,
    marked_device,
    marked_shm_map,
    marked_shm_lock,
    marked_shm_barrier,
    marked_shm_unmap,
    marked_fetch,
    marked_unfetch,
};

// The shop's file this journal (or log, for SQLITE_OPEN_WAL) belongs to,
// when SQLite opened it here.
MarkedFile* journal_database(const char* name, int flags, int kind = SQLITE_OPEN_MAIN_JOURNAL) {
  if ((flags & kind) == 0 || name == nullptr) return nullptr;
  sqlite3_file* database = sqlite3_database_file_object(name);
  if (database == nullptr || database->pMethods != &marked_methods || !marked(database)->watched) return nullptr;
  return marked(database);
}

// A hot journal SQLite is about to play: opened for writing, not created,
// with the file's exclusive lock held. An empty journal made at its place
// for one the judge set aside rolls back nothing.
int judged_flags(MarkedFile& database, int flags) {
  const bool plays = (flags & SQLITE_OPEN_READWRITE) != 0 && (flags & SQLITE_OPEN_CREATE) == 0;
  if (!plays || database.lock != SQLITE_LOCK_EXCLUSIVE) return flags;
  switch (mark_vfs().judge(fs::path(database.name))) {
    case JournalPlay::play:
      return flags;
    case JournalPlay::set_aside:
      return flags | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE;
    case JournalPlay::failed:
      break;
  }
  return -1;
}

bool watched_name(const char* name) {
  MarkVfs& shim = mark_vfs();
  std::lock_guard held(shim.mutex);
  return shim.watched.contains(name);
}

int marked_open(sqlite3_vfs* /*vfs*/, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  MarkVfs& shim = mark_vfs();
  auto* self = new (file) MarkedFile{};
  self->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + marked_size);
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && name != nullptr && watched_name(name)) {
    self->watched = true;
    self->name = name;
    // Each connection takes the mark the record holds as it opens.
    const ShopFileRecord record = shop_file_record_read(fs::path(self->name));
    if (record.open == true) self->token = record.journal_mark;
  }
  self->database = journal_database(name, flags);
  if (self->database != nullptr) flags = judged_flags(*self->database, flags);
  self->log_of = journal_database(name, flags, SQLITE_OPEN_WAL);
  const int rc = flags < 0 ? SQLITE_CANTOPEN : shim.base->xOpen(shim.base, name, self->real, flags, out_flags);
  if (rc != SQLITE_OK || self->real->pMethods == nullptr) {
    if (self->real->pMethods != nullptr) self->real->pMethods->xClose(self->real);
    self->~MarkedFile();
    file->pMethods = nullptr;
    return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
  }
  file->pMethods = &marked_methods;
  if (self->log_of != nullptr) {
    // Told by its name just after SQLite opened it by that name.
    self->log_identity = file_identity(fs::path(name));
    self->log_of->log = self;
  }
  return SQLITE_OK;
}

sqlite3_vfs* base_of(sqlite3_vfs* /*vfs*/) { return mark_vfs().base; }

int base_delete(sqlite3_vfs* vfs, const char* name, int sync) {
  return base_of(vfs)->xDelete(base_of(vfs), name, sync);
}
int base_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return base_of(vfs)->xAccess(base_of(vfs), name, flags, out);
}
int base_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return base_of(vfs)->xFullPathname(base_of(vfs), name, size, out);
}
void* base_dl_open(sqlite3_vfs* vfs, const char* name) { return base_of(vfs)->xDlOpen(base_of(vfs), name); }
void base_dl_error(sqlite3_vfs* vfs, int size, char* out) { base_of(vfs)->xDlError(base_of(vfs), size, out); }
void (*base_dl_sym(sqlite3_vfs* vfs, void* library, const char* symbol))(void) {
  return base_of(vfs)->xDlSym(base_of(vfs), library, symbol);
}
void base_dl_close(sqlite3_vfs* vfs, void* library) { base_of(vfs)->xDlClose(base_of(vfs), library); }
int base_randomness(sqlite3_vfs* vfs, int size, char* out) {
  return base_of(vfs)->xRandomness(base_of(vfs), size, out);
}
int base_sleep(sqlite3_vfs* vfs, int micros) { return base_of(vfs)->xSleep(base_of(vfs), micros); }
int base_current_time(sqlite3_vfs* vfs, double* out) { return base_of(vfs)->xCurrentTime(base_of(vfs), out); }
int base_last_error(sqlite3_vfs* vfs, int size, char* out) {
  return base_of(vfs)->xGetLastError(base_of(vfs), size, out);
}
int base_current_time64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return base_of(vfs)->xCurrentTimeInt64(base_of(vfs), out);
}
int base_set_call(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return base_of(vfs)->xSetSystemCall(base_of(vfs), name, call);
}
sqlite3_syscall_ptr base_get_call(sqlite3_vfs* vfs, const char* name) {
  return base_of(vfs)->xGetSystemCall(base_of(vfs), name);
}
const char* base_next_call(sqlite3_vfs* vfs, const char* name) {
  return base_of(vfs)->xNextSystemCall(base_of(vfs), name);
}

void mark_vfs_register(MarkVfs& shim) {
  shim.base = sqlite3_vfs_find(nullptr);
  // SQLite's unix VFS, version 3: each call below is one it has.
  if (shim.base == nullptr || shim.base->iVersion < 3) return;
  shim.vfs = sqlite3_vfs{3,
                         marked_size + shim.base->szOsFile,
                         shim.base->mxPathname,
                         nullptr,
                         mark_vfs_name,
                         nullptr,
                         marked_open,
                         base_delete,
                         base_access,
                         base_full_pathname,
                         base_dl_open,
                         base_dl_error,
                         base_dl_sym,
                         base_dl_close,
                         base_randomness,
                         base_sleep,
                         base_current_time,
                         base_last_error,
                         base_current_time64,
                         base_set_call,
                         base_get_call,
                         base_next_call};
  shim.ready = sqlite3_vfs_register(&shim.vfs, 0) == SQLITE_OK;
}

}  // namespace

std::optional<OpenLog> shop_open_log(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods != &marked_methods || !marked(file)->watched || marked(file)->log == nullptr)
    return std::nullopt;
  MarkedFile& database = *marked(file);
  OpenLog log;
  log.at_path = log_at_its_path(database);
  std::array<std::uint8_t, 32> header{};
  sqlite3_file* real_log = database.log->real;
  if (real_log->pMethods->xRead(real_log, header.data(), static_cast<int>(header.size()), 0) == SQLITE_OK)
    log.salts = wal_header_salts(header);
  return log;
}

const char* shop_journal_vfs(const fs::path& database, JournalJudge judge) {
  MarkVfs& shim = mark_vfs();
  std::call_once(shim.registered, [&shim, judge] {
    shim.judge = judge;
    mark_vfs_register(shim);
  });
  if (!shim.ready) return nullptr;
  // By the name SQLite gives the file's open (its full path, links
  // followed).
  std::vector<char> full(static_cast<std::size_t>(shim.base->mxPathname) + 1, '\0');
  // SQLITE_OK_SYMLINK where a link was followed.
  if ((shim.base->xFullPathname(shim.base, database.c_str(), static_cast<int>(full.size()), full.data()) & 0xff) !=
      SQLITE_OK)
    return nullptr;
  std::lock_guard held(shim.mutex);
  shim.watched.insert(full.data());
  return mark_vfs_name;
}

}  // namespace vontrel::localdb
