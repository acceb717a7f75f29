#include "platform/core/process_list.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "platform/core/files.hpp"

namespace vontrel::platform {

namespace {

// A process may end while it is read: its files then fail to read
// ("No such process"), which leaves the text as far as it came, empty when
// nothing was read, and is never an error of the whole list.
std::string read_proc_text(const std::filesystem::path& path) {
  std::string text;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(descriptor);
  return text;
}

}  // namespace

Result<std::vector<RunningProcess>> list_processes() {
  std::error_code ec;
  std::filesystem::directory_iterator entries("/proc", ec);
  if (ec) return fail(ec.message());
  std::vector<RunningProcess> found;
  // The list of /proc changes while it is read: a step that fails ends the
  // walk with what was found, never with an exception.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    if (ec) break;
    const std::filesystem::directory_entry& entry = *entries;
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
