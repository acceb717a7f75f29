#pragma once
// One running instance per database folder. The lock is an flock on
// "<runtime dir>/<folder key>.lock"; the running instance's main window
// listens on the Unix socket "<runtime dir>/<folder key>.sock" (its mark), and
// a second start hands itself over by writing one activation line there.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "shared/error.hpp"

namespace vontrel::platform {

// The activation line a second start writes: the message name, a blank, "1"
// when it asked for self-kiosk mode and "0" otherwise, and a line end.
inline constexpr std::string_view activation_message = "VONTREL7.ActivateFolder.v1";

// Held for the life of the first instance; the operating system releases the
// lock when the process ends, also after a crash.
class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(int fd) : fd_(fd) {}
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct HandedOver {};
using GuardOutcome = std::variant<InstanceLock, HandedOver>;

struct GuardTiming {
  std::chrono::milliseconds deadline{30000};
  std::chrono::milliseconds step{100};
};

// Takes the folder's lock, or hands the start to the running instance.
// Errors: "Cannot check the open VONTREL window: {}" when the lock file cannot
// be opened or locked; "VONTREL is already starting for this folder. Please
// wait and click the shortcut again." when the running instance holds the
// lock but shows no marked window before the deadline.
Result<GuardOutcome> single_instance_guard(const std::filesystem::path& runtime_dir, std::string_view folder_key,
                                           bool self_kiosk, GuardTiming timing = {});

// The mark of the running main window: while it lives, second starts reach
// on_activate (called on the thread of the default GLib main context, with the
// self-kiosk flag of the new start). Destroying it removes the socket.
class InstanceMark {
 public:
  virtual ~InstanceMark() = default;
};
// Removes the mark's socket of the folder at once, for a run that ends
// without its windows' teardown (the display gone); nothing when it is
// gone already.
void instance_socket_remove(const std::filesystem::path& runtime_dir, std::string_view folder_key);

Result<std::unique_ptr<InstanceMark>> mark_instance_window(const std::filesystem::path& runtime_dir,
                                                           std::string_view folder_key,
                                                           std::function<void(bool self_kiosk)> on_activate);

}  // namespace vontrel::platform
