#pragma once
// The second display's state channel: the last event the point of sale
// posted (the cart, the payment screen, the theme) and a revision counter
// that pages wait on, so that a change reaches every open page within one
// round trip without polling. Held in memory for the run only.
//
// One lock guards the state and the revision; every read-modify-write of a
// request runs under it, so a reply's state and its revision belong
// together. Waiting readers release it while they wait.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "shared/json.hpp"

namespace vontrel::devices {

inline constexpr std::chrono::seconds state_wait_limit{20};

class SecondDisplayState {
 public:
  SecondDisplayState();

  // GET: with `since` equal to the current revision, waits for a change or
  // `wait`; then ends an expired payment screen and answers a copy of the
  // state with its "revision".
  Json second_display_state_read(std::optional<std::uint64_t> since,
                                 std::chrono::milliseconds wait = state_wait_limit);
  // POST: stores the payload (or merges a theme) and raises the revision;
  // answers {"ok":true}, or {"ok":true,"keptPayment":true} when a fresh
  // payment screen stays.
  Json second_display_state_write(Json payload);

  std::uint64_t revision();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Json state_;
  std::uint64_t revision_ = 0;

  // Caller holds the lock.
  void raise_revision();
};

}  // namespace vontrel::devices
