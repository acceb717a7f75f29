#pragma once
// The running program's command handler, as the shell calls it for every
// call of a page: the call becomes an InvokeRequest, the remote-support
// names go to their own entries and every other name to the main
// dispatcher; a name that neither takes is rejected with "Command {} not
// found".
#include "commands/dispatcher.hpp"
#include "platform/bridge.hpp"

namespace vontrel::app {

// `dispatcher` must outlive the handler.
platform::InvokeHandler program_invoke_handler(const commands::CommandDispatcher& dispatcher);

}  // namespace vontrel::app
