#pragma once
// The processors the calling thread may run on.
#include <cstddef>

namespace vontrel::platform {

// How many processors the system lets the calling thread run on (its
// affinity, not the machine's count); at least 1, and 1 when the system
// does not say.
std::size_t processors_usable();

}  // namespace vontrel::platform
