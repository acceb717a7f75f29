#pragma once
// Start-up options: the command line, the database folder it names and the
// self-kiosk flag.
#include <atomic>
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

// The launch state of one run: its options and process arguments, fixed at
// start-up, and the self-kiosk flag, which a handed-over start can raise
// later (from any thread; the flag is atomic, nothing here takes a lock).
class LaunchState {
 public:
  // `process_arguments` with the program name.
  LaunchState(LaunchOptions options, std::vector<std::string> process_arguments);
  LaunchState(const LaunchState&) = delete;
  LaunchState& operator=(const LaunchState&) = delete;

  const LaunchOptions& options() const { return options_; }
  void set_self_kiosk_flag() { self_kiosk_.store(true); }
  // True when the self-kiosk flag is set or any process argument (the
  // program name included) is a self-kiosk flag.
  bool launch_flags_present() const;

 private:
  const LaunchOptions options_;
  const std::vector<std::string> process_arguments_;
  std::atomic<bool> self_kiosk_;
};

}  // namespace vontrel::shell
