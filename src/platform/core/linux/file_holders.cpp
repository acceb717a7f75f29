#include "platform/core/file_holders.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vontrel::platform {

namespace {

bool is_number(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

struct FileIdentity {
  dev_t device;
  ino_t inode;
};

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// Whether a process's open file descriptors include the file. A folder we
// may not read counts as not holding it.
bool process_holds(const std::string& fd_folder, const FileIdentity& file) {
  DIR* dir = ::opendir(fd_folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    if (!is_number(entry->d_name)) continue;
    struct stat info {};
    const std::string link = fd_folder + "/" + entry->d_name;
    if (::stat(link.c_str(), &info) == 0 && info.st_dev == file.device && info.st_ino == file.inode) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// A line of /proc/locks: "1: POSIX  ADVISORY  READ 1234 08:02:1234567 128 128",
// a waiter's with "->" after the number; the device's numbers in hex.
bool lock_line_of(const std::string& line, const FileIdentity& file, long self) {
  std::istringstream fields(line);
  std::string number, kind, mode, type, pid, where;
  fields >> number >> kind;
  if (kind == "->") fields >> kind;
  if (!(fields >> mode >> type >> pid >> where)) return false;
  unsigned major_number = 0;
  unsigned minor_number = 0;
  unsigned long long inode = 0;
  if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3) return false;
  return std::strtol(pid.c_str(), nullptr, 10) != self && inode == file.inode &&
         ::makedev(major_number, minor_number) == file.device;
}

}  // namespace

std::optional<bool> other_process_locks_file(const std::filesystem::path& path) {
  auto file = identity_of(path);
  if (!file) return false;
  std::ifstream locks("/proc/locks");
  if (!locks) return std::nullopt;
  const long self = ::getpid();
  for (std::string line; std::getline(locks, line);)
    if (lock_line_of(line, *file, self)) return true;
  if (locks.bad()) return std::nullopt;
  return false;
}

bool this_process_holds_file(const std::filesystem::path& path) {
  auto file = identity_of(path);
  return file && process_holds("/proc/self/fd", *file);
}

std::optional<int> other_process_holding_file(const std::filesystem::path& path) {
  auto file = identity_of(path);
  if (!file) return std::nullopt;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::optional<int> holder;
  while (dirent* entry = ::readdir(proc)) {
    if (!is_number(entry->d_name)) continue;
    const auto pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (pid == self) continue;
    if (process_holds("/proc/" + std::string(entry->d_name) + "/fd", *file)) {
      holder = pid;
      break;
    }
  }
  ::closedir(proc);
  return holder;
}

}  // namespace vontrel::platform
