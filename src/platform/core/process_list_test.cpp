#include "platform/core/process_list.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace vontrel::platform {
namespace {

// Processes end while the list is read: one that ends between the opening of
// its files and their reading is left out or listed as far as it was read,
// and the list is still answered, with the processes that stay in it.
TEST(ProcessList, ProcessesEndingWhileItIsReadLeaveTheListWhole) {
  std::atomic<bool> done{false};
  std::vector<std::thread> churn;
  for (int i = 0; i < 2; ++i) {
    churn.emplace_back([&] {
      while (!done.load()) {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        if (child > 0) ::waitpid(child, nullptr, 0);
      }
    });
  }
  bool always_answered = true;
  bool always_found_itself = true;
  for (int round = 0; round < 100; ++round) {
    auto listed = list_processes();
    if (!listed) {
      always_answered = false;
      break;
    }
    always_found_itself = always_found_itself &&
                          std::ranges::any_of(*listed, [](const RunningProcess& p) { return p.pid == ::getpid(); });
  }
  done = true;
  for (std::thread& t : churn) t.join();
  EXPECT_TRUE(always_answered);
  EXPECT_TRUE(always_found_itself);
}

}  // namespace
}  // namespace vontrel::platform
