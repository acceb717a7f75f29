#pragma once
// The program started the way its page tests and the page benchmark drive
// it under the test display: a home and a runtime folder of its own, the
// page's test hook script and the file its reports go to, its error output
// kept in a log. Header-only, so that a benchmark that links no project
// library starts it the same way.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <string>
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

// The started process's id, or -1 when it could not be started.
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
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, argv_text.front().c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

}  // namespace vontrel::testing
