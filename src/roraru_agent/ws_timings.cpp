/*
 * Starts from the standard periods and lets each well-formed "name=milliseconds" item of the
 * environment variable replace one; a later item wins over an earlier one.
 */
#include "roraru_agent/ws_timings.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/core/environment.hpp"
#include "shared/number_text.hpp"

namespace vontrel::roraru_agent {

WsTimings ws_timings() {
  WsTimings timings;
  const auto setting = platform::environment_variable(ws_timings_variable);
  if (!setting) return timings;
  std::string_view rest(*setting);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // Without a comma the rest must become empty to end the loop: npos + 1 wraps to 0 and would
    // yield the same item forever.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    auto value = shared::parse_i64_text(item.substr(equals + 1));
    // Keeps every period positive: "poll=0" alone leaves the poll at 60 s.
    if (!value || *value <= 0) continue;
    const std::chrono::milliseconds period{*value};
    const std::string_view name = item.substr(0, equals);
    if (name == "config") timings.config_check = period;
    if (name == "poll") timings.downsync_poll = period;
    if (name == "refresh") timings.session_refresh = period;
    if (name == "wake") timings.wake_up = period;
    if (name == "limit") timings.io_limit = period;
  }
  return timings;
}

}  // namespace vontrel::roraru_agent
