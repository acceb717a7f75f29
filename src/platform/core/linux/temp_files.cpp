/*
 * Creates private files and folders in the temporary folder and opens lock files. System failures
 * come back as error results with the system's text, and descriptors pass into UniqueFd as soon as
 * they are open, so that early returns need no close of their own.
 */
#include "platform/core/temp_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <span>

#include <fmt/format.h>

#include "platform/core/files.hpp"

namespace vontrel::platform {

std::filesystem::path temp_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? std::filesystem::path(folder) : std::filesystem::path("/tmp");
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

Result<std::filesystem::path> write_private_temp_file(std::string_view name, std::string_view bytes) {
  std::filesystem::path path = temp_folder() / std::string(name);
  // O_EXCL makes a name already taken, even by a symbolic link, an error instead of writing into
  // what is there.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(system_error_text(errno));
  UniqueFd file(fd);
  auto written = write_all(file.get(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // Closed explicitly so that an error reported only at close also counts as a failed write.
  if (written) written = file.close();
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::unexpected(written.error());
  }
  return path;
}

Result<std::filesystem::path> create_private_temp_folder(std::string_view prefix) {
  // mkdtemp writes the chosen name over the six X's in place, so the text must be a modifiable
  // string.
  std::string pattern = (temp_folder() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(system_error_text(errno));
  return std::filesystem::path(pattern);
}

Result<UniqueFd> open_exclusive_lock_file(const std::filesystem::path& path) {
  // Never waited on: a FIFO or a device put at the name is refused.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return fail(system_error_text(errno));
  UniqueFd file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(fmt::format("{} is not a file", path.string()));
  // The lock lasts while the returned descriptor stays open. One held through another open of the
  // file fails here at once.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return fail(system_error_text(errno));
  return file;
}

}  // namespace vontrel::platform
