#include "platform/core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "platform/core/file_system_play.hpp"
#include "platform/core/files.hpp"

namespace vontrel::platform {

namespace fs = std::filesystem;

namespace {

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// A hidden name no other writer picks: this process's id, the clock and a
// counter for two writes within one clock tick. The program's prefix tells
// a left-over file after a crash for what it is.
fs::path temporary_name_beside(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return folder_of(path) / fmt::format(".vontrel-new-{}-{}-{}.tmp", static_cast<long long>(::getpid()),
                                       static_cast<long long>(nanos), counter.fetch_add(1));
}

}  // namespace

namespace {

bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

int renamed_with(const fs::path& from, const fs::path& to, unsigned flags, bool lacked) {
  if (lacked) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

int linked(const fs::path& from, const fs::path& to) {
  if (played_file_system_lacks().hard_links) {
    errno = EPERM;
    return -1;
  }
  return ::link(from.c_str(), to.c_str());
}

// File systems with neither a no-replace rename nor hard links (FAT, exFAT,
// many FUSE ones): the name is claimed by creating it, which fails on a
// taken name in one step, and only the claim the open made is renamed
// over. A crash between the two leaves an empty file at `to` and `from`
// whole: nothing written is lost.
Result<bool> rename_over_claim(const fs::path& from, const fs::path& to) {
  const int raw = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (raw < 0) {
    if (errno == EEXIST) return false;
    return fail(system_error_text(errno));
  }
  UniqueFd claim(raw);
  struct stat claimed {};
  struct stat now {};
  const bool still_ours = ::fstat(claim.get(), &claimed) == 0 && ::lstat(to.c_str(), &now) == 0 &&
                          claimed.st_dev == now.st_dev && claimed.st_ino == now.st_ino;
  if (!still_ours) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    return fail(system_error_text(error));
  }
  return true;
}

}  // namespace

Result<bool> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (renamed_with(from, to, RENAME_NOREPLACE, played_file_system_lacks().no_replace_rename) == 0) return true;
  if (errno == EEXIST) return false;
  if (!unsupported(errno)) return fail(system_error_text(errno));
  // File systems without RENAME_NOREPLACE: a hard link fails on a taken name.
  if (linked(from, to) != 0) {
    if (errno == EEXIST) return false;
    if (errno == EPERM || unsupported(errno)) return rename_over_claim(from, to);
    return fail(system_error_text(errno));
  }
  ::unlink(from.c_str());
  return true;
}

Result<bool> exchange_files(const fs::path& a, const fs::path& b) {
  if (renamed_with(a, b, RENAME_EXCHANGE, played_file_system_lacks().exchange) == 0) return true;
  if (unsupported(errno)) return false;
  return fail(system_error_text(errno));
}

Result<void> write_file_atomically(const fs::path& path, std::span<const std::uint8_t> bytes,
                                   AtomicWriteOptions options) {
  const fs::path temporary = temporary_name_beside(path);
  const int raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         static_cast<mode_t>(options.mode));
  if (raw < 0) return std::unexpected(system_failure(errno));
  UniqueFd file(raw);
  auto discard = [&temporary](const Error& error) -> Result<void> {
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  };
  if (auto written = write_all(file.get(), bytes); !written) return discard(written.error());
  if (auto synced = sync_file(file.get()); !synced) return discard(synced.error());
  if (auto closed = file.close(); !closed) return discard(closed.error());
  if (options.existing == ExistingFile::refuse) {
    auto renamed = rename_no_replace(temporary, path);
    if (!renamed) return discard(renamed.error());
    if (!*renamed) return discard(Error{system_error_text(EEXIST)});
  } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return discard(Error{system_error_text(errno)});
  }
  // The new name must survive a crash as well as the bytes.
  sync_folder(folder_of(path));
  return {};
}

Result<void> write_file_atomically(const fs::path& path, std::string_view text, AtomicWriteOptions options) {
  return write_file_atomically(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                               options);
}

}  // namespace vontrel::platform
