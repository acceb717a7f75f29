#include "platform/linux/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vontrel::platform::gtk {
namespace {

// Each round trip leaves its waiter on the worker's stack, where the next one
// is built at once: the main loop must be done with the old one by the time
// the worker sees its answer.
TEST(MainThread, RunOnMainRoundTripsFromAWorker) {
  set_main_thread();
  constexpr int rounds = 5000;
  std::atomic<bool> finished{false};
  int ran_on_main = 0;
  std::thread worker([&] {
    for (int i = 0; i < rounds; ++i) run_on_main([&] { ran_on_main += on_main_thread() ? 1 : 0; });
    finished = true;
    g_main_context_wakeup(nullptr);
  });
  while (!finished) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  EXPECT_EQ(ran_on_main, rounds);
}

}  // namespace
}  // namespace vontrel::platform::gtk
