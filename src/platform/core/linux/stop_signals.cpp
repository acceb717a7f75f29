#include "platform/core/stop_signals.hpp"

#include <signal.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vontrel::platform {

namespace {
constexpr std::array<int, 3> stop_signals = {SIGTERM, SIGINT, SIGHUP};
}  // namespace

struct StopSignalsKept::Noted {
  std::array<struct sigaction, stop_signals.size()> actions{};
  std::array<bool, stop_signals.size()> known{};
};

StopSignalsKept::StopSignalsKept() : noted_(std::make_unique<Noted>()) {
  for (std::size_t i = 0; i < stop_signals.size(); ++i) {
    noted_->known[i] = sigaction(stop_signals[i], nullptr, &noted_->actions[i]) == 0;
  }
}

StopSignalsKept::~StopSignalsKept() {
  for (std::size_t i = 0; i < stop_signals.size(); ++i) {
    if (!noted_->known[i]) continue;
    struct sigaction now {};
    if (sigaction(stop_signals[i], nullptr, &now) != 0) continue;
    const struct sigaction& before = noted_->actions[i];
    const bool same = now.sa_flags == before.sa_flags &&
                      ((before.sa_flags & SA_SIGINFO) != 0 ? now.sa_sigaction == before.sa_sigaction
                                                           : now.sa_handler == before.sa_handler);
    if (!same) sigaction(stop_signals[i], &before, nullptr);
  }
}

void end_process_now(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace vontrel::platform
