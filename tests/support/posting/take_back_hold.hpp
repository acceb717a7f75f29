#pragma once
// The posting of one bill held at one point of it (take_back_hooks.hpp),
// the first time it gets there, until the test releases it (or the hold
// ends): what the test does meanwhile lands at exactly that point of the
// posting.
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "accounting/bill_posting/take_back_hooks.hpp"

namespace vontrel::accounting::bill_posting::test {

class TakeBackHold {
 public:
  TakeBackHold(TakeBackPoint point, std::string bill) {
    take_back_hook_set([this, point, bill = std::move(bill)](TakeBackPoint at, std::string_view number) {
      if (at != point || number != bill) return;
      {
        const std::scoped_lock lock(mutex_);
        if (held_) return;
        held_ = true;
      }
      reached_.set_value();
      release_future_.wait();
    });
  }
  ~TakeBackHold() {
    release();
    take_back_hook_set({});
  }
  TakeBackHold(const TakeBackHold&) = delete;
  TakeBackHold& operator=(const TakeBackHold&) = delete;
  // Bounded only so that a posting that never gets there fails the test
  // instead of hanging it.
  bool reached() { return reached_future_.wait_for(bound) == std::future_status::ready; }
  // Whether the posting got there before `posting` (its answer) ended: a
  // posting with nothing to take back never does. Bounded only so that a
  // posting that does neither fails the test instead of hanging it.
  template <typename Answer>
  bool reached_before(std::future<Answer>& posting) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      if (reached_future_.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) return true;
      if (posting.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        return reached_future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    return false;
  }
  void release() {
    const std::scoped_lock lock(mutex_);
    if (released_) return;
    released_ = true;
    release_.set_value();
  }

 private:
  static constexpr auto bound = std::chrono::seconds(120);
  std::mutex mutex_;
  bool held_ = false;
  bool released_ = false;
  std::promise<void> reached_;
  std::future<void> reached_future_ = reached_.get_future();
  std::promise<void> release_;
  std::shared_future<void> release_future_ = release_.get_future().share();
};

}  // namespace vontrel::accounting::bill_posting::test
