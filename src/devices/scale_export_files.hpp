#pragma once
// The scale label export folder: one folder the user picks, remembered in
// "scale-export-folder.json" in the app data folder by its canonical path,
// and the files the front end writes into it. A write checks the name, that
// the folder still resolves to what was remembered (no component swapped for
// a link), that the destination is not a folder or a link, and replaces the
// file in one step through a temporary file beside it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "devices/device_environment.hpp"
#include "shared/error.hpp"

namespace vontrel::devices {

// A path as shown: an extended-length prefix removed ("\\?\UNC\" becomes
// "\\"), other paths unchanged.
std::string strip_verbatim_prefix(std::string_view path);

// 1 to 255 UTF-16 units, not "." or "..", no trailing space or dot, no
// control character or one of " * / : < > ? \ |, and no device name (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9) before the first dot.
bool export_file_name_ok(std::string_view name);

Result<std::filesystem::path> scale_export_prefs_path(const DeviceEnvironment& env);
// The remembered folder, none when nothing is remembered.
Result<std::optional<std::filesystem::path>> scale_export_saved_folder(const std::filesystem::path& prefs);
Result<void> scale_export_save_folder(DeviceEnvironment& env, const std::filesystem::path& prefs,
                                      const std::filesystem::path& chosen);
// The file name, unchanged, once the file is written.
Result<std::string> scale_export_folder_write(DeviceEnvironment& env, const std::filesystem::path& prefs,
                                              std::string_view filename, std::string_view content);
// Writes through ".vontrel-export-{pid}-{n}.tmp" beside the destination:
// created exclusively, flushed to the disk, renamed over the destination;
// no temporary file is left behind on failure.
Result<void> replace_file_atomically(DeviceEnvironment& env, const std::filesystem::path& destination,
                                     std::string_view bytes);

// The commands' bodies.
Result<std::optional<std::string>> scale_export_get_folder(const DeviceEnvironment& env);
// `chosen` is the folder dialog's answer (none: cancelled).
Result<std::optional<std::string>> scale_export_pick_folder(DeviceEnvironment& env,
                                                            const std::optional<std::filesystem::path>& chosen);
Result<void> scale_export_clear_folder(const DeviceEnvironment& env);

}  // namespace vontrel::devices
