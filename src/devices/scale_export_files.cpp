/*
 * Remembers one export folder and writes files into it. Picking a folder resolves it to its
 * canonical path and stores that as JSON; a write reads it back, resolves it again and goes on
 * only if the two paths agree. The preference file and the exported files both go through
 * replace_file_atomically, so a reader meets either the old content or the new. Failures come back
 * as Result errors with a text for the user, and the environment supplies the app data folder and
 * the counter behind the temporary names.
 */
#include "devices/scale_export_files.hpp"

#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "platform/core/files.hpp"
#include "records/stored_records.hpp"
#include "shared/ascii.hpp"
#include "shared/utf8.hpp"

namespace vontrel::devices {

namespace fs = std::filesystem;

namespace {

// Only a name that is already taken uses up an attempt; other create errors return at once.
constexpr int export_temp_attempts = 16;

std::string os_error(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

// Compares the whole stem, so "CONSOLE" passes while "con" does not. The length test comes first
// because stem[3] is read afterwards, and the digit range leaves "COM0" allowed.
bool is_device_name(std::string_view stem) {
  static constexpr std::array<const char*, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (const char* name : plain)
    if (shared::eq_ignore_ascii_case(stem, name)) return true;
  if (stem.size() == 4 &&
      (shared::starts_with_ignore_ascii_case(stem, "COM") || shared::starts_with_ignore_ascii_case(stem, "LPT")))
    return stem[3] >= '1' && stem[3] <= '9';
  return false;
}

// A failed removal is dropped on purpose, so that the caller reports the write or rename error
// that led here.
Result<void> delete_temp(const fs::path& temp) {
  std::error_code ignored;
  fs::remove(temp, ignored);
  return {};
}

}  // namespace

// The UNC form is tested first because it also begins with the shorter prefix. Dropping its 8
// characters and putting two backslashes back turns \\?\UNC\server\share into \\server\share.
// Invalid UTF-8 is replaced, so the result is for display and may not open the same path.
std::string strip_verbatim_prefix(std::string_view path) {
  const std::string shown = shared::utf8_lossy(path);
  if (shown.starts_with("\\\\?\\UNC\\")) return "\\\\" + shown.substr(8);
  if (shown.starts_with("\\\\?\\")) return shown.substr(4);
  return shown;
}

bool export_file_name_ok(std::string_view name) {
  if (!shared::utf8_is_valid(name) || name == "." || name == "..") return false;
  std::size_t units = 0;
  for (char32_t scalar : shared::utf8_decode(name)) {
    // Characters above U+FFFF take two UTF-16 units, so 127 emoji and one letter make exactly 255.
    units += scalar > 0xFFFF ? 2 : 1;
    if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F)) return false;
    // The range test has to precede the cast: U+012F cut down to a char would be 0x2F and be
    // mistaken for "/".
    if (scalar < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(scalar)) != std::string_view::npos)
      return false;
  }
  if (units < 1 || units > 255 || name.ends_with(' ') || name.ends_with('.')) return false;
  // Cuts at the first dot, so "nul.tar.gz" is judged as "nul"; without a dot the whole name is
  // judged.
  return !is_device_name(name.substr(0, name.find('.')));
}

Result<fs::path> scale_export_prefs_path(const DeviceEnvironment& env) {
  if (!env.app_data_folder) return std::unexpected(env.app_data_folder.error());
  return *env.app_data_folder / "scale-export-folder.json";
}

// Keeps "nothing remembered" apart from "remembered but unreadable". symlink_status does not
// follow links, so a dangling link at this path goes on to the open and is reported as an error
// instead of passing for no choice.
Result<std::optional<fs::path>> scale_export_saved_folder(const fs::path& prefs) {
  std::error_code error;
  if (fs::symlink_status(prefs, error).type() == fs::file_type::not_found) return std::optional<fs::path>();
  auto file = platform::open_for_reading(prefs);
  if (!file) return fail(fmt::format("Cannot read saved export folder: {}", file.error().message));
  std::string text;
  std::array<std::uint8_t, 4096> chunk{};
  for (;;) {
    auto got = platform::read_some(file->get(), chunk, true);
    if (!got) return fail(fmt::format("Cannot read saved export folder: {}", got.error().message));
    if (*got == 0) break;
    text.append(reinterpret_cast<const char*>(chunk.data()), *got);
  }
  auto choice = records::parse_folder_choice(text);
  // A relative path would depend on the current directory of the process, so it is treated as a
  // broken preference.
  if (!choice || !choice->folder.is_absolute()) return fail("Invalid saved export folder. Select the folder again.");
  return std::optional<fs::path>(choice->folder);
}

