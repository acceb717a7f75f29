#include "app/program_invoke.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "records/json_text.hpp"
#include "shell/setup.hpp"
#include "shell/windows_support.hpp"

namespace vontrel::app {

namespace {

// Counts one call as open until its answer has been given, or until nothing
// can answer it any more.
struct OpenCall {
  explicit OpenCall(std::shared_ptr<CallsInFlight> calls) : calls(std::move(calls)) { this->calls->begin(); }
  ~OpenCall() { calls->end(); }
  OpenCall(const OpenCall&) = delete;
  OpenCall& operator=(const OpenCall&) = delete;
  std::shared_ptr<CallsInFlight> calls;
};

commands::InvokeRequest to_request(platform::Invocation call, const std::shared_ptr<CallsInFlight>& in_flight) {
  commands::InvokeRequest request;
  request.name = std::move(call.name);
  if (call.json) {
    // Checked whole, nothing built: the commands read their arguments from
    // the text itself, byte arrays straight into bytes.
    if (auto checked = records::check_json_text(call.json->view()); !checked) {
      // Refused before any command sees it; the request handed back names no
      // command and has an empty reply, so nothing else answers the page.
      call.reply.reject(checked.error().text());
      return commands::InvokeRequest{};
    }
    request.payload = std::move(*call.json);
  } else {
    request.payload = std::move(call.bytes);
  }
  request.window_label = std::move(call.window_label);
  request.origin = std::move(call.origin);
  // The page's reply, answered through one that keeps the call counted as
  // open until it is answered or dropped (a drop rejects the page's call).
  // A resolving answer goes on as it is read: written whole here, a byte
  // array's text (several bytes a byte) would stand in memory at once.
  auto open = std::make_shared<OpenCall>(in_flight);
  request.reply = Reply(
      [reply = call.reply, open](bool ok, std::string text) {
        if (ok)
          reply.resolve_json(std::move(text));
        else
          reply.reject(text);
      },
      [reply = call.reply, open](shared::AnswerText answer) { reply.resolve_answer(std::move(answer)); });
  return request;
}

bool dispatch_or_reject(const commands::CommandDispatcher& dispatcher, const std::shared_ptr<CallsInFlight>& in_flight,
                        platform::Invocation call) {
  commands::InvokeRequest request = to_request(std::move(call), in_flight);
  if (!dispatcher.dispatch(request)) commands::reject_unknown_command(request);
  return true;
}

}  // namespace

void CallsInFlight::begin() {
  std::lock_guard lock(mutex_);
  ++open_;
}

void CallsInFlight::end() {
  std::lock_guard lock(mutex_);
  if (--open_ == 0) answered_.notify_all();
}

bool CallsInFlight::wait_answered(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return answered_.wait_for(lock, limit, [this] { return open_ == 0; });
}

platform::InvokeHandler program_invoke_handler(const commands::CommandDispatcher& dispatcher,
                                               std::shared_ptr<CallsInFlight> in_flight) {
  platform::InvokeHandler main_dispatcher = [&dispatcher, in_flight](platform::Invocation call) {
    return dispatch_or_reject(dispatcher, in_flight, std::move(call));
  };
  // Only the whole names of the remote-support commands; any other name with
  // their prefix is not handled and never reaches the main dispatcher.
  platform::InvokeHandler remote_support = [&dispatcher, in_flight](platform::Invocation call) {
    const auto& names = shell::windows_support_commands;
    if (std::find(names.begin(), names.end(), call.name) == names.end()) return false;
    return dispatch_or_reject(dispatcher, in_flight, std::move(call));
  };
  return [main_dispatcher = std::move(main_dispatcher),
          remote_support = std::move(remote_support)](platform::Invocation call) {
    return shell::invoke_dispatch(std::move(call), remote_support, main_dispatcher);
  };
}

}  // namespace vontrel::app
