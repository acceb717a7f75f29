#include "platform/core/process_list.hpp"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/files.hpp"

namespace vontrel::platform {

namespace {

std::string read_proc_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Result<std::vector<RunningProcess>> list_processes() {
  std::error_code ec;
  std::filesystem::directory_iterator entries("/proc", ec);
  if (ec) return fail(ec.message());
  std::vector<RunningProcess> found;
  for (const auto& entry : entries) {
    std::string id = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), pid);
    if (error != std::errc() || end != id.data() + id.size()) continue;
    RunningProcess process;
    process.pid = pid;
    process.name = read_proc_text(entry.path() / "comm");
    if (process.name.empty()) continue;  // ended meanwhile
    if (process.name.back() == '\n') process.name.pop_back();
    std::string arguments = read_proc_text(entry.path() / "cmdline");
    while (!arguments.empty() && arguments.back() == '\0') arguments.pop_back();
    for (char& c : arguments)
      if (c == '\0') c = ' ';
    process.command_line = std::move(arguments);
    found.push_back(std::move(process));
  }
  return found;
}

Result<void> kill_process(pid_t pid) {
  if (pid <= 0) return fail(system_error_text(ESRCH));
  if (::kill(pid, SIGKILL) != 0) return fail(system_error_text(errno));
  return {};
}

}  // namespace vontrel::platform
