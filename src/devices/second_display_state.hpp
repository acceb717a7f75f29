#pragma once
// The second display's state channel: the last event the point of sale
// posted (the cart, the payment screen, the theme) and a revision counter
// that pages wait on, so that a change reaches every open page within one
// round trip without polling. Held in memory for the run only.
//
// One lock guards the state, the revision and the readers that wait; every
// read-modify-write of a request runs under it, so a reply's state and its
// revision belong together. A waiting reader holds neither the lock nor a
// thread: it is a wake-up call, made at the next change.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "shared/json.hpp"

namespace vontrel::devices {

inline constexpr std::chrono::seconds state_wait_limit{20};

class SecondDisplayState {
 public:
  SecondDisplayState();

  // GET, before its wait: with `since` equal to the current revision,
  // `wake` is called once at the next change, and the answer stops the
  // watching (to be called when the wait ends either way). Otherwise the
  // reader need not wait: nothing is watched and the answer is empty.
  std::function<void()> second_display_watch(std::optional<std::uint64_t> since, std::function<void()> wake);
  // GET, after its wait: ends an expired payment screen and answers a copy
  // of the state with its "revision".
  Json second_display_state_read();
  // POST: stores the payload (or merges a theme) and raises the revision;
  // answers {"ok":true}, or {"ok":true,"keptPayment":true} when a fresh
  // payment screen stays.
  Json second_display_state_write(Json payload);

  std::uint64_t revision();
  // Readers that wait for a change.
  std::size_t waiting_readers();

 private:
  std::mutex mutex_;
  Json state_;
  std::uint64_t revision_ = 0;
  std::uint64_t next_watch_ = 0;
  std::map<std::uint64_t, std::function<void()>> watchers_;

  // Caller holds the lock. Wakes every waiting reader and forgets them.
  void raise_revision();
};

}  // namespace vontrel::devices
