#include "platform/core/stop_signals.hpp"

#include <signal.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vontrel::platform {

namespace {
constexpr std::array<int, 3> stop_signals = {SIGTERM, SIGINT, SIGHUP};

// Signal handlers are the process's. Until a library has put its own in
// once (it does so once for the process), guards run one at a time: a
// guard that began while another's library call had just put them in
// would note the library's as the program's, and put those back.
std::mutex& first_use() {
  static std::mutex mutex;
  return mutex;
}
std::atomic<bool> library_settled{false};
}  // namespace

struct StopSignalsKept::Noted {
  std::array<struct sigaction, stop_signals.size()> actions{};
  std::array<bool, stop_signals.size()> known{};
  std::unique_lock<std::mutex> alone;
};

StopSignalsKept::StopSignalsKept() : noted_(std::make_unique<Noted>()) {
  if (!library_settled.load(std::memory_order_acquire)) noted_->alone = std::unique_lock(first_use());
  for (std::size_t i = 0; i < stop_signals.size(); ++i) {
    noted_->known[i] = sigaction(stop_signals[i], nullptr, &noted_->actions[i]) == 0;
  }
}

StopSignalsKept::~StopSignalsKept() {
  bool changed = false;
  for (std::size_t i = 0; i < stop_signals.size(); ++i) {
    if (!noted_->known[i]) continue;
    struct sigaction now {};
    if (sigaction(stop_signals[i], nullptr, &now) != 0) continue;
    const struct sigaction& before = noted_->actions[i];
    const bool same = now.sa_flags == before.sa_flags &&
                      ((before.sa_flags & SA_SIGINFO) != 0 ? now.sa_sigaction == before.sa_sigaction
                                                           : now.sa_handler == before.sa_handler);
    if (!same) {
      sigaction(stop_signals[i], &before, nullptr);
      changed = true;
    }
  }
  if (changed) library_settled.store(true, std::memory_order_release);
}

void end_process_now(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace vontrel::platform
