#include "accounting/access/link_limits.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/environment.hpp"

namespace vontrel::accounting {
namespace {

constexpr long long least_limit_ms = 1000;
constexpr long long most_limit_ms = 600000;

std::chrono::milliseconds limit_setting(std::string_view name, std::chrono::milliseconds fallback) {
  const std::optional<std::string> value = platform::environment_variable(name);
  if (!value) return fallback;
  long long ms = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), ms);
  if (error != std::errc() || end != value->data() + value->size() || ms < least_limit_ms || ms > most_limit_ms) {
    return fallback;
  }
  return std::chrono::milliseconds(ms);
}

}  // namespace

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
  if (now >= end) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(end - now);
}

platform::TcpKeepAlive keep_alive_for(std::chrono::milliseconds dead_peer) {
  using std::chrono::seconds;
  const auto whole = std::chrono::duration_cast<seconds>(dead_peer);
  platform::TcpKeepAlive keep_alive;
  keep_alive.idle = std::max(seconds(1), whole * 2 / 5);
  keep_alive.interval = std::max(seconds(1), whole / 5);
  keep_alive.probes = 3;
  keep_alive.unacknowledged_limit = dead_peer;
  return keep_alive;
}

}  // namespace vontrel::accounting
