#pragma once
// The computer's calendar clock (UTC), handed to the code that stamps dates
// on what it sends, so that tests can fix the moment instead of racing the
// real clock.
#include <chrono>
#include <functional>

namespace vontrel::platform {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The system's real-time clock.
WallClock system_wall_clock();

// Test double: always the given moment.
inline WallClock fixed_wall_clock(std::chrono::system_clock::time_point moment) {
  return [moment] { return moment; };
}

}  // namespace vontrel::platform
