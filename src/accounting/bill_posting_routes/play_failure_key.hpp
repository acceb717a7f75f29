// What makes two failures of the accountant play the same one, for the
// shortener: a shortened sequence counts only where it fails as the run
// did, never where it fails some other way that merely begins alike.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "accounting/bill_posting_routes/refusal_claims.hpp"

namespace vontrel::accounting::bill_posting_routes::accountant_play {

// The play's failures that carry the program's refusal after them.
inline constexpr std::string_view untouched_refusal = "a bill the accountant did not touch was refused: ";
inline constexpr std::string_view claim_unfounded_text = "a refusal claims what the play's log does not hold: ";
inline constexpr std::string_view advice_refused =
    "the refusal's advice was followed and the operation was refused again: ";

namespace failure_key_detail {

// A refusal as the claim check reads it: every document it names with
// its number, customer, amount, group, listed changes and asked action,
// and what it asks for. A text that names nothing (a link's or a
// writer's, a new number, or one the check cannot read) has no numbers
// the check classifies, and counts by its whole text.
inline std::string refusal_key(std::string_view message) {
  const test::RefusalClaim claim = test::refusal_claim_read(message);
  if (claim.documents.empty()) return fmt::format("text {}", message);
  std::string key = fmt::format("bill {} advice {} link {} writer {} reconciled {}", claim.bill,
                                static_cast<int>(claim.advice), claim.link_in_the_way, claim.writer_in_the_way,
                                claim.reconciled);
  for (const test::NamedDocument& document : claim.documents) {
    key += fmt::format("|{} {} customer {} amount {} group {} posted {} action {} to {}", document.table,
                       document.number, document.customer, document.amount, document.group, document.posted_number,
                       static_cast<int>(document.action), document.moved_to);
    for (const auto& [fact, now] : document.changes) key += fmt::format(" {}={}", fact, now);
  }
  return key;
}

}  // namespace failure_key_detail

// The failure's key: the operation it failed on (the step as the play
// drew it, with its bill), the kind of failure, and for a refusal the
// claim as the check reads it (for a claim the log does not hold, also
// what the log lacks). Any other failure (a broken invariant, rows
// written outside the bill's documents) counts by its whole text.
inline std::string failure_key(std::string_view operation, std::string_view failure) {
  using failure_key_detail::refusal_key;
  for (std::string_view kind : {untouched_refusal, advice_refused}) {
    if (failure.starts_with(kind))
      return fmt::format("{}\n{}\n{}", operation, kind, refusal_key(failure.substr(kind.size())));
  }
  if (failure.starts_with(claim_unfounded_text)) {
    const std::string_view rest = failure.substr(claim_unfounded_text.size());
    const std::size_t message = rest.find(":\n  ");
    if (message != std::string_view::npos) {
      return fmt::format("{}\n{}{}\n{}", operation, claim_unfounded_text, rest.substr(0, message),
                         refusal_key(rest.substr(message + 4)));
    }
  }
  return fmt::format("{}\n{}", operation, failure);
}

}  // namespace vontrel::accounting::bill_posting_routes::accountant_play
