/*
 * Builds the environment over the default port folder, or an empty path when there is none.
 */
#include "payments/terminal_environment.hpp"

namespace vontrel::payments {

TerminalEnvironment program_terminal_environment() {
  auto folder = platform::default_serial_port_folder();
  return TerminalEnvironment(platform::SerialPortFolder(folder ? *folder : std::filesystem::path()));
}

}  // namespace vontrel::payments
