#pragma once
// A service manager for tests: a scripted sequence of states, failures by
// step, and a record of the start requests.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/service_manager.hpp"

namespace vontrel::platform {

class FakeServiceManager final : public ServiceManager {
 public:
  // The answer of each step; an Err fails it with that text.
  Result<void> connect_result;
  Result<void> open_query_result;
  Result<void> open_start_result;
  Result<void> start_result;
  // The states that successive queries answer; the last one repeats. An
  // empty optional fails that query with "query failed".
  std::deque<std::optional<std::uint32_t>> states{service_state::stopped};
  // The states queries answer after a successful start request (when set).
  std::deque<std::optional<std::uint32_t>> states_after_start;
  std::vector<std::string> start_requests;
  int queries = 0;

  Result<void> connect() override { return connect_result; }
  Result<void> open_for_query(std::string_view) override { return open_query_result; }
  Result<void> open_for_start(std::string_view) override { return open_start_result; }
  Result<std::uint32_t> query_state(std::string_view) override {
    ++queries;
    std::optional<std::uint32_t> state = states.front();
    if (states.size() > 1) states.pop_front();
    if (!state) return fail("query failed");
    return *state;
  }
  Result<void> start(std::string_view name) override {
    start_requests.emplace_back(name);
    if (!start_result) return start_result;
    if (!states_after_start.empty()) states = states_after_start;
    return {};
  }
};

}  // namespace vontrel::platform
