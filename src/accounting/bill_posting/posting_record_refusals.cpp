/*
 * Builds the texts with which a take-back refuses a bill changed after it was posted, and settles
 * how they combine with the closure's own refusal. Facts that differ become phrases, the phrases
 * of one document become one entry, and the entries are joined into one message. If the closure
 * failed, record_refusal_beside sets that failure against the changes kept in the judgement; if it
 * found nothing, record_refusal_after_closure compares the judgement with what the closure takes
 * back.
 */
#include "accounting/bill_posting/posting_record_refusals.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "accounting/bill_posting/posting_money.hpp"
#include "accounting/bill_posting/posting_record.hpp"

namespace vontrel::accounting::bill_posting {
namespace record_rows {
namespace {

std::string money_text(std::int64_t cents) { return fmt::format("{:.2f}", cents_money(cents)); }

}  // namespace

// std::max compares the enumerators by value, so FactWeight has to keep them in rising order of
// weight.
FactWeight heavier(FactWeight first, FactWeight second) { return std::max(first, second); }

// Amounts are held as cents in text, so an amount of 3135 is shown as 31.35. Text that std::stoll
// cannot read throws and is shown as it is; for other facts an empty value reads as none.
std::string fact_shown(const std::string& name, const std::string& value) {
  if (name == "amount" || name == "debit" || name == "credit") {
    try {
      return money_text(std::stoll(value));
    } catch (const std::exception&) {
      return value;
    }
  }
  return value.empty() ? std::string("none") : value;
}

// Walks the posted facts only, so a fact that only the present row has is not reported. One
// missing now counts as empty, and so equals a posted fact that was empty. An amount posted as
// 3135 and now 3500 gives: amount 35.00, posted 31.35.
std::vector<std::pair<std::string, std::string>> facts_changes(const Facts& posted, const Facts& now) {
  std::vector<std::pair<std::string, std::string>> changes;
  for (const auto& [name, value] : posted) {
    const auto found = now.find(name);
    const std::string current = found == now.end() ? std::string() : found->second;
    if (current == value) continue;
    if (name == "lines") {
      changes.emplace_back(name, fmt::format("its lines' accounts or amounts ({}, posted {})", current, value));
    } else {
      changes.emplace_back(name,
                           fmt::format("{} {}, posted {}", name, fact_shown(name, current), fact_shown(name, value)));
    }
  }
  return changes;
}

std::string entry_text(const ChangedDocument& document) {
  return fmt::format("{} ({}): {}", document.name, fmt::join(document.changes, "; "), document.action);
}

std::string refusal_text(std::string_view bill_no, const std::vector<std::string>& entries) {
  return fmt::format("This Doc: {} was changed in Ardeno-Account after it was posted: {}. Nothing was written; do "
                     "each of these, then void/repost again.",
                     bill_no, fmt::join(entries, " | "));
}

// When reconciled is set, changed must not be empty, because beside_text announces a list of
// changes whatever it is given.
std::string refusal_text(std::string_view bill_no, const std::vector<ChangedDocument>& changed, bool reconciled) {
  std::vector<std::string> entries;
  for (const ChangedDocument& document : changed) entries.push_back(entry_text(document));
  return reconciled ? beside_text(reconciled_text(bill_no), entries) : refusal_text(bill_no, entries);
}

std::string reconciled_text(std::string_view bill_no) {
  return fmt::format("This Doc: {} is done Bank Reconciliation. Cannot void/repost.", bill_no);
}

std::string beside_text(std::string_view first, const std::vector<std::string>& entries) {
  return fmt::format("{} Beside it, this bill was changed in Ardeno-Account after it was posted: {}. Nothing was "
                     "written; do each of these too, then void/repost again.",
                     first, fmt::join(entries, " | "));
}

std::string document_name(const DocumentTable& table, const std::string& shown) {
  return table.type.empty() ? fmt::format("the {} {}", table.kind, shown)
                            : fmt::format("the {} {} {}", table.kind, table.type, shown);
}

std::string document_undo_action(const DocumentTable& table) {
  return fmt::format("undo the change or delete the {} in Ardeno-Account", table.kind);
}

// Gathers the changed lines of a ledger group under one document, so the group is named once
// however many lines changed. The first line sets name, group and action; later ones add their
// text and can only raise the weight. The account shown is the posted one, so a line moved to
// another account is still named by the one the posting gave it.
void ledger_line_change_add(std::map<std::int64_t, ChangedDocument>& by_group, std::int64_t group, const Facts& posted,
                            const std::vector<std::string>& texts, FactWeight weight) {
  auto [entry, fresh] = by_group.try_emplace(group);
  if (fresh) {
    entry->second.name = fmt::format("the ledger group {}", group);
    entry->second.group = group;
    entry->second.action = "undo the change to its lines in Ardeno-Account";
  }
  entry->second.weight = heavier(entry->second.weight, weight);
  const auto account = posted.find("account");
  entry->second.changes.push_back(fmt::format(
      "line of account {}: {}", account == posted.end() ? std::string() : account->second, fmt::join(texts, ", ")));
}

}  // namespace record_rows

namespace {

// The record's money documents and knock-offs the closure leaves.
std::vector<const RecordJudgement::Document*> documents_left(const RecordJudgement& judgement,
                                                             const ClosureTaken& closure) {
  // The pointers refer into judgement.money_documents, so the judgement must outlive the result.
  std::vector<const RecordJudgement::Document*> left;
  for (const RecordJudgement::Document& document : judgement.money_documents) {
    // Keys are looked up only in the list for their own table, as equal keys may occur in several;
    // payments and refunds share one list.
    const std::vector<std::int64_t>& taken = document.table == "GL_CB"                        ? closure.cash_books
                                             : document.table == record_rows::knock_off_table ? closure.knock_offs
                                                                                              : closure.payments;
    if (std::find(taken.begin(), taken.end(), document.key) == taken.end()) left.push_back(&document);
  }
  return left;
}

// The record's changes, and those left that no change names: a payment
// renumbered once its receivable was gone leaves its cash book out of the
// closure's reach, and advice naming the payment alone would meet a
// second refusal naming the cash book once it was followed.
std::vector<std::string> after_closure_entries(const RecordJudgement& judgement,
                                               const std::vector<const RecordJudgement::Document*>& left) {
  std::vector<std::string> entries;
  for (const RecordJudgement::Change& change : judgement.after_closure) entries.push_back(change.entry);
  for (const RecordJudgement::Document* document : left) {
    const std::pair<std::string, std::int64_t> key{document->table, document->key};
    // Only a change's own documents count as naming one: a payment that is merely a side of a
    // changed knock-off still gets an entry of its own.
    const bool named = std::any_of(judgement.after_closure.begin(), judgement.after_closure.end(), [&](const auto& c) {
      return std::find(c.documents.begin(), c.documents.end(), key) != c.documents.end();
    });
    if (!named) {
      entries.push_back(
          fmt::format("{} (the bill's documents no longer reach it): delete it in Ardeno-Account", document->name));
    }
  }
  return entries;
}

}  // namespace

// The presence of a header key decides which half is said to stand. That the other half is missing
// is not checked here, so the caller must know it, and own.documents must be set.
std::string half_posting_named(std::string_view bill_no, const EarlierPosting& own) {
  const BillDocumentSet& documents = *own.documents;
  const std::string_view kind = documents.document_type == "CN" ? "sales return" : "cash sale";
  const bool header = !own.header_keys.empty();
  return fmt::format("the {} {} {} without its {}", header ? kind : "receivable",
                     header ? documents.document_type : documents.receivable_document_type, bill_no,
                     header ? std::string_view("receivable") : kind);
}

std::string_view half_posting_advice() {
  return "Re-Post the bill at the counter, which takes back what stands and posts the bill whole, then void it "
         "again.";
}

// Starts with a space because it is appended to a finished refusal.
std::string half_posting_then(std::string_view bill_no, const EarlierPosting& own) {
  return fmt::format(" Then, as the number holds {}: {}", half_posting_named(bill_no, own), half_posting_advice());
}

// The refuses flag is not consulted here: one entry in after_closure is enough to refuse, since
// there is no closure refusal to answer for it.
std::optional<std::string> record_refusal_after_closure(std::string_view bill_no, const RecordJudgement& judgement,
                                                        const ClosureTaken& closure) {
  const auto left = documents_left(judgement, closure);
  // A reconciled receipt line the closure reaches it refuses itself.
  const bool reconciled = std::any_of(
      judgement.reconciled_lines.begin(), judgement.reconciled_lines.end(), [&](std::int64_t key) {
        return std::find(closure.ledger_lines.begin(), closure.ledger_lines.end(), key) == closure.ledger_lines.end();
      });
  // Documents left with no recorded change get a text of their own, as there is no changed fact to
  // name.
  if (judgement.after_closure.empty() && !reconciled) {
    if (left.empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const RecordJudgement::Document* document : left) names.push_back(document->name);
    return fmt::format("This Doc: {0}: {1} of this bill no longer stand with its documents in Ardeno-Account (no "
                       "longer under its numbers or in its ledger groups, or its sale and receivable are gone), and a "
                       "re-post would leave them beside the documents it writes. Nothing was written; give them back "
                       "their numbers or delete them in Ardeno-Account (with the sale and receivable gone, delete "
                       "them), then void/repost again.",
                       bill_no, fmt::join(names, ", "));
  }
  const std::vector<std::string> entries = after_closure_entries(judgement, left);
  if (!reconciled) return record_rows::refusal_text(bill_no, entries);
  const std::string text = record_rows::reconciled_text(bill_no);
  // With only the reconciled line to report, beside_text would announce an empty list.
  return entries.empty() ? text : record_rows::beside_text(text, entries);
}

Error record_refusal_beside(std::string_view bill_no, const RecordJudgement& judgement, const Error& closure,
                            const ClosureRefusal& refusal) {
  // A failed statement is no judgement on the bill's documents, so it goes back unaltered whatever
  // the record holds.
  if (!refusal.refused) return closure;
  const auto named = [](const auto& some, const auto& of) {
    return std::any_of(some.begin(), some.end(),
                       [&](const auto& one) { return std::find(of.begin(), of.end(), one) != of.end(); });
  };
  // Here the closure's text cannot say which document changed, so the record's changes replace it,
  // provided one that refuses is of a document the closure names. Otherwise the closure's text is
  // kept and handled as usual below.
  if (refusal.which_changed_unknown) {
    const bool known = std::any_of(judgement.after_closure.begin(), judgement.after_closure.end(),
                                   [&](const RecordJudgement::Change& change) {
                                     return change.refuses && named(change.documents, refusal.documents);
                                   });
    if (known) {
      const std::vector<std::string> entries = after_closure_entries(judgement, {});
      return Error(judgement.reconciled_lines.empty()
                       ? record_rows::refusal_text(bill_no, entries)
                       : record_rows::beside_text(record_rows::reconciled_text(bill_no), entries));
    }
  }
  std::vector<std::string> entries;
  bool refuses = false;
  for (const RecordJudgement::Change& change : judgement.after_closure) {
    // A shared document, a shared knock-off side or the ledger group answers a change; group 0
    // means none and must not match. If the closure names GL_CB 7 and group 12, changes of those
    // two are dropped, while a knock-off of AR_PM 5 with AR_IV 4 stays unless knocked_off lists
    // one of its sides.
    const bool answered = named(change.documents, refusal.documents) ||
                          named(change.knocked_off, refusal.knocked_off) ||
                          (change.group != 0 && std::find(refusal.groups.begin(), refusal.groups.end(), change.group) !=
                                                    refusal.groups.end());
    if (answered) continue;
    entries.push_back(change.entry);
    refuses = refuses || change.refuses;
  }
  // Entries that do not refuse by themselves are dropped here unless an unanswered one that does
  // is among them.
  if (!refuses) return closure;
  return Error(record_rows::beside_text(closure.message, entries));
}

}  // namespace vontrel::accounting::bill_posting
