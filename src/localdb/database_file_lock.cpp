#include "localdb/database_file_lock.hpp"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "localdb/pos_db_paths.hpp"

namespace vontrel::localdb {

namespace {

bool is_number(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// Whether a process's open file descriptors include the file (dev, ino).
// Folders we may not read (other users' processes) count as not holding it.
bool process_holds_file(const std::string& fd_folder, dev_t device, ino_t inode) {
  DIR* dir = opendir(fd_folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (!is_number(entry->d_name)) continue;
    struct stat info {};
    std::string link = fd_folder + "/" + entry->d_name;
    if (stat(link.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// The id of another process that has the file open, or 0.
pid_t other_process_holding(dev_t device, ino_t inode) {
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  pid_t holder = 0;
  while (dirent* entry = readdir(proc)) {
    if (!is_number(entry->d_name)) continue;
    pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (pid == self) continue;
    if (process_holds_file(fmt::format("/proc/{}/fd", pid), device, inode)) {
      holder = pid;
      break;
    }
  }
  closedir(proc);
  return holder;
}

}  // namespace

void DatabaseFileLock::release() {
  if (connection_) {
    (void)connection_->exec("ROLLBACK");
    connection_.reset();
  }
}

Result<DatabaseFileLock> lock_database_file_exclusive(const std::filesystem::path& path) {
  const std::string text = path_text(path);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return DatabaseFileLock{};
    return fail(fmt::format("Failed to read {}: {}", text, std::strerror(errno)));
  }
  // Our own connections first: SQLite's in-process bookkeeping would not show
  // an idle one as a lock.
  if (process_holds_file("/proc/self/fd", info.st_dev, info.st_ino))
    return fail(fmt::format("The database file {} is in use by another connection of this program.", text));

  DatabaseFileLock lock;
  auto db = Connection::open(path.native(), SQLITE_OPEN_READWRITE);
  if (db) {
    // Closing this connection must never delete or truncate companion files
    // by name: by then they may belong to the file that replaced this one.
    int persist = 1;
    sqlite3_file_control(db->handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    (void)db->set_busy_timeout(0);
    if (auto locked = db->exec("BEGIN EXCLUSIVE"); locked) {
      lock.connection_ = std::move(*db);
    } else {
      const int code = db->last_error_code() & 0xff;
      if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        return fail(fmt::format("The database file {} is in use by another connection: {}", text,
                                locked.error().message));
      // Not readable as a database (damaged, foreign): nothing SQLite-level
      // to lock; the open-file check below still stands.
    }
  }
  if (pid_t holder = other_process_holding(info.st_dev, info.st_ino); holder != 0) {
    lock.release();
    return fail(fmt::format("The database file {} is in use by another program (process {}).", text, holder));
  }
  return lock;
}

}  // namespace vontrel::localdb
