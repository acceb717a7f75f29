/*
 * Finds the program's folders from the environment and /proc, and returns a path or an error. The
 * data and download folders prefer their XDG variable and otherwise lie under HOME. runtime_dir
 * also creates its folder and checks it through private_dir.
 */
#include "platform/paths.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vontrel::platform {

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset, so the callers' fallbacks apply to it too.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Creates dir (mode 0700) when missing and refuses one that another user owns
// or that others may write, since locks and sockets live there.
Result<fs::path> private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("Cannot create {}: {}", dir.string(), std::strerror(errno)));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link put in the folder's place fails the directory
  // test below.
  if (::lstat(dir.c_str(), &st) != 0) return fail(fmt::format("Cannot open {}: {}", dir.string(), std::strerror(errno)));
  // 022 covers the write bits of group and others: 0755 passes, while 0775 leaves 020 and is
  // refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022) != 0)
    return fail(fmt::format("Cannot use {}: it is not a private folder of this user", dir.string()));
  return dir;
}

}  // namespace

Result<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return exe.parent_path();
}

Result<fs::path> home_dir() {
  if (const char* home = env("HOME")) return fs::path(home);
  return fail("The home folder is unknown: HOME is not set");
}

Result<fs::path> user_data_dir() {
  if (const char* data = env("XDG_DATA_HOME")) return fs::path(data);
  auto home = home_dir();
  if (!home) return home;
  return *home / ".local" / "share";
}

Result<fs::path> download_dir() {
  if (const char* downloads = env("XDG_DOWNLOAD_DIR")) return fs::path(downloads);
  auto home = home_dir();
  if (!home) return home;
  return *home / "Downloads";
}

Result<fs::path> runtime_dir() {
  if (const char* runtime = env("XDG_RUNTIME_DIR")) return private_dir(fs::path(runtime) / "vontrel");
  // /tmp is shared, so the user id keeps the folders of different users apart.
  return private_dir(fs::path(fmt::format("/tmp/vontrel-{}", ::getuid())));
}

}  // namespace vontrel::platform
