#pragma once
// The decision step of one bill posting, inside the open posting
// transaction: skip a bill whose number exists (only-if-missing), refresh
// the header of an earlier posting, void it, or remove it and write the bill
// anew, after the sales account, the customer (inserted when missing and
// given), the document number and the payment methods are checked. Nothing
// here commits or rolls back; the caller rolls back on any failure.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/bill_posting/points_vouchers.hpp"
#include "accounting/bill_posting/posting_connection.hpp"
#include "accounting/bill_posting/request.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::bill_posting {

// What the posting needs of the subsystems that build on this library,
// given by whoever composes the posting.
struct BillPostingServices {
  LoyaltyPostingServices loyalty;
  // Locks the customer's AR_CUSTOMER row until the transaction ends.
  std::function<Result<void>(Transaction&, std::string_view customer_code)> member_row_lock;
  // Inserts the customer from the bill's details unless it exists.
  std::function<Result<bool>(Transaction&, std::string_view customer_code, const Json& details)>
      create_missing_customer;
};

// The lock family of customer codes in the program's own lock table: a
// posting that inserts a missing customer looks for it again under its
// code's lock, so that the first bills of one new customer on two counters
// insert it once.
inline constexpr std::string_view customer_code_lock_family = "AR_CUSTOMER";

// The tables the posting keeps in the connection's column cache.
const std::vector<std::string>& posting_column_tables();

// What a posting did to the books, for the read-back of a commit whose
// answer was lost.
struct BillPosted {
  // The kind the bill stands as now: the request's, or the other kind a
  // void found the books holding for the bill and voided where it stands.
  const BillDocumentSet* as = nullptr;
  // The header's columns a refresh in place wrote (a plain post of a bill
  // posted before): the header keeps its key, so only what they hold tells
  // that the refresh took effect. None when the bill was written anew or
  // voided.
  std::vector<std::string> refreshed;
  // The bill's earlier posting was refreshed or voided where it stands:
  // its lines are the books', not the request's.
  bool in_place = false;
};

// True when documents were written, voided or refreshed; false when the
// bill was skipped because its number exists (only-if-missing). Fills the
// connection's column cache when it has none. `posted`, when given, says
// what the posting did.
Result<bool> bill_post_documents(Transaction& transaction, PostingConnection& connection,
                                 const BillPostingRequest& request, const BillDocumentSet& documents,
                                 const std::optional<PreviousPostingIdentity>& previous,
                                 const BillPostingServices& services, BillPosted* posted = nullptr);

}  // namespace vontrel::accounting::bill_posting
