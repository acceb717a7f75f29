/*
 * Runs a call on a detached thread and hands its result over through a shared State, so a test can
 * stop waiting for a call that hangs. The thread fills value and ended under the mutex before it
 * notifies.
 */
#pragma once
// BoundedCall's template body (network_lab.hpp).
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace vontrel::testing {

template <class T>
struct BoundedCall<T>::State {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<T> value;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point ended;
};

template <class T>
template <class F>
BoundedCall<T>::BoundedCall(F call) : state_(std::make_shared<State>()) {
  // The thread holds its own reference to the state, which therefore outlives a BoundedCall given
  // up after a timeout.
  std::thread([state = state_, call = std::move(call)]() mutable {
    T value = call();
    const std::lock_guard lock(state->mutex);
    state->value.emplace(std::move(value));
    state->ended = std::chrono::steady_clock::now();
    state->done.notify_all();
  }).detach();
}

template <class T>
std::optional<T> BoundedCall<T>::wait(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(state_->mutex);
  // The limit counts from the start of the call: wait(70s) entered after 60s blocks for at most
  // 10s more.
  if (!state_->done.wait_until(lock, state_->started + limit, [&] { return state_->value.has_value(); })) {
    return std::nullopt;
  }
  return std::move(state_->value);
}

template <class T>
std::chrono::steady_clock::duration BoundedCall<T>::took() const {
  // Call this after wait() has returned a value, since ended is set when the call finishes.
  const std::lock_guard lock(state_->mutex);
  return state_->ended - state_->started;
}

}  // namespace vontrel::testing
