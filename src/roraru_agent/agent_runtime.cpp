/*
 * Keeps worker threads running on an Asio context while the connection loop occupies the calling
 * thread, and stops and joins them once that loop returns.
 */
#include "roraru_agent/agent_runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "roraru_agent/agent_log.hpp"
#include "shared/blocking_pool.hpp"

namespace vontrel::roraru_agent {
namespace {

class AgentRuntime {
 public:
  // Without the guard run() would return at once, as the context has no work yet.
  AgentRuntime() : work_(boost::asio::make_work_guard(context_)) {
    try {
      for (std::size_t i = 0; i < agent_runtime_workers; ++i) workers_.emplace_back([this] { context_.run(); });
    } catch (...) {
      // No destructor runs for a constructor that throws, and destroying joinable threads would
      // end the process, so those already started are joined here.
      shut_down();
      throw;
    }
  }
  ~AgentRuntime() { shut_down(); }
  AgentRuntime(const AgentRuntime&) = delete;
  AgentRuntime& operator=(const AgentRuntime&) = delete;

 private:
  void shut_down() {
    work_.reset();
    context_.stop();
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
    workers_.clear();
  }

  // Declared before work_, which is built from it.
  boost::asio::io_context context_{static_cast<int>(agent_runtime_workers)};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
};

}  // namespace

void run_agent_runtime(const StopFlag& stop_requested, const LoopSleep& sleep) {
  // Filled inside the try but alive until the function ends, so the loop below runs outside the
  // handler.
  std::optional<AgentRuntime> runtime;
  try {
    runtime.emplace();
    (void)shared::blocking_pool();
  } catch (const std::exception& error) {
    agent_log(fmt::format("failed to create async runtime: {}", error.what()));
    return;
  }
  roraru_connection_loop(stop_requested, sleep);
}

}  // namespace vontrel::roraru_agent
