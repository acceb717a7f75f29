#include "platform/core/disk_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/core/files.hpp"

namespace vontrel::platform {

Result<std::uint64_t> free_disk_space(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return fail(system_error_text(errno));
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace vontrel::platform
