#pragma once
// The running program's command handler, as the shell calls it for every
// call of a page: the call becomes an InvokeRequest, the remote-support
// names go to their own entries and every other name to the main
// dispatcher; a name that neither takes is rejected with "Command {} not
// found".
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "commands/dispatcher.hpp"
#include "platform/bridge.hpp"

namespace vontrel::app {

// The calls that have not been answered yet. The program's state must stay
// until they are: a command still working on the blocking pool would
// otherwise find it gone when the program ends.
class CallsInFlight {
 public:
  void begin();
  void end();
  // Waits until every call has been answered, at most `limit`; false when
  // some are still open then.
  bool wait_answered(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable answered_;
  std::size_t open_ = 0;
};

// `dispatcher` must outlive the handler; `in_flight` is kept by every call
// until it is answered.
platform::InvokeHandler program_invoke_handler(const commands::CommandDispatcher& dispatcher,
                                               std::shared_ptr<CallsInFlight> in_flight);

}  // namespace vontrel::app
