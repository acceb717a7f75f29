#include "platform/core/memory.hpp"

#include <malloc.h>

#include <climits>

namespace vontrel::platform {

bool malloc_arenas_limit(std::size_t arenas) {
  const int count = arenas > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(arenas);
  return mallopt(M_ARENA_MAX, count) == 1;
}

bool malloc_free_memory_release() { return malloc_trim(0) == 1; }

}  // namespace vontrel::platform
