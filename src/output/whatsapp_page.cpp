/*
 * Runs named actions of an embedded page script through Runtime.evaluate and turns the replies
 * into answers or error texts. whatsapp_page_call builds the expression, sends it and unwraps the
 * reply, and whatsapp_page_wait repeats that call until a flag in the answer is true or time runs
 * out. The world in which the script runs comes from the connection's context_id, so that has to
 * be set beforehand. The frame and send point checks are separate and work only on JSON already
 * received.
 */
#include "output/whatsapp_page.hpp"

#include <array>
#include <cmath>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "http_api/url_parts.hpp"
#include "output/whatsapp_flow.hpp"
#include "shared/json_writer.hpp"

// The script is linked into the program as bytes with a separate size, so the code does not rely
// on a terminating zero.
extern "C" const unsigned char vontrel_whatsapp_chrome_page_js[];
extern "C" const unsigned long long vontrel_whatsapp_chrome_page_js_size;

namespace vontrel::output {

std::string_view whatsapp_chrome_page_source() {
  return {reinterpret_cast<const char*>(vontrel_whatsapp_chrome_page_js),
          static_cast<std::size_t>(vontrel_whatsapp_chrome_page_js_size)};
}

// Helpers of the operations below, outside an anonymous namespace since
// coroutine frames hold them.
namespace whatsapp_page_detail {

// The actions that click or type in the page.
constexpr std::array<std::string_view, 8> whatsapp_gesture_actions = {
    "send", "attach", "newChat", "document", "openContact", "closeContact", "chooseContact", "insertRecipientSearch"};

// Matches the exact action name, so a new action that clicks or types has to be added to the list
// above to get the user gesture.
bool whatsapp_needs_gesture(std::string_view action) {
  for (auto name : whatsapp_gesture_actions)
    if (name == action) return true;
  return false;
}

bool whatsapp_answer_flag(const Json& answer, std::string_view key) {
  if (!answer.is_object()) return false;
  const auto found = answer.find(std::string(key));
  return found != answer.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace whatsapp_page_detail

using namespace whatsapp_page_detail;

// The script must be a single function expression, since it is wrapped and called in place: action
// "ready" with an empty object becomes (script)("ready",{}). Writing both arguments as JSON quotes
// and escapes them, so quotes or line breaks in a caption cannot break the expression.
Json whatsapp_page_call_params(std::string_view action, const Json& payload, std::optional<std::int64_t> context_id) {
  Json params = Json::object();
  params["expression"] = fmt::format("({})({},{})", whatsapp_chrome_page_source(),
                                     shared::to_compact_json(Json(std::string(action))),
                                     shared::to_compact_json(payload));
  params["returnByValue"] = true;
  // Chrome then treats the evaluation as started by the user, which pages need for things such as
  // opening a file chooser.
  if (whatsapp_needs_gesture(action)) params["userGesture"] = true;
  if (context_id) params["contextId"] = *context_id;
  return params;
}

// Exceptions are tested first, because such a reply can carry a "result" as well. An "error" text
// inside the value becomes the failure, while a missing value counts as a successful null answer.
Result<Json> whatsapp_page_answer(const Json& reply) {
  if (reply.is_object() && reply.contains("exceptionDetails"))
    return fail("WhatsApp page could not be read. Reload WhatsApp Web and retry.");
  Json answer = nullptr;
  if (reply.is_object()) {
    const auto result = reply.find("result");
    if (result != reply.end() && result->is_object()) {
      const auto value = result->find("value");
      if (value != result->end()) answer = *value;
    }
  }
  if (answer.is_object()) {
    const auto error = answer.find("error");
    if (error != answer.end() && error->is_string()) return fail(error->get<std::string>());
  }
  return answer;
}

Task<Result<Json>> whatsapp_page_call(DevtoolsConnection& connection, std::string_view action, const Json& payload) {
  auto reply = co_await devtools_call(connection, "Runtime.evaluate",
                                      whatsapp_page_call_params(action, payload, connection.context_id));
  if (!reply) co_return std::unexpected(reply.error());
  co_return whatsapp_page_answer(*reply);
}

// The action runs at least once, and the deadline is checked only after an answer, so the wait can
// exceed its limit by the last pause and call. Only a missing or false flag is retried; an error
// ends the wait at once. Actions used here must tolerate being repeated.
Task<Result<Json>> whatsapp_page_wait(DevtoolsConnection& connection, std::string_view action, const Json& payload,
                                      std::string_view key, std::chrono::seconds limit, WhatsappWaitClock clock) {
  const auto deadline = clock.deadline_after(limit);
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  for (;;) {
    auto answer = co_await whatsapp_page_call(connection, action, payload);
    if (!answer) co_return answer;
    if (whatsapp_answer_flag(*answer, key)) co_return answer;
    if (DevtoolsClock::now() >= deadline)
      co_return fail(fmt::format("WhatsApp {} could not be confirmed. Check the Chrome tab.", action));
    pause.expires_after(whatsapp_page_pause);
    // as_tuple returns the timer's error code as a value instead of throwing it through the
    // coroutine.
    co_await pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

// Looks only at the root of the tree, so the id of an embedded frame fails the comparison. Without
// an expected id, the origin alone decides.
Result<std::string> whatsapp_frame_lookup(const Json& frame_tree, std::optional<std::string_view> expected_id) {
  const Json* frame = nullptr;
  if (frame_tree.is_object() && frame_tree.contains("frameTree") && frame_tree["frameTree"].is_object() &&
      frame_tree["frameTree"].contains("frame") && frame_tree["frameTree"]["frame"].is_object())
    frame = &frame_tree["frameTree"]["frame"];
  const Json* url = frame && frame->contains("url") ? &(*frame)["url"] : nullptr;
  std::optional<http_api::UrlParts> parts;
  if (url && url->is_string()) parts = http_api::url_parts(url->get<std::string>());
  if (!parts) return fail("Chrome frame URL is unavailable.");
  const Json* id = frame->contains("id") ? &(*frame)["id"] : nullptr;
  if (!id || !id->is_string()) return fail("Chrome frame ID is unavailable.");
  const std::string& frame_id = id->get_ref<const std::string&>();
  if (parts->scheme == "https" && parts->host == whatsapp_web_host && parts->port == 443 &&
      (!expected_id || frame_id == *expected_id))
    return frame_id;
  return fail("The Chrome page or file picker is no longer the WhatsApp top-level document.");
}

// Both coordinates must be finite and not negative: x 120.5 with y 0 is accepted, while y -1 or a
// missing y gives no point at all.
std::optional<WhatsappSendPoint> whatsapp_send_point(const Json& answer) {
  if (!answer.is_object() || !answer.contains("point") || !answer["point"].is_object()) return std::nullopt;
  const Json& point = answer["point"];
  auto coordinate = [&point](const char* name) -> std::optional<double> {
    const auto found = point.find(name);
    if (found == point.end() || !found->is_number()) return std::nullopt;
    const double value = found->get<double>();
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    return value;
  };
  const auto x = coordinate("x");
  const auto y = coordinate("y");
  if (!x || !y) return std::nullopt;
  return WhatsappSendPoint{*x, *y};
}

}  // namespace vontrel::output
