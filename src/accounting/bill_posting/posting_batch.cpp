#include "accounting/bill_posting/posting_batch.hpp"

#include <utility>

namespace vontrel::accounting::bill_posting {

std::shared_ptr<PostingBatch> PostingBatchRegistry::open(std::string identifier) {
  auto fresh = std::make_shared<PostingBatch>(std::move(identifier));
  std::lock_guard guard(lock_);
  slot_.swap(fresh);
  return fresh;
}

std::shared_ptr<PostingBatch> PostingBatchRegistry::close(std::string_view identifier) {
  std::lock_guard guard(lock_);
  if (!slot_ || slot_->identifier != identifier) return nullptr;
  return std::exchange(slot_, nullptr);
}

std::shared_ptr<PostingBatch> PostingBatchRegistry::find(std::string_view identifier) const {
  std::lock_guard guard(lock_);
  if (!slot_ || slot_->identifier != identifier) return nullptr;
  return slot_;
}

}  // namespace vontrel::accounting::bill_posting
