#pragma once
// The one registered bill posting batch. The front end opens a batch before
// it posts a run of bills and names it in each posting; the bills of the
// batch then share one open accounting connection.
//
// Locks: the registry's lock is held only to compare or swap the slot, never
// during database work. A batch's own lock guards its connection slot; a
// posting takes it without waiting (a second bill of the same batch that
// finds it held posts on a connection of its own). Never take the registry's
// lock while holding a batch's.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "accounting/bill_posting/posting_connection.hpp"

namespace vontrel::accounting::bill_posting {

struct PostingBatch {
  explicit PostingBatch(std::string id) : identifier(std::move(id)) {}
  const std::string identifier;
  std::mutex lock;
  // At most one open connection, opened by the batch's first posting.
  std::optional<PostingConnection> connection;
};

// The program's one slot. A batch that leaves it lives on while a posting
// still holds it, and its connection closes when the last holder lets go.
class PostingBatchRegistry {
 public:
  // Puts a fresh batch with an empty connection slot in place of whatever
  // the slot held; answers the batch taken out, if any.
  std::shared_ptr<PostingBatch> open(std::string identifier);
  // Empties the slot when it holds `identifier` (byte for byte); answers the
  // batch taken out, if any.
  std::shared_ptr<PostingBatch> close(std::string_view identifier);
  // The registered batch when its identifier equals `identifier` byte for
  // byte, else null.
  std::shared_ptr<PostingBatch> find(std::string_view identifier) const;

 private:
  mutable std::mutex lock_;
  std::shared_ptr<PostingBatch> slot_;
};

}  // namespace vontrel::accounting::bill_posting
