/*
 * Alternates non-blocking polls with single blocking waits, measuring the window from the last
 * time handlers ran.
 */
#include "platform/asio/spinning_run.hpp"

namespace vontrel::platform {

void run_spinning(boost::asio::io_context& loop, std::chrono::nanoseconds spin,
                  const std::function<void()>& going_to_sleep) {
  using clock = std::chrono::steady_clock;
  if (spin <= std::chrono::nanoseconds::zero()) {
    loop.run();
    return;
  }
  auto last_work = clock::now();
  while (!loop.stopped()) {
    // When no work is left, poll stops the loop itself, which ends the while.
    if (loop.poll() > 0) {
      last_work = clock::now();
      continue;
    }
    if (clock::now() - last_work < spin) continue;
    if (going_to_sleep) going_to_sleep();
    loop.run_one();
    last_work = clock::now();
  }
}

}  // namespace vontrel::platform
