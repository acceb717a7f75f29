#pragma once
// The program started the way its page tests and the page benchmark drive
// it under the test display: a home and a runtime folder of its own, the
// page's test hook script and the file its reports go to, its error output
// kept in a log. Header-only, so that a benchmark that links no project
// library starts it the same way.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vontrel::testing {

struct PageProgram {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // Holds the program's home/ and run/ folders.
  std::filesystem::path root;
  std::filesystem::path hook;
  std::filesystem::path output;
  std::filesystem::path log;
  std::vector<std::string> extra_environment;
  // The runtime folder when not root/run.
  std::filesystem::path runtime = {};
};

// The environment the program is started with, "NAME=value" each.
inline std::vector<std::string> page_program_environment(const PageProgram& start) {
  const std::filesystem::path runtime = start.runtime.empty() ? start.root / "run" : start.runtime;
  const char* display = std::getenv("DISPLAY");
  std::vector<std::string> env_text = {
      "HOME=" + (start.root / "home").string(),
      // Mesa finds its shader cache by the account's home, not HOME, when
      // no cache folder is named: the web views would leave it in the home
      // of whoever runs the tests.
      "XDG_CACHE_HOME=" + (start.root / "home" / ".cache").string(),
      "XDG_RUNTIME_DIR=" + runtime.string(),
      "VONTREL_TEST_HOOK_SCRIPT=" + start.hook.string(),
      "VONTREL_TEST_HOOK_OUTPUT=" + start.output.string(),
      // Xvfb has no GPU: WebKit draws without its compositor there.
      "WEBKIT_DISABLE_COMPOSITING_MODE=1",
      std::string("DISPLAY=") + (display != nullptr ? display : ""),
      "PATH=/usr/bin:/bin",
  };
  if (const char* xauth = std::getenv("XAUTHORITY")) env_text.push_back(std::string("XAUTHORITY=") + xauth);
  env_text.insert(env_text.end(), start.extra_environment.begin(), start.extra_environment.end());
  return env_text;
}

// The started process's id, or -1 when it could not be started. It leads a
// process group of its own, which the processes it starts (its web views')
// join, so that end_page_program finds them.
inline pid_t start_page_program(const PageProgram& start) {
  std::filesystem::create_directories(start.root / "home");
  const std::filesystem::path runtime = start.runtime.empty() ? start.root / "run" : start.runtime;
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  std::vector<std::string> env_text = page_program_environment(start);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = {start.program.string()};
  argv_text.insert(argv_text.end(), start.arguments.begin(), start.arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = start.log.string();
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, argv_text.front().c_str(), &actions, &attributes, argv.data(), env.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Whether a process of the group still runs (one that ended and waits for
// its parent to read its status writes nothing more).
inline bool page_program_group_runs(pid_t group) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    long process_group = 0;
    std::istringstream fields(line.substr(name_end + 1));
    if (fields >> state >> parent >> process_group && process_group == group && state != 'Z') return true;
  }
  return false;
}

// Ends the program and every process of its group, which may write into its
// home for a moment after the program itself has ended (the web views'
// network process keeps its storage there), and waits until none runs, so
// that the test's folder goes after them. The wait is bounded only so that a
// process that cannot end fails no later step by hanging it.
inline void end_page_program(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  for (int look = 0; look < 6000 && page_program_group_runs(pid); ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace vontrel::testing
