#pragma once
// A service host for tests: records what the service reports, lets the test
// send controls as the manager would, and fails registration or a report on
// request.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/service_host.hpp"

namespace vontrel::platform {

class FakeServiceHost : public ServiceHost {
 public:
  Result<void> register_control_handler(ControlHandler handler) override {
    std::lock_guard lock(mutex_);
    if (fail_registration) return fail(*fail_registration);
    handler_ = std::move(handler);
    return {};
  }

  Result<void> report(ServiceState state) override {
    std::lock_guard lock(mutex_);
    if (state == ServiceState::running && fail_running_report) return fail(*fail_running_report);
    if (state == ServiceState::stopped && fail_stopped_report) return fail(*fail_stopped_report);
    reports_.push_back(state);
    return {};
  }

  // What the handler answers; none when no handler is registered.
  std::optional<std::uint32_t> send(ServiceControl control) {
    ControlHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (!handler) return std::nullopt;
    return handler(control);
  }

  std::vector<ServiceState> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  // Set before the service runs.
  std::optional<std::string> fail_registration;
  std::optional<std::string> fail_running_report;
  std::optional<std::string> fail_stopped_report;

 private:
  mutable std::mutex mutex_;
  ControlHandler handler_;
  std::vector<ServiceState> reports_;
};

}  // namespace vontrel::platform
