#include "platform/core/files.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/core/file_system_play.hpp"

namespace vontrel::platform {

namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> UniqueFd::close() {
  if (fd_ < 0) return {};
  const int fd = release();
  if (::close(fd) != 0) return fail(system_error_text(errno));
  return {};
}

std::string system_error_text(int error_number) { return std::strerror(error_number); }

Error system_failure(int error_number) {
  return Error{system_error_text(error_number), error_number == EMFILE || error_number == ENFILE
                                                    ? ErrorKind::out_of_descriptors
                                                    : ErrorKind::unspecified};
}

Error system_failure(const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category())
    return system_failure(error.value());
  return Error{error.message()};
}

namespace {

Result<UniqueFd> open_with(const fs::path& path, int flags, mode_t mode = 0644) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return fail(system_error_text(errno));
  return UniqueFd(fd);
}

}  // namespace

Result<UniqueFd> open_for_reading(const fs::path& path) { return open_with(path, O_RDONLY); }

Result<UniqueFd> open_for_writing(const fs::path& path) { return open_with(path, O_WRONLY | O_NOFOLLOW); }

Result<UniqueFd> create_new_file(const fs::path& path) { return open_with(path, O_RDWR | O_CREAT | O_EXCL); }

Result<UniqueFd> create_new_owner_only_file(const fs::path& path) {
  return open_with(path, O_RDWR | O_CREAT | O_EXCL, 0600);
}

Result<UniqueFd> create_or_truncate(const fs::path& path) { return open_with(path, O_RDWR | O_CREAT | O_TRUNC); }

