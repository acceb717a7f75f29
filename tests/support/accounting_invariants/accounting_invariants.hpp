#pragma once
// The invariants a bookkeeper checks in the accounting database after every
// posting, void or removal, read from its committed state:
// - every ledger transaction group (GL_TRANS by GLTRANSID) balances to the
//   cent, in document and in local amounts;
// - each stock item's balance quantity equals the sum of its movements;
// - each customer's outstanding amount equals its receivables less their
//   knock-offs (invoices raise it, credit notes lower it, and a refund paid
//   against a credit note takes that credit back);
// - no document is knocked off beyond its amount: neither a receivable
//   (invoice, credit note) nor the payment or refund that settles it;
// - every payment, refund and cash book has its ledger lines, and every
//   ledger group a bill posting writes has its document (the receivable
//   for the first, the cash book its lines point at for the second);
// - every line of a cash book's ledger group points at a cash book of
//   that group or at one of its lines;
// - every knock-off's two documents exist;
// - every uncancelled receivable of a sale or a return has ledger lines;
// - each customer's documents (invoices and refunds less credit notes and
//   payments) equal the balance of their ledger groups' debtor lines (on
//   the customer's own account or a debtors' control account);
// - an uncancelled invoice's paid amount equals the knock-offs to it, and
//   an uncancelled payment's or refund's amount less its unapplied amount
//   equals the knock-offs from it, where the layout has those columns (a
//   credit note's paid amount is always written as 0: left out);
// - each sales document has exactly one receivable under its number;
// - no document number is written twice in a document table.
//
//   EXPECT_ACCOUNTING_INVARIANTS(db.settings());
#include <string>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"

namespace vontrel::testing {

// One line per broken invariant; a failed query or connection is one too.
std::vector<std::string> accounting_invariant_violations(const accounting::AccountingDbSettings& settings);
// The same on `connection`, in the transaction it has open (one that reads
// the last committed versions reads past another's uncommitted writes).
std::vector<std::string> accounting_invariant_violations(accounting::Connection& connection);

}  // namespace vontrel::testing

#define EXPECT_ACCOUNTING_INVARIANTS(settings)                                                  \
  do {                                                                                          \
    for (const auto& violation : ::vontrel::testing::accounting_invariant_violations(settings)) \
      ADD_FAILURE() << "accounting invariant broken: " << violation;                            \
  } while (false)
