#include "platform/core/file_holders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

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

}  // namespace

std::optional<OpenFilePlace> this_process_open_file_place(std::uint64_t device, std::uint64_t inode) {
  const std::string fd_folder = "/proc/self/fd";
  DIR* dir = ::opendir(fd_folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<OpenFilePlace> place;
  while (dirent* entry = ::readdir(dir)) {
    if (!is_number(entry->d_name)) continue;
    struct stat info {};
    const std::string link = fd_folder + "/" + entry->d_name;
    if (::stat(link.c_str(), &info) != 0 || info.st_dev != device || info.st_ino != inode) continue;
    std::error_code ec;
    auto target = std::filesystem::read_symlink(link, ec);
    if (ec) continue;
    // The system marks a removed file's last name so.
    constexpr std::string_view removed_mark = " (deleted)";
    std::string text = target.native();
    const bool removed = info.st_nlink == 0;
    if (removed && text.ends_with(removed_mark)) text.resize(text.size() - removed_mark.size());
    place = OpenFilePlace{std::filesystem::path(text), removed};
    break;
  }
  ::closedir(dir);
  return place;
}

std::optional<bool> other_process_locks_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
  // A write lock over the whole file conflicts with any lock another
  // process holds there; the answer names one such lock, or none.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  const int asked = ::fcntl(fd, F_GETLK, &probe);
  ::close(fd);
  if (asked != 0) return std::nullopt;
  return probe.l_type != F_UNLCK;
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
