/*
 * Turns the link's time limits from environment text into checked durations, and durations into
 * the waits and keep-alive options a connection uses. accounting_link_limits() passes each of its
 * three settings through limit_setting(), which reads the environment, lets limit_setting_read()
 * judge the text and logs a refusal. The only state kept between calls is the map of refused
 * values, which is touched under its mutex alone. The other functions just calculate, and of them
 * only time_left() reads the clock.
 */
#include "accounting/access/link_limits.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/core/environment.hpp"
#include "shared/utf8.hpp"

namespace vontrel::accounting {
namespace {

constexpr long long least_limit_ms = 1000;
constexpr long long most_limit_ms = 600000;

// The setting's value refused last, by name, so that a value the shop set
// is said once, not at every call.
std::mutex refused_mutex;
std::map<std::string, std::string, std::less<>> refused_last;

std::chrono::milliseconds limit_setting(std::string_view name, std::chrono::milliseconds fallback) {
  const std::optional<std::string> value = platform::environment_variable(name);
  const LimitSetting read = limit_setting_read(name, value, fallback);
  if (read.refused) {
    const std::lock_guard lock(refused_mutex);
    // On a first refusal try_emplace has already stored the value, so the texts match; first_time
    // is what still gets it logged.
    auto [last, first_time] = refused_last.try_emplace(std::string(name), *value);
    if (first_time || last->second != *value) {
      last->second = *value;
      fmt::print(stderr, "[accounting] {}\n", *read.refused);
    }
  }
  return read.limit;
}

}  // namespace

LimitSetting limit_setting_read(std::string_view name, const std::optional<std::string>& value,
                                std::chrono::milliseconds fallback) {
  if (!value) return LimitSetting{fallback, std::nullopt};
  long long ms = 0;
  // from_chars accepts no leading space or plus sign and stops at the first character it cannot
  // use, so end must also reach the text's end: "2000 " stops at the space and is refused. Empty
  // and overflowing text come back as an error.
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), ms);
  if (error != std::errc() || end != value->data() + value->size() || ms < least_limit_ms || ms > most_limit_ms) {
    return LimitSetting{fallback,
                        fmt::format("{} is \"{}\", not a whole number of milliseconds from {} to {}: the "
                                    "limit used is {} ms",
                                    name, shared::utf8_lossy(*value), least_limit_ms, most_limit_ms, fallback.count())};
  }
  return LimitSetting{std::chrono::milliseconds(ms), std::nullopt};
}

AccountingLinkLimits accounting_link_limits() {
  return AccountingLinkLimits{
      .attach = limit_setting("VONTREL_ACCOUNTING_ATTACH_LIMIT_MS", attach_answer_limit),
      .dead_peer = limit_setting("VONTREL_ACCOUNTING_DEAD_PEER_LIMIT_MS", dead_peer_limit),
      .ending = limit_setting("VONTREL_ACCOUNTING_ENDING_LIMIT_MS", ending_step_limit),
      .call_deadline = std::nullopt,
  };
}

std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(std::chrono::milliseconds(1), left);
}

std::chrono::milliseconds client_attach_share(std::chrono::steady_clock::time_point started,
                                              std::chrono::steady_clock::time_point now,
                                              std::chrono::milliseconds limit,
                                              std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto end = started + limit;
  if (deadline) end = std::min(end, *deadline);
  // Past this line something is left, and rounding up makes it at least 1 ms, so 0 can only mean
  // that the time is spent.
  if (now >= end) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(end - now);
}

platform::TcpKeepAlive keep_alive_for(std::chrono::milliseconds dead_peer) {
  using std::chrono::seconds;
  const auto whole = std::chrono::duration_cast<seconds>(dead_peer);
  platform::TcpKeepAlive keep_alive;
  // For 25 s this gives 10 s idle and 5 s between probes: 10 + 3 * 5 = 25. For 4 s the division
  // gives 1 and 0, and the floor raises the 0 to 1.
  keep_alive.idle = std::max(seconds(1), whole * 2 / 5);
  keep_alive.interval = std::max(seconds(1), whole / 5);
  keep_alive.probes = 3;
  keep_alive.unacknowledged_limit = dead_peer;
  return keep_alive;
}

}  // namespace vontrel::accounting
