/*
 * Supplies the system's time as a callable, read at each call.
 */
#include "platform/core/wall_clock.hpp"

namespace vontrel::platform {

WallClock system_wall_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

}  // namespace vontrel::platform
