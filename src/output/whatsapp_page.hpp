#pragma once
// How the send flow talks to the WhatsApp tab: one evaluation of the page
// function per action, the repeated evaluation of an action until the page
// is ready, and the check that the tab's top-level frame is still WhatsApp
// Web.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "output/devtools.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::output {

// The page function's source text, sent unchanged with every call.
std::string_view whatsapp_chrome_page_source();

// The clock the flow's waits measure their limits on. `speed` seconds of it
// pass in one real second; tests raise it to reach the time-outs sooner.
// The pause between two attempts of a page wait is real time either way.
struct WhatsappWaitClock {
  unsigned speed = 1;

  DevtoolsClock::time_point deadline_after(std::chrono::milliseconds limit) const {
    return DevtoolsClock::now() + limit / (speed == 0 ? 1 : speed);
  }
};

inline constexpr auto whatsapp_page_pause = std::chrono::milliseconds(250);

// The "Runtime.evaluate" parameters of one action: the expression, by
// value, a user gesture for the actions that click or type, and the
// isolated world's context when there is one.
Json whatsapp_page_call_params(std::string_view action, const Json& payload, std::optional<std::int64_t> context_id);

// The page's answer in an evaluation's reply: an exception report or an
// `error` text answered by the page fail.
Result<Json> whatsapp_page_answer(const Json& reply);

Task<Result<Json>> whatsapp_page_call(DevtoolsConnection& connection, std::string_view action, const Json& payload);

// Asks the page until the answer's `key` is true; at least once, then every
// 250 ms until `limit` has passed on the clock.
Task<Result<Json>> whatsapp_page_wait(DevtoolsConnection& connection, std::string_view action, const Json& payload,
                                      std::string_view key, std::chrono::seconds limit, WhatsappWaitClock clock);

// The top-level frame id of a "Page.getFrameTree" result when the frame is
// WhatsApp Web (HTTPS, its host, the default port) and, when given, has the
// expected id.
Result<std::string> whatsapp_frame_lookup(const Json& frame_tree, std::optional<std::string_view> expected_id);

struct WhatsappSendPoint {
  double x = 0;
  double y = 0;
};

// The Send button's point of a send answer: two finite numbers, not below
// zero.
std::optional<WhatsappSendPoint> whatsapp_send_point(const Json& answer);

}  // namespace vontrel::output
