// systemd's notification protocol: one datagram per report on the Unix
// socket named by NOTIFY_SOCKET (a path, or "@" for the abstract namespace).
#include "platform/core/service_host.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/core/files.hpp"

namespace vontrel::platform {
namespace {

class NotifySocketHost : public ServiceHost {
 public:
  NotifySocketHost(UniqueFd socket, sockaddr_un address, socklen_t address_size)
      : socket_(std::move(socket)), address_(address), address_size_(address_size) {}

  ~NotifySocketHost() override {
    closing_.store(true);
    if (signal_thread_.joinable()) signal_thread_.join();
  }

  Result<void> register_control_handler(ControlHandler handler) override {
    if (signal_thread_.joinable()) return fail("a control handler is already registered");
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocked here, so that threads started later inherit the mask and the
    // signals wait for the handler thread instead of ending the process.
    if (int rc = pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr); rc != 0) {
      return fail(fmt::format("block stop signals: {}", system_error_text(rc)));
    }
    try {
      signal_thread_ = std::thread([this, stop_signals, handler = std::move(handler)] {
        const timespec slice{0, 250'000'000};
        while (!closing_.load()) {
          int received = sigtimedwait(&stop_signals, nullptr, &slice);
          if (received == SIGTERM || received == SIGINT) (void)handler(ServiceControl::stop);
        }
      });
    } catch (const std::system_error& error) {
      return fail(fmt::format("start the control thread: {}", error.what()));
    }
    return {};
  }

  Result<void> report(ServiceState state) override {
    std::string_view message = state == ServiceState::running ? "READY=1" : "STOPPING=1";
    ssize_t sent = ::sendto(socket_.get(), message.data(), message.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&address_), address_size_);
    if (sent < 0) return fail(fmt::format("notify the service manager: {}", system_error_text(errno)));
    return {};
  }

 private:
  UniqueFd socket_;
  sockaddr_un address_{};
  socklen_t address_size_ = 0;
  std::atomic<bool> closing_{false};
  std::thread signal_thread_;
};

}  // namespace

Result<std::unique_ptr<ServiceHost>> service_host_connect() {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || *name == '\0') {
    return fail("the program was not started by the service manager (NOTIFY_SOCKET is not set)");
  }
  std::string socket_name(name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if ((socket_name.front() != '/' && socket_name.front() != '@') || socket_name.size() >= sizeof(address.sun_path)) {
    return fail(fmt::format("NOTIFY_SOCKET is not a usable socket name: {}", socket_name));
  }
  std::memcpy(address.sun_path, socket_name.data(), socket_name.size());
  socklen_t address_size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_name.size());
  if (socket_name.front() == '@') {
    address.sun_path[0] = '\0';  // abstract namespace, no trailing zero
  } else {
    address_size += 1;
  }
  UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return fail(fmt::format("open the notification socket: {}", system_error_text(errno)));
  return std::make_unique<NotifySocketHost>(std::move(socket), address, address_size);
}

}  // namespace vontrel::platform
