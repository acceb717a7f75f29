#pragma once
// The texts the take-back refuses with (posting_record.hpp): each document
// the accountant changed, what changed and what clears it.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting/bill_posting/posting_record_rows.hpp"

namespace vontrel::accounting::bill_posting::record_rows {

// How much a change weighs: named only beside a change that refuses;
// refusing once the closure has judged (beside the closure's own refusal,
// which stands for the documents it names, or alone); refusing at once.
enum class FactWeight { beside, after_closure, refuses };

// One document the accountant changed, with what changed and what clears it.
struct ChangedDocument {
  std::string name;
  std::vector<std::string> changes;
  std::string action;
  FactWeight weight = FactWeight::beside;
  // What the change is of, for the closure's refusal to answer for.
  std::vector<std::pair<std::string, std::int64_t>> documents;
  std::vector<std::pair<std::string, std::int64_t>> knocked_off;
  std::int64_t group = 0;
};

// The heaviest of two weights.
FactWeight heavier(FactWeight first, FactWeight second);

std::string fact_shown(const std::string& name, const std::string& value);

// Each fact that differs, by its name, as the refusal says it.
std::vector<std::pair<std::string, std::string>> facts_changes(const Facts& posted, const Facts& now);

std::string entry_text(const ChangedDocument& document);

std::string refusal_text(std::string_view bill_no, const std::vector<std::string>& entries);
// `reconciled`: one of the bill's receipt lines is bank reconciled, which
// the next void or re-post would meet once the changes are undone: the
// refusal says it first, the changes beside it.
std::string refusal_text(std::string_view bill_no, const std::vector<ChangedDocument>& changed, bool reconciled);

// The refusal of a bill one of whose receipt lines is bank reconciled.
std::string reconciled_text(std::string_view bill_no);

// A refusal `first`, with the changes `entries` beside it.
std::string beside_text(std::string_view first, const std::vector<std::string>& entries);

// A document as the refusal names it, by the number `shown`.
std::string document_name(const DocumentTable& table, const std::string& shown);

std::string document_undo_action(const DocumentTable& table);

// The change of one ledger line, added to its group's entry in `by_group`,
// weighing `weight`.
void ledger_line_change_add(std::map<std::int64_t, ChangedDocument>& by_group, std::int64_t group, const Facts& posted,
                            const std::vector<std::string>& texts, FactWeight weight);

}  // namespace vontrel::accounting::bill_posting::record_rows
