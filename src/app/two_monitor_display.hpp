#pragma once
// Test helper: an X server of the test's own, one wide screen split into two
// monitors, as a counter with a customer display has them.
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include <optional>
#include <string>
#include <vector>

#include "platform/core/process.hpp"
#include "testing/program_runner.hpp"

namespace vontrel::testing {

struct TwoMonitorDisplay {
  std::optional<platform::ChildProcess> server;
  std::string name;

  TwoMonitorDisplay() {
    platform::ProcessSpec invocation;
    invocation.program = "/usr/bin/Xvfb";
    invocation.arguments = {"-displayfd", "1", "-screen", "0", "2048x768x24", "-noreset", "-nolisten", "tcp"};
    invocation.output = platform::Stream::pipe;
    auto started = platform::start_process(invocation);
    if (!started) return;
    server.emplace(std::move(*started));
    std::string number;
    char c = 0;
    while (::read(server->output_fd(), &c, 1) == 1 && c != '\n') number += c;
    if (!number.empty()) name = ":" + number;
  }
  ~TwoMonitorDisplay() { end(); }
  // Ends the server and waits for it. Asked to end, it removes its socket
  // (/tmp/.X11-unix/X<n>), which a killed one leaves behind for good. A
  // server already ended and waited for has no id (-1, which the system
  // would take for every process): it is asked nothing.
  void end() {
    if (!server || server->id() <= 0) return;
    ::kill(server->id(), SIGTERM);
    (void)server->finish({}, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  }
  TwoMonitorDisplay(const TwoMonitorDisplay&) = delete;
  TwoMonitorDisplay& operator=(const TwoMonitorDisplay&) = delete;
  bool split(const std::vector<std::string>& left, const std::vector<std::string>& right) const {
    for (const auto* monitor : {&left, &right}) {
      auto done = run_program("/usr/bin/xrandr", *monitor);
      if (!done || done->exit_code != 0) return false;
    }
    return true;
  }
  // The left monitor holds the screen's first half, the right one the rest.
  bool split_in_halves() const {
    return split({"--setmonitor", "left", "1024/270x768/200+0+0", "screen"},
                 {"--setmonitor", "right", "1024/270x768/200+1024+0", "none"});
  }
};

}  // namespace vontrel::testing
