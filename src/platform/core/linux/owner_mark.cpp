#include "platform/core/owner_mark.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vontrel::platform {

namespace fs = std::filesystem;

namespace {

// An unnamed file in the mark's folder, locked, then linked under its name:
// no one ever sees the mark unlocked while its maker runs. None where the
// file system has no unnamed files.
Result<UniqueFd> locked_then_named(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return fail(system_error_text(errno));
  UniqueFd file(fd);
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return fail(system_error_text(errno));
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return fail(system_error_text(errno));
  return file;
}

}  // namespace

void OwnerMark::remove() {
  if (!file_.valid()) return;
  ::unlink(path_.c_str());
  file_.reset();
}

void OwnerMark::hold_until_exit() { (void)file_.release(); }

Result<OwnerMark> owner_mark_create(const fs::path& path) {
  auto named = locked_then_named(path);
  if (named) return OwnerMark(std::move(*named), path);
  // A taken name is no reason to try another way.
  if (::access(path.c_str(), F_OK) == 0) return fail(system_error_text(EEXIST));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(system_error_text(errno));
  UniqueFd file(fd);
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return fail(system_error_text(error));
  }
  return OwnerMark(std::move(file), path);
}

bool owner_mark_held(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  UniqueFd file(fd);
  // A shared lock is enough to find the maker's exclusive one; it ends
  // with the close.
  return ::flock(file.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace vontrel::platform
