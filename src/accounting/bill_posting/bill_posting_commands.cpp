#include "accounting/bill_posting/bill_posting_commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/arg_types.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

using commands::CommandBinding;
constexpr auto async = commands::EntryKind::async;

const CommandBinding bindings[] = {
    {"set_bill_posting_batch", async, set_bill_posting_batch_entry},
};

}  // namespace

std::span<const CommandBinding> command_bindings() { return bindings; }

void set_bill_posting_batch_entry(commands::CommandCall call) {
  auto batch_id = call.required("batchId", commands::text_arg);
  if (!batch_id) return call.reject(batch_id.error().message);
  auto active = call.required("active", commands::bool_arg);
  if (!active) return call.reject(active.error().message);
  if (batch_id->empty()) return call.reject("Posting batch ID is required");

  auto& registry = call.state<PostingBatchRegistry>();
  std::shared_ptr<PostingBatch> released = *active ? registry.open(std::move(*batch_id)) : registry.close(*batch_id);
  // Dropping the last reference closes the batch's connection, which may
  // block: that happens on the blocking pool, and the answer does not wait.
  if (released) {
    call.services().runtime->spawn_blocking([batch = std::move(released)]() mutable { batch.reset(); },
                                            [](std::optional<std::string>) {},
                                            shared::JobWaits::outside(shared::PeerFamily::accounting));
  }
  call.resolve(Json());
}

}  // namespace vontrel::accounting::bill_posting
