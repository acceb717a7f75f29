#include "app/program_invoke.hpp"

#include <algorithm>
#include <utility>

#include "records/json_text.hpp"
#include "shell/setup.hpp"
#include "shell/windows_support.hpp"

namespace vontrel::app {

namespace {

commands::InvokeRequest to_request(platform::Invocation call) {
  commands::InvokeRequest request;
  request.name = std::move(call.name);
  if (call.json) {
    auto payload = records::read_json_text(*call.json);
    if (!payload) {
      // Refused before any command sees it; the request handed back names no
      // command and has no resolver, so nothing else answers the page.
      call.reply.reject(payload.error().text());
      return commands::InvokeRequest{};
    }
    request.payload = std::move(*payload);
  } else {
    request.payload = std::move(call.bytes);
  }
  request.window_label = std::move(call.window_label);
  request.origin = std::move(call.origin);
  request.resolver = commands::Resolver([reply = call.reply](commands::InvokeReply answer) {
    if (answer.ok)
      reply.resolve_json(std::move(answer.text));
    else
      reply.reject(std::move(answer.text));
  });
  return request;
}

bool dispatch_or_reject(const commands::CommandDispatcher& dispatcher, platform::Invocation call) {
  commands::InvokeRequest request = to_request(std::move(call));
  if (!dispatcher.dispatch(request)) commands::reject_unknown_command(request);
  return true;
}

}  // namespace

platform::InvokeHandler program_invoke_handler(const commands::CommandDispatcher& dispatcher) {
  platform::InvokeHandler main_dispatcher = [&dispatcher](platform::Invocation call) {
    return dispatch_or_reject(dispatcher, std::move(call));
  };
  // Only the whole names of the remote-support commands; any other name with
  // their prefix is not handled and never reaches the main dispatcher.
  platform::InvokeHandler remote_support = [&dispatcher](platform::Invocation call) {
    const auto& names = shell::windows_support_commands;
    if (std::find(names.begin(), names.end(), call.name) == names.end()) return false;
    return dispatch_or_reject(dispatcher, std::move(call));
  };
  return [main_dispatcher = std::move(main_dispatcher), remote_support = std::move(remote_support)](
             platform::Invocation call) {
    return shell::invoke_dispatch(std::move(call), remote_support, main_dispatcher);
  };
}

}  // namespace vontrel::app
