#include "accounting/loyalty/keyed_locks.hpp"

namespace vontrel::accounting::loyalty {

KeyedLocks::Hold::~Hold() {
  if (owner_) owner_->release(key_);
}

KeyedLocks::Hold KeyedLocks::hold(const std::string& key) {
  std::unique_lock guard(lock_);
  Entry& entry = entries_[key];
  ++entry.waiting;
  released_.wait(guard, [&] { return !entry.held; });
  --entry.waiting;
  entry.held = true;
  return Hold(*this, key);
}

void KeyedLocks::release(const std::string& key) {
  {
    std::lock_guard guard(lock_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return;
    found->second.held = false;
    if (found->second.waiting == 0) entries_.erase(found);
  }
  released_.notify_all();
}

}  // namespace vontrel::accounting::loyalty
