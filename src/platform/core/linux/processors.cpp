#include "platform/core/processors.hpp"

#include <sched.h>

#include <algorithm>

namespace vontrel::platform {

std::size_t processors_usable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace vontrel::platform
