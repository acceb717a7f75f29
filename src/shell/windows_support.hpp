#pragma once
// The remote-support helper: a program installed beside the point of sale in
// the folder "windows-support". Its files are checked against the folder's
// "manifest.json" before every use (fixed list, SHA-256 digests, no links);
// the point of sale never writes them. One command run starts the helper
// once with "--command" and a command name, writes one JSON line and reads
// one JSON line back. Nothing about the helper is kept between calls.
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/stored_records.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::shell {

inline constexpr std::string_view windows_helper_folder_name = "windows-support";
inline constexpr std::string_view windows_helper_program = "Vontrel-Remote-Helper.exe";
inline constexpr std::string_view windows_helper_version = "1.3.24";
inline constexpr std::array<std::string_view, 13> windows_helper_files = {
    "Vontrel-Remote-Helper.exe",
    "Vontrel-Remote-Helper.exe.config",
    "Vontrel-UAC-Service.exe",
    "Vontrel-UAC-Service.exe.config",
    "Vontrel-UAC-Setup.exe",
    "Vontrel-UAC-Setup.exe.config",
    "LICENSE",
    "helper-source.zip",
    "engine/winvnc.exe",
    "engine/ddengine64.dll",
    "engine/vnchooks.dll",
    "engine/COPYING",
    "engine/source.zip",
};
inline constexpr std::chrono::milliseconds windows_helper_reply_limit{12'000};
// The front end's remote-support commands; the shell hands these whole names,
// and no other name, to their entries.
inline constexpr std::array<std::string_view, 5> windows_support_commands = {
    "windows_support_status",    "windows_support_set_enabled", "windows_support_open",
    "windows_support_provision", "windows_support_open_source",
};
// The maker's relay; an enrollment must name exactly this endpoint.
inline constexpr std::string_view windows_support_relay_url = "wss://relay.vontrel.com.my:2443/";
inline constexpr std::string_view remote_support_main_only = "Remote support is only available in the main POS window";
inline constexpr std::string_view windows_helper_worker_stopped = "Windows helper worker stopped";

// The helper folder below the resource folder; none known:
// "Windows helper resources are unavailable".
Result<std::filesystem::path> windows_support_folder(const std::optional<std::filesystem::path>& resource_dir);

// Verifies every helper file against the manifest; never starts anything.
Result<records::Manifest> load_windows_helper_payload(const std::filesystem::path& folder);

// The reply's judgement: the status record the commands answer, or the
// helper's failure as text.
Result<Json> interpret_windows_helper_reply(const Json& reply);

// Verifies, then runs the helper once for `command` ("status", "enable",
// "disable", "open", "provision"). Blocks for up to `reply_limit`; a helper
// still running then is killed.
Result<Json> run_windows_helper_command(const std::filesystem::path& folder, std::string_view command,
                                        const std::optional<Json>& payload,
                                        std::chrono::milliseconds reply_limit = windows_helper_reply_limit);

// Verifies, then starts the helper with "--pos-startup" on its own; it is
// never waited for nor stopped.
Result<void> start_windows_helper_on_launch(const std::filesystem::path& folder);

// Resolves the folder and starts the launch above on a thread of its own
// that nobody waits for; its outcome is dropped. Returns at once.
void spawn_windows_helper_launch(const std::optional<std::filesystem::path>& resource_dir);

// The answer of the status command when no "manifest.json" is there.
Json windows_helper_not_installed_status();
bool windows_helper_manifest_present(const std::filesystem::path& folder);

// The form of an enrollment before it is handed to the helper unchanged.
Result<void> validate_windows_enrollment(const Json& enrollment);

// Opens the (verified) helper folder in the desktop's file manager.
Result<void> open_windows_helper_folder(const std::filesystem::path& folder);

}  // namespace vontrel::shell
