#pragma once
// The side of a background service that talks to the service manager which
// started it: the control handler that receives the manager's requests and
// the status reports sent back. On Linux the manager is systemd (a
// Type=notify unit): the reports go to $NOTIFY_SOCKET, and SIGTERM and
// SIGINT arrive as Stop requests.
#include <cstdint>
#include <functional>
#include <memory>

#include "shared/error.hpp"

namespace vontrel::platform {

enum class ServiceControl { stop, shutdown, interrogate, pause, resume, other };

enum class ServiceState { running, stopped };

// Answers of a control handler.
inline constexpr std::uint32_t service_control_done = 0;
inline constexpr std::uint32_t service_control_not_implemented = 120;

class ServiceHost {
 public:
  using ControlHandler = std::function<std::uint32_t(ServiceControl)>;

  virtual ~ServiceHost() = default;

  // Installs the handler. It is called on a thread of the host's own, never
  // on the thread that runs the service, and must return at once.
  virtual Result<void> register_control_handler(ControlHandler handler) = 0;

  // Tells the manager the service's state.
  virtual Result<void> report(ServiceState state) = 0;
};

// The host of this process when the service manager started it; the error
// (a description of why not) when it did not.
// The Linux host takes SIGTERM and SIGINT away from the process's default
// handling once a handler is registered; register before starting other
// threads, which inherit that.
Result<std::unique_ptr<ServiceHost>> service_host_connect();

}  // namespace vontrel::platform