Result<UniqueFd> create_or_truncate_owner_only(const fs::path& path) {
  return open_with(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
}

Result<void> write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> write_all_at(int fd, std::span<const std::uint8_t> data, std::uint64_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    data = data.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<void> rewind_file(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail(system_error_text(errno));
  return {};
}

Result<std::size_t> read_some(int fd, std::span<std::uint8_t> data, bool retry_interrupted) {
  for (;;) {
    const ssize_t n = ::read(fd, data.data(), data.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR && retry_interrupted) continue;
    return fail(system_error_text(errno));
  }
}

Result<std::size_t> read_full(int fd, std::span<std::uint8_t> data) {
  std::size_t got = 0;
  while (got < data.size()) {
    auto n = read_some(fd, data.subspan(got), true);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

Result<std::size_t> read_full_at(int fd, std::span<std::uint8_t> data, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<void> sync_file(int fd) {
  note_file_sync_asked();
  if (::fsync(fd) != 0) return fail(system_error_text(errno));
  return {};
}

Result<void> copy_to_new_file(const fs::path& from, const fs::path& to) {
  auto source = open_for_reading(from);
  if (!source) return std::unexpected(source.error());
  auto target = create_new_owner_only_file(to);
  if (!target) return std::unexpected(target.error());
  auto copied = [&]() -> Result<void> {
    std::vector<std::uint8_t> block(1 << 20);
    for (;;) {
      auto got = read_some(source->get(), block, true);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
      if (auto written = write_all(target->get(), std::span(block.data(), *got)); !written) return written;
    }
    if (auto synced = sync_file(target->get()); !synced) return synced;
    return target->close();
  }();
  if (!copied) {
    target->reset();
    ::unlink(to.c_str());
  }
  return copied;
}

namespace {

FileStatus status_from(const struct stat& info) {
  FileStatus status;
  if (S_ISREG(info.st_mode))
    status.kind = FileStatus::Kind::regular;
  else if (S_ISDIR(info.st_mode))
    status.kind = FileStatus::Kind::folder;
  else if (S_ISLNK(info.st_mode))
    status.kind = FileStatus::Kind::link;
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.device = static_cast<std::uint64_t>(info.st_dev);
  status.inode = static_cast<std::uint64_t>(info.st_ino);
  status.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  status.changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
  return status;
}

// The birth time where the file system keeps one (statx); a kernel or file
// system without it leaves 0.
void birth_of(int dir, const char* path, int flags, FileStatus& status) {
  struct statx extended {};
  if (::statx(dir, path, flags, STATX_BTIME, &extended) != 0 || (extended.stx_mask & STATX_BTIME) == 0) return;
  status.born_ns = static_cast<std::int64_t>(extended.stx_btime.tv_sec) * 1'000'000'000 + extended.stx_btime.tv_nsec;
}

Result<std::optional<FileStatus>> status_of(const fs::path& path, bool follow) {
  struct stat info {};
  if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) {
    if (errno == ENOENT) return std::optional<FileStatus>();
    return fail(system_error_text(errno));
  }
  FileStatus status = status_from(info);
  if (status.kind == FileStatus::Kind::regular)
    birth_of(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, status);
  return std::optional<FileStatus>(status);
}

}  // namespace

Result<bool> may_write(const fs::path& path) {
  if (::access(path.c_str(), W_OK) == 0) return true;
  if (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY) return false;
  return fail(system_error_text(errno));
}

namespace {

Result<void> make_folder(const fs::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return fail(system_error_text(errno));
  return {};
}

}  // namespace

Result<FileStatus> open_file_status(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(system_error_text(errno));
  FileStatus status = status_from(info);
  if (status.kind == FileStatus::Kind::regular) birth_of(fd, "", AT_EMPTY_PATH, status);
  return status;
}

Result<std::optional<FileStatus>> file_status(const fs::path& path) { return status_of(path, true); }

Result<std::optional<FileStatus>> link_status(const fs::path& path) { return status_of(path, false); }

Result<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(system_error_text(errno));
  return {};
}

Result<void> remove_folder_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return fail(error.message());
  return {};
}

Result<void> link_file(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return fail(system_error_text(errno));
  return {};
}

Result<void> create_new_folder(const fs::path& path) { return make_folder(path, 0755); }

Result<void> create_new_owner_only_folder(const fs::path& path) { return make_folder(path, 0700); }

std::error_code create_folders(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  return error;
}

Result<void> append_to_owner_only_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  auto file = open_with(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (!file) return std::unexpected(file.error());
  if (auto written = write_all(file->get(), bytes); !written) return written;
  return file->close();
}

namespace {

// File systems that keep no owner of their own: every file reads as the
// mount's, whoever wrote it.
bool keeps_owners(int fd) {
  if (played_file_system_lacks().owners) return false;
  struct statfs about {};
  if (::fstatfs(fd, &about) != 0) return true;
  constexpr long exfat = 0x2011BAB0;
  constexpr long fuse = 0x65735546;
  constexpr long fuseblk = 0x65735542;
  constexpr long cifs = 0xFF534D42;
  constexpr long smb2 = 0xFE534D42;
  const auto type = static_cast<long>(about.f_type);
  return type != MSDOS_SUPER_MAGIC && type != exfat && type != fuse && type != fuseblk && type != cifs &&
         type != smb2 && type != SMB_SUPER_MAGIC;
}

// What the judgement of a plain file reads of it: its type and mode, its
// names, its owner. Only that is asked for: a file asked for its times
// takes a finer time at its next change on kernels that keep times of two
// grains, and the shop's log, judged after every commit, then made each
// commit's flush slower. A file system that cannot answer
// for one of them in a narrow ask is asked in full.
int plain_facts(int folder, const char* path, int flags, struct stat& info) {
  constexpr unsigned wanted = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID;
  struct statx facts {};
  if (::statx(folder, path, flags | AT_STATX_SYNC_AS_STAT, wanted, &facts) == 0 &&
      (facts.stx_mask & wanted) == wanted) {
    info = {};
    info.st_mode = facts.stx_mode;
    info.st_nlink = facts.stx_nlink;
    info.st_uid = facts.stx_uid;
    return 0;
  }
  return ::fstatat(folder, path, &info, flags);
}

std::optional<std::string> not_plain(const fs::path& path, const struct stat& info) {
  const std::string name = path.string();
  if (S_ISLNK(info.st_mode)) return fmt::format("{} is a link, not a file", name);
  if (S_ISFIFO(info.st_mode)) return fmt::format("{} is a FIFO, not a file", name);
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return fmt::format("{} is a device, not a file", name);
  if (S_ISDIR(info.st_mode)) return fmt::format("{} is a folder, not a file", name);
  if (!S_ISREG(info.st_mode)) return fmt::format("{} is not a file", name);
  if (info.st_nlink != 1)
    return fmt::format("{} has {} names (hard links): another file shares its bytes", name,
                       static_cast<unsigned long long>(info.st_nlink));
  return std::nullopt;
}

std::optional<std::string> not_ours_to_write(const fs::path& path, int fd, const struct stat& info) {
  if (keeps_owners(fd) && info.st_uid != ::geteuid())
    return fmt::format("{} belongs to another user (uid {})", path.string(), static_cast<unsigned long>(info.st_uid));
  if ((info.st_mode & S_IWUSR) == 0) return fmt::format("{} is read-only", path.string());
  return std::nullopt;
}

}  // namespace

namespace {
std::atomic<PlainOpenBetween> plain_open_between{nullptr};
}  // namespace

void play_between_plain_judgement_and_open(PlainOpenBetween between) { plain_open_between = between; }

Result<UniqueFd> open_plain_file(const fs::path& path, PlainAccess access) {
  // Judged by name first, so that a device is never opened at all; then
  // the file opened is judged itself.
  struct stat seen {};
  if (plain_facts(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, seen) != 0)
    return fail(fmt::format("{}: {}", path.string(), system_error_text(errno)));
  if (auto refused = not_plain(path, seen)) return fail(*refused);
  if (auto between = plain_open_between.load()) between(path);
  const int mode = access == PlainAccess::read ? O_RDONLY : O_WRONLY;
  const int fd = ::open(path.c_str(), mode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // A user's own read-only file refuses the open itself, where root's
    // open goes through to the judgement below: the same words for both.
    if (error == EACCES && access == PlainAccess::write && seen.st_uid == ::geteuid() && (seen.st_mode & S_IWUSR) == 0)
      return fail(fmt::format("{} is read-only", path.string()));
    return fail(fmt::format("{}: {}", path.string(), system_error_text(error)));
  }
  UniqueFd file(fd);
  struct stat info {};
  if (plain_facts(file.get(), "", AT_EMPTY_PATH, info) != 0)
    return fail(fmt::format("{}: {}", path.string(), system_error_text(errno)));
  if (auto refused = not_plain(path, info)) return fail(*refused);
  if (access == PlainAccess::write)
    if (auto refused = not_ours_to_write(path, file.get(), info)) return fail(*refused);
  // A regular file's reads and writes wait for the disk as usual.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail(fmt::format("{}: {}", path.string(), system_error_text(errno)));
  return file;
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace vontrel::platform
