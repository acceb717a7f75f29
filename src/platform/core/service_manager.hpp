#pragma once
// The desktop program's side of the system's service manager: whether a
// background service is installed, which state it is in, and a request to
// start it. Nothing here installs, stops or reconfigures a service. On Linux
// the manager is the user's systemd instance and a service is the user unit
// "<name>.service"; tests use fake_service_manager.hpp.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::platform {

// Service states by the numbers the front end's texts are keyed on.
namespace service_state {
inline constexpr std::uint32_t stopped = 1;
inline constexpr std::uint32_t start_pending = 2;
inline constexpr std::uint32_t stop_pending = 3;
inline constexpr std::uint32_t running = 4;
inline constexpr std::uint32_t continue_pending = 5;
inline constexpr std::uint32_t pause_pending = 6;
inline constexpr std::uint32_t paused = 7;
}  // namespace service_state

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Reaches the manager at all.
  virtual Result<void> connect() = 0;
  // The service exists (is installed) and may be asked for its state.
  virtual Result<void> open_for_query(std::string_view name) = 0;
  // The service exists and may be started.
  virtual Result<void> open_for_start(std::string_view name) = 0;
  // The state number (see service_state); a number outside 1..7 reaches the
  // caller as it is.
  virtual Result<std::uint32_t> query_state(std::string_view name) = 0;
  // Asks the manager to start it and returns without waiting for it to run.
  virtual Result<void> start(std::string_view name) = 0;
};

// The user's systemd instance, through systemctl.
std::unique_ptr<ServiceManager> user_service_manager();

// The state number of a unit from systemctl's "ActiveState=" and
// "FreezerState=" lines; an error for an active state it does not know.
Result<std::uint32_t> systemd_unit_state(std::string_view show_output);

}  // namespace vontrel::platform
