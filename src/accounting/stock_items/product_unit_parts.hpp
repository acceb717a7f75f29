#pragma once
// The product list's unit rows, handed from their reader to the record
// writer's thread a part at a time, so that the fetch and the writing share
// the time.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "accounting/access/keyed_rows.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::stock_items {

// The unit rows a part at a time, as their reader hands them over; a part
// stays where it is once handed over (a deque never moves its elements).
class UnitParts {
 public:
  void add(KeyedRows&& part) {
    {
      const std::lock_guard lock(mutex_);
      parts_.push_back(std::move(part));
    }
    changed_.notify_one();
  }
  void finish(Result<void> outcome_of_read) {
    {
      const std::lock_guard lock(mutex_);
      outcome = std::move(outcome_of_read);
      done_ = true;
    }
    changed_.notify_one();
  }
  // Part `index` once it is there; none once the reading ended without it.
  // The reader never touches a part again once it is handed over.
  KeyedRows* wait_for(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return parts_.size() > index || done_; });
    return parts_.size() > index ? &parts_[index] : nullptr;
  }
  // Read only once the reader is joined.
  Result<void> outcome;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<KeyedRows> parts_;
  bool done_ = false;
};

}  // namespace vontrel::accounting::stock_items
