#pragma once
// The commands of the bill posting, as the program composes them into its
// dispatcher's table. The commands reach the program's PostingBatchRegistry
// through the program state.
#include <span>

#include "accounting/bill_posting/posting_batch.hpp"
#include "commands/dispatcher.hpp"

namespace vontrel::accounting::bill_posting {

std::span<const commands::CommandBinding> command_bindings();

// set_bill_posting_batch {batchId, active}: opens (active true) or closes
// the posting batch; answers null. An empty batchId: "Posting batch ID is
// required".
void set_bill_posting_batch_entry(commands::CommandCall call);

}  // namespace vontrel::accounting::bill_posting
