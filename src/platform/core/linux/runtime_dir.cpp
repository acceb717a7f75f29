#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/core/paths.hpp"

namespace vontrel::platform {

namespace fs = std::filesystem;

namespace {

// Creates the folder (mode 0700) when missing and refuses one that another
// user owns or that others may use at all, since locks, sockets and the API
// token live there. A link is refused too: it could point anywhere.
Result<void> private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("Cannot create {}: {}", folder.string(), std::strerror(errno)));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    return fail(fmt::format("Cannot open {}: {}", folder.string(), std::strerror(errno)));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
    return fail(fmt::format("Cannot use {}: it is not a private folder of this user", folder.string()));
  return {};
}

}  // namespace

Result<fs::path> runtime_dir() {
  fs::path base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    base = runtime;
  } else {
    const char* temporary = std::getenv("TMPDIR");
    base = fs::path(temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp") /
           fmt::format("vontrel-{}", ::getuid());
    if (auto made = private_folder(base); !made) return std::unexpected(made.error());
  }
  fs::path folder = base / "vontrel";
  if (auto made = private_folder(folder); !made) return std::unexpected(made.error());
  return folder;
}

}  // namespace vontrel::platform