// The temporary file sits in the destination's own folder because a rename cannot cross file
// systems. A bare file name has no parent part and is refused.
Result<void> replace_file_atomically(DeviceEnvironment& env, const fs::path& destination, std::string_view bytes) {
  const fs::path parent = destination.parent_path();
  if (parent.empty() || !destination.has_filename()) return fail("Invalid export destination.");
  for (int attempt = 0; attempt < export_temp_attempts; ++attempt) {
    // The process id separates running processes, and the counter moves on at each attempt, so a
    // retry gets a new name.
    const fs::path temp = parent /
                          fmt::format(".vontrel-export-{}-{}.tmp", ::getpid(), env.export_temp_counter.fetch_add(1));
    auto file = platform::create_new_file(temp);
    if (!file) {
      if (file.error().message == platform::system_error_text(EEXIST)) continue;
      return fail(fmt::format("Cannot create export file: {}", file.error().message));
    }
    const auto data = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // Each step runs only if the one before it succeeded, which keeps the first error. The sync
    // must come before the rename: otherwise a crash could leave the final name on incomplete
    // data. A failing close counts as a failed write.
    Result<void> written = platform::write_all(file->get(), data);
    if (written) written = platform::sync_file(file->get());
    if (written) written = file->close();
    if (!written) {
      file->reset();
      delete_temp(temp);
      return fail(fmt::format("Cannot write export file: {}", written.error().message));
    }
    std::error_code error;
    fs::rename(temp, destination, error);
    if (error) {
      delete_temp(temp);
      return fail(fmt::format("Cannot save export file: {}", os_error(error)));
    }
    // Flushes the folder entry too, so that the rename can outlast a power loss. The new file is
    // already in place, so the outcome does not depend on this call.
    platform::sync_folder(parent);
    return {};
  }
  return fail("Cannot create a temporary export file. Try again.");
}

// The preference is replaced in the last step, so a pick refused earlier leaves the previous
// choice as it was. canonical() fails on a path that does not exist, which is why a missing folder
// and a plain file get different messages.
Result<void> scale_export_save_folder(DeviceEnvironment& env, const fs::path& prefs, const fs::path& chosen) {
  std::error_code error;
  const fs::path canonical = fs::canonical(chosen, error);
  if (error) return fail(fmt::format("Cannot open export folder: {}", os_error(error)));
  if (!fs::is_directory(canonical, error)) return fail("Select an existing export folder.");
  const fs::path parent = prefs.parent_path();
  if (parent.empty()) return fail("Cannot locate export preferences.");
  // The app data folder may not exist before the first save.
  error = platform::create_folders(parent);
  if (error) return fail(fmt::format("Cannot save export folder preference: {}", os_error(error)));
  auto text = records::write_folder_choice(records::FolderChoice{canonical});
  if (!text) return std::unexpected(text.error());
  return replace_file_atomically(env, prefs, *text);
}

// The name is checked before any disk access, which keeps separators and ".." out of the joined
// path. The folder is resolved afresh on each call, so a change since the last write is noticed.
Result<std::string> scale_export_folder_write(DeviceEnvironment& env, const fs::path& prefs, std::string_view filename,
                                              std::string_view content) {
  if (!export_file_name_ok(filename))
    return fail("Enter a valid filename without a folder path or reserved characters.");
  auto saved = scale_export_saved_folder(prefs);
  if (!saved) return std::unexpected(saved.error());
  if (!*saved) return fail("No export folder set. Select an export folder first.");
  const fs::path& folder = **saved;
  std::error_code error;
  const fs::path canonical = fs::canonical(folder, error);
  if (error) return fail(fmt::format("Export folder is unavailable. Select it again: {}", os_error(error)));
  // The stored path is canonical already: any difference means a component
  // was renamed or replaced by a link since it was picked.
  if (!std::equal(canonical.begin(), canonical.end(), folder.begin(), folder.end()) ||
      !fs::is_directory(canonical, error))
    return fail("Export folder changed. Select it again.");
  const fs::path destination = folder / fs::path(std::string(filename));
  // Looks at the entry itself and not at a link's target, so even a dangling link is recognised
  // and refused. A missing entry is the normal case of a new file, hence the exempted error code.
  const auto status = fs::symlink_status(destination, error);
  if (error && error != std::errc::no_such_file_or_directory)
    return fail(fmt::format("Cannot access export file: {}", os_error(error)));
  if (!error && (fs::is_directory(status) || fs::is_symlink(status)))
    return fail("Export filename must refer to a regular file, not a folder or link.");
  if (auto replaced = replace_file_atomically(env, destination, content); !replaced)
    return std::unexpected(replaced.error());
  return std::string(filename);
}

// Reads only the preference and does not look at the folder, so one that has since been deleted is
// still returned.
Result<std::optional<std::string>> scale_export_get_folder(const DeviceEnvironment& env) {
  auto prefs = scale_export_prefs_path(env);
  if (!prefs) return std::unexpected(prefs.error());
  auto saved = scale_export_saved_folder(*prefs);
  if (!saved) return std::unexpected(saved.error());
  if (!*saved) return std::optional<std::string>();
  return std::optional<std::string>(strip_verbatim_prefix((*saved)->native()));
}

// The preference path is resolved before the cancelled case, so an unknown app data folder is an
// error even when nothing was picked. The returned text is the path as picked, which can differ
// from the canonical one that was stored.
Result<std::optional<std::string>> scale_export_pick_folder(DeviceEnvironment& env,
                                                            const std::optional<fs::path>& chosen) {
  auto prefs = scale_export_prefs_path(env);
  if (!prefs) return std::unexpected(prefs.error());
  if (!chosen) return std::optional<std::string>();
  if (auto saved = scale_export_save_folder(env, *prefs, *chosen); !saved) return std::unexpected(saved.error());
  return std::optional<std::string>(strip_verbatim_prefix(chosen->native()));
}

Result<void> scale_export_clear_folder(const DeviceEnvironment& env) {
  auto prefs = scale_export_prefs_path(env);
  if (!prefs) return std::unexpected(prefs.error());
  std::error_code error;
  fs::remove(*prefs, error);
  // Clearing when nothing is stored succeeds, so the call can be repeated.
  if (error && error != std::errc::no_such_file_or_directory) return fail(os_error(error));
  return {};
}

}  // namespace vontrel::devices
