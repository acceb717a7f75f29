#pragma once
// The service manager's end of a notification socket: a Unix datagram
// socket bound at a path, from which a test reads what a service reported.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace vontrel::testing {

class NotifyListener {
 public:
  // Binds at the path; throws std::runtime_error when it cannot.
  explicit NotifyListener(std::filesystem::path path);
  ~NotifyListener();
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The next datagram, or none when none came within the wait.
  std::optional<std::string> receive(std::chrono::milliseconds wait);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace vontrel::testing
