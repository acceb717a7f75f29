#pragma once
// The terminals of this folder's tests: a played device (a pty pair linked
// as "COM<n>", testing/played_device.hpp) in a temporary port folder, and
// the terminal environment over that folder with a clock the test moves.

#include "payments/terminal_environment.hpp"
#include "testing/played_device.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::payments::testing {

using vontrel::testing::PlayedTerminal;
using vontrel::testing::SteppedClock;

// A port folder with a stepped clock.
struct TerminalBench {
  vontrel::testing::TempFolder folder{"vontrel-ports"};
  SteppedClock clock;
  TerminalEnvironment env{platform::SerialPortFolder(folder.path()), [this] { return clock.now(); }};
};

}  // namespace vontrel::payments::testing
