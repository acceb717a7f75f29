#pragma once
// The one way a moment is written as text for logs, audit rows and uploads.
#include <chrono>
#include <string>

namespace vontrel::shared {

// The moment in UTC as "YYYY-MM-DDTHH:MM:SS[.fraction]+00:00": no fraction
// on a whole second, else 3, 6 or 9 digits, the fewest that hold it. Before
// 1970 the day still counts forward from midnight.
std::string utc_time_text(std::chrono::system_clock::time_point moment);

}  // namespace vontrel::shared
