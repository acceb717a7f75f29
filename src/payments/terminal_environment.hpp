#pragma once
// What every terminal exchange runs against: the port folder that names the
// serial devices and the monotonic clock of its deadlines. The program holds
// one for the run; a test builds its own with a temporary port folder and,
// where a deadline of minutes is tested, a clock of its own.
#include <chrono>
#include <functional>
#include <utility>

#include "platform/core/serial_port.hpp"

namespace vontrel::payments {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct TerminalEnvironment {
  explicit TerminalEnvironment(
      platform::SerialPortFolder port_folder, MonotonicClock clock = [] { return std::chrono::steady_clock::now(); })
      : ports(std::move(port_folder)), now(std::move(clock)) {}

  platform::SerialPortFolder ports;
  MonotonicClock now;
};

// The program's environment: the default port folder (none when the user's
// data folder is unknown, so only /dev/ttyS ports open) and the steady clock.
TerminalEnvironment program_terminal_environment();

}  // namespace vontrel::payments
