#include "platform/core/process_end.hpp"

#include <cstdio>
#include <cstdlib>

namespace vontrel::platform {

void end_process_now(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace vontrel::platform
