/*
 * Finds the program's own file and the folders it works with, as results that carry an error text
 * when the system gives no answer. The home folder comes from HOME, then from the password
 * database, and the data and database folders build on it.
 */
#include "platform/core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace vontrel::platform {

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset, so callers test only for null.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The XDG variables count only with an absolute path; a relative one is
// ignored, as the convention asks.
std::optional<fs::path> xdg_env(const char* name) {
  const char* value = env(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> password_entry_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it knows no limit; 16384 bytes serve then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives return value 0 and a null result, so both are checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0')
    return std::nullopt;
  // pw_dir points into the buffer, so the path copies it before the buffer goes.
  return fs::path(found->pw_dir);
}

}  // namespace

Result<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return exe;
}

Result<fs::path> current_folder() {
  std::error_code ec;
  fs::path folder = fs::current_path(ec);
  if (ec) return fail(ec.message());
  return folder;
}

Result<fs::path> executable_dir() {
  auto exe = executable_path();
  if (!exe) return exe;
  return exe->parent_path();
}

Result<fs::path> home_dir() {
  if (const char* home = env("HOME")) return fs::path(home);
  if (auto home = password_entry_home()) return *home;
  return fail("Cannot find the home folder: HOME is not set and this user has no entry in the password database");
}

Result<fs::path> user_data_dir() {
  // With XDG_DATA_HOME=/srv/data the answer is /srv/data; with "data" it is .local/share under
  // home.
  if (auto data = xdg_env("XDG_DATA_HOME")) return *data;
  auto home = home_dir();
  if (!home) return home;
  return *home / ".local" / "share";
}

Result<fs::path> default_database_folder() {
  auto home = home_dir();
  if (!home) return home;
  return *home / "lumacrest" / "vontrel7";
}

}  // namespace vontrel::platform
