#pragma once
// Start-up options: the command line, the database folder it names and the
// self-kiosk flag.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::shell {

// Which platform's path rules apply to the folder text. The program uses the
// rules of the platform it runs on; the Windows rules are plain text and are
// checked everywhere.
enum class PathStyle { windows, posix };

#ifdef _WIN32
inline constexpr PathStyle native_path_style = PathStyle::windows;
#else
inline constexpr PathStyle native_path_style = PathStyle::posix;
#endif

struct LaunchOptions {
  std::string folder;  // native path text; canonical once prepared
  bool self_kiosk = false;
};

inline constexpr std::string_view windows_default_folder = "C:\\lumacrest\\vontrel7";
inline constexpr std::string_view usage_text = "Usage: vontrel.exe [\"database folder\"] [--self-kiosk]";
inline constexpr std::string_view full_path_text = "Use a full database folder path, for example C:\\temp\\aaa.";
inline constexpr std::string_view unicode_text = "The database folder must contain valid Unicode.";

// The default database folder of this platform: "C:\lumacrest\vontrel7", or
// "$HOME/lumacrest/vontrel7" on Linux.
Result<std::string> default_database_folder(PathStyle style);

// args: the process arguments without the program name.
Result<LaunchOptions> parse_launch_arguments(std::span<const std::string> args, std::string_view working_folder,
                                             PathStyle style, std::string_view default_folder);

// Creates the folder with its parents, resolves it to its canonical form and
// stores that form in the options.
Result<void> prepare_database_folder(LaunchOptions& options, PathStyle style);

// Windows: exactly 21 characters, equal to the default ignoring ASCII case.
// Linux: the exact text of the canonical default folder.
bool is_default_database_folder(const LaunchOptions& options, PathStyle style, std::string_view default_folder);

// True for "--self-kiosk" or "--pos-me", ignoring ASCII case.
bool is_self_kiosk_flag(std::string_view argument);

// 64 lower-case hex digits of SHA-256 over the folder text. Windows: after
// "/" becomes "\" and full Unicode lower-casing. Linux: the exact canonical
// text, since two spellings that differ in case are two folders there.
std::string database_folder_key(std::string_view folder, PathStyle style);

// The process-wide launch state: the options, set once, and the self-kiosk
// flag, which a handed-over start can raise later.
void set_launch_options(LaunchOptions options);
const LaunchOptions& launch_options();  // programming error when unset
bool launch_options_set();
void set_self_kiosk_flag();
void set_process_arguments(std::vector<std::string> argv);  // with the program name

// True when the self-kiosk flag is set or any process argument (the program
// name included) is a self-kiosk flag.
bool launch_flags_present();

}  // namespace vontrel::shell
