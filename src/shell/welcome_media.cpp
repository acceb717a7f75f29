/*
 * Supplies the file filter for choosing welcome media and starts a program from a path the user
 * typed. The launch cleans the text, checks that it names a regular file with an execute bit,
 * resolves links and then starts it detached. Each failing step returns its own message, and those
 * before resolution quote the cleaned text.
 */
#include "shell/welcome_media.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "platform/core/process.hpp"
#include "shared/white_space.hpp"

namespace vontrel::shell {

namespace fs = std::filesystem;

std::vector<platform::FileFilter> welcome_media_filters() {
  return {platform::FileFilter{"Welcome media", {"jpg", "jpeg", "png", "pdf", "mp4"}}};
}

Result<LaunchedProgram> launch_executable(std::string_view typed_path) {
  std::string_view text = shared::trim(typed_path);
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  // Blanks go before the quotes, so blanks inside the quotes stay part of the path. An input of
  // just two quotes ends up empty and is refused here.
  if (text.empty()) return fail("Select an executable to run after export.");
  fs::path path{std::string(text)};
  std::error_code ec;
  auto status = fs::status(path, ec);
  // The status follows links. A folder is refused here, before its own execute bits could pass the
  // next check.
  if (ec || !fs::is_regular_file(status)) return fail(fmt::format("Executable file not found: {}", text));
  constexpr auto any_execute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  // One of the three bits is enough: mode 0700 passes, 0644 does not.
  if ((status.permissions() & any_execute) == fs::perms::none)
    return fail(fmt::format("Run after export requires a .exe file: {}", text));
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return fail(fmt::format("Unable to access executable {}: {}", text, ec.message()));
  platform::ProcessSpec invocation;
  invocation.program = resolved;
  // Taken from the resolved path, so a program started through a link runs in its target's folder,
  // not in the link's.
  invocation.working_dir = resolved.parent_path();
  auto pid = platform::launch_detached(invocation);
  if (!pid) return fail(fmt::format("Unable to launch {}: {}", resolved.string(), pid.error().message));
  return LaunchedProgram{resolved.string(), *pid};
}

}  // namespace vontrel::shell
