// The usable processors follow the thread's affinity, not the machine's
// count: a thread held to one processor sees one, to two sees two.
#include "platform/core/processors.hpp"

#include <pthread.h>
#include <sched.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vontrel::platform {
namespace {

// The processors the test's thread may run on now.
std::vector<int> allowed_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
  }
  return allowed;
}

TEST(Processors, TheThreadsAffinityIsCounted) {
  const std::vector<int> allowed = allowed_processors();
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(processors_usable(), allowed.size());
  for (std::size_t held : {std::size_t{1}, std::size_t{2}}) {
    if (held > allowed.size()) continue;
    SCOPED_TRACE(held);
    std::size_t seen = 0;
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < held; ++i) CPU_SET(allowed[i], &set);
      ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof set, &set), 0);
      seen = processors_usable();
    }).join();
    EXPECT_EQ(seen, held);
  }
}

}  // namespace
}  // namespace vontrel::platform
