#pragma once
// The periods of a connection run and the limit of each step that waits on
// the center. Tests shorten them through VONTREL_RORARU_TEST_TIMINGS, a list
// such as "config=200,poll=500,refresh=3000,wake=1000,limit=800" in
// milliseconds; a name it leaves out keeps its standard value.
#include <chrono>

namespace vontrel::roraru_agent {

struct WsTimings {
  std::chrono::milliseconds config_check{30'000};      // periodic, first tick at once
  std::chrono::milliseconds downsync_poll{60'000};     // periodic, first tick one period in
  std::chrono::milliseconds session_refresh{720'000};  // once
  std::chrono::milliseconds wake_up{1'000};            // the longest idle wait before the stop flag is seen
  // Connect (resolve, TCP, TLS and the opening handshake together), each
  // send and the closing handshake: a stalled center cannot hold off a stop
  // for longer.
  std::chrono::milliseconds io_limit{30'000};
};

inline constexpr const char* ws_timings_variable = "VONTREL_RORARU_TEST_TIMINGS";

// The standard timings with the test setting's values over them.
WsTimings ws_timings();

}  // namespace vontrel::roraru_agent
