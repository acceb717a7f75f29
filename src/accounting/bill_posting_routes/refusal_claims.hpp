// What a refusal of a void or re-post claims, read from its text: the
// documents it names (by kind and the number they now carry, with the
// customer and amount where it gives them), what it lists as changed on
// each, and what it asks for: the accountant to act on those documents, a
// new document number, the operation sent again, or nothing. The accountant
// play checks each claim against its own log before it follows the advice.
#pragma once

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vontrel::accounting::bill_posting_routes::test {

// A document a refusal names. `table` is the accounting table its kind
// stands for; `number` its number (a knock-off's or a stock movement's
// key, a ledger group's id); a ledger line is found by `number` (its
// REF1) in `group`.
struct NamedDocument {
  std::string table = {};
  std::string number = {};
  std::string customer = {};
  std::string amount = {};
  std::string group = {};
  // Each change the text lists: the fact's name ("amount", "number",
  // "line", ...) and what the text says it is now.
  std::vector<std::pair<std::string, std::string>> changes = {};
  // The number the text asks it be given back, if it does.
  std::string posted_number = {};
  // What the text asks the accountant to do with it.
  enum class Action { none, undo, renumber_or_delete, unapply, move_out, regroup };
  Action action = Action::none;
  // The ledger group the text asks it be moved to (Action::regroup).
  std::string moved_to = {};
  bool operator==(const NamedDocument&) const = default;
};

enum class RefusalAdvice {
  accountant_acts,  // renumber, delete, undo, unapply or move what it names
  new_number,       // post the bill under a new document number
  send_again,       // the same operation sent again
  counter_acts,     // the counter sends the bill again as a re-post or a void
  none,             // the text asks for nothing
  unread,           // a text this reader does not know
};

struct RefusalClaim {
  std::string bill;
  std::vector<NamedDocument> documents;
  RefusalAdvice advice = RefusalAdvice::unread;
  // The link (the attachment or its statements) was in the way.
  bool link_in_the_way = false;
  // Another writer held the documents.
  bool writer_in_the_way = false;
  // The bill's receipt is bank reconciled.
  bool reconciled = false;
  // The counter is asked to re-post the bill, then to void it again: a
  // void of a number that holds half of the bill's posting.
  bool repost_then_void = false;
};

namespace claims_detail {

inline bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A document number, key or group as the texts give them: up to a space,
// comma, colon or parenthesis, a full stop that ends a sentence left out.
inline std::string token_at(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && !std::string_view(" ,:()|;").contains(text[end])) ++end;
  std::string token(text.substr(at, end - at));
  while (!token.empty() && token.back() == '.') token.pop_back();
  return token;
}

// A number, not a word of the sentence ("delete the payment there"): the
// books' numbers carry digits or capitals.
inline bool numbered(const std::string& token) {
  return std::any_of(token.begin(), token.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c));
  });
}

// The table a document type stands for, as the texts and the books give
// types: a receivable's, a sale's or return's, a payment's or refund's,
// and a cash book's (its receipt or payment voucher).
inline std::string table_of_type(std::string_view type, std::string_view kind = {}) {
  if (kind == "cash sale") return "SL_CS";
  if (kind == "sales return") return "SL_CN";
  if (kind == "payment") return "AR_PM";
  if (kind == "refund") return "AR_CF";
  if (kind == "cash book") return "GL_CB";
  if (type == "IV") return "AR_IV";
  if (type == "CN") return "AR_CN";
  if (type == "PM") return "AR_PM";
  if (type == "CF") return "AR_CF";
  if (type == "CS") return "SL_CS";
  if (type == "OR" || type == "PV") return "GL_CB";
  return "";
}

inline bool document_type(std::string_view token) {
  static constexpr std::string_view types[] = {"IV", "CN", "PM", "CF", "CS", "OR", "PV"};
  return std::find(std::begin(types), std::end(types), token) != std::end(types);
}

// "of customer C, amount A" right after a document, if it follows.
inline void customer_amount_read(std::string_view text, std::size_t at, NamedDocument& document) {
  constexpr std::string_view customer = " of customer ";
  if (text.substr(at, customer.size()) != customer) return;
  at += customer.size();
  document.customer = token_at(text, at);
  at += document.customer.size();
  constexpr std::string_view amount = ", amount ";
  if (text.substr(at, amount.size()) == amount) document.amount = token_at(text, at + amount.size());
}

// "TYPE NUMBER" at `at` (a type the books give, then a number), with its
// customer and amount where they follow.
inline std::optional<NamedDocument> typed_document_at(std::string_view text, std::size_t at) {
  const std::string type = token_at(text, at);
  if (!document_type(type) || at + type.size() >= text.size()) return std::nullopt;
  const std::string number = token_at(text, at + type.size() + 1);
  if (number.empty()) return std::nullopt;
  NamedDocument document{table_of_type(type), number};
  customer_amount_read(text, at + type.size() + 1 + number.size(), document);
  return document;
}

// "the KIND [TYPE] NUMBER" at `at`, as the texts name a document of the
// bill's or the accountant's: none where what follows the kind is no
// number ("delete the payment there").
inline std::optional<NamedDocument> kind_document_at(std::string_view text, std::size_t at, std::size_t* end) {
  static constexpr std::string_view kinds[] = {"cash sale", "sales return", "receivable",   "payment",       "refund",
                                               "cash book", "knock-off",    "ledger group", "stock movement"};
  for (const std::string_view kind : kinds) {
    if (text.substr(at, kind.size()) != kind || text.substr(at + kind.size(), 1) != " ") continue;
    std::size_t next = at + kind.size() + 1;
    std::string type = token_at(text, next);
    if (document_type(type) && kind != "ledger group" && kind != "knock-off") {
      next += type.size() + 1;
    } else {
      type.clear();
    }
    const std::string number = token_at(text, next);
    if (!numbered(number)) return std::nullopt;
    NamedDocument document;
    document.table = kind == "knock-off"        ? "AR_KNOCKOFF"
                     : kind == "ledger group"   ? "GL_TRANS"
                     : kind == "stock movement" ? "ST_TR"
                                                : table_of_type(type, kind);
    document.number = number;
    if (kind == "ledger group") document.group = number;
    customer_amount_read(text, next + number.size(), document);
    *end = next + number.size();
    return document;
  }
  return std::nullopt;
}

// The changes an entry lists between its parentheses ("amount 35.00,
// posted 31.35; number OR-1, posted CS-1"): each fact's name and its value
// now. A ledger group's are its lines ("line of account A: ...").
inline std::vector<std::pair<std::string, std::string>> changes_read(std::string_view listed) {
  std::vector<std::pair<std::string, std::string>> changes;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= listed.size(); ++at) {
    if (at < listed.size() && listed[at] == '(') ++depth;
    if (at < listed.size() && listed[at] == ')') --depth;
    if (at < listed.size() && !(depth == 0 && listed.substr(at, 2) == "; ")) continue;
    const std::string_view change = listed.substr(start, at - start);
    start = at + 2;
    if (change.starts_with("line of account ")) {
      changes.emplace_back("line", std::string(change.substr(16)));
    } else if (change.starts_with("ledger group ")) {
      changes.emplace_back("group", std::string(change.substr(13, change.find(", posted") - 13)));
    } else if (change.starts_with("its lines'")) {
      changes.emplace_back("lines", std::string(change));
    } else if (const std::size_t space = change.find(' '); space != std::string_view::npos) {
      const std::string_view value = change.substr(space + 1);
      changes.emplace_back(std::string(change.substr(0, space)), std::string(value.substr(0, value.find(", posted"))));
    }
  }
  return changes;
}

// What follows a named document: a knock-off's sides ("of PM 30 with IV
// 96", which name that knock-off, not two more documents), the changes an
// entry lists in parentheses, or those a single document's text gives
// ("of this bill was changed in Ardeno-Account: amount 35.00, posted
// 31.35."); and the number the entry asks to give back. Where the reading
// ended.
inline std::size_t document_tail_read(std::string_view text, std::size_t at, NamedDocument& document) {
  if (document.table == "AR_KNOCKOFF" && text.substr(at, 4) == " of ") {
    const std::size_t with = text.find(" with ", at);
    if (with != std::string_view::npos) at = with + 6 + token_at(text, with + 6).size() + 1;
    at += token_at(text, at).size();
  }
  if (text.substr(at, 2) == " (") {
    int depth = 0;
    std::size_t close = at + 1;
    for (; close < text.size(); ++close) {
      depth += text[close] == '(' ? 1 : text[close] == ')' ? -1 : 0;
      if (depth == 0) break;
    }
    document.changes = changes_read(text.substr(at + 2, close - at - 2));
    at = close + 1;
  } else if (constexpr std::string_view changed = " of this bill was changed in Ardeno-Account: ";
             text.substr(at, changed.size()) == changed) {
    const std::size_t stop = text.find(". ", at + changed.size());
    document.changes = changes_read(text.substr(at + changed.size(), stop - at - changed.size()));
    at = stop;
  } else if (constexpr std::string_view disagree =
                 " of this bill and its cash book no longer agree in Ardeno-Account: ";
             text.substr(at, disagree.size()) == disagree) {
    document.changes = {{"amount", token_at(text, at + disagree.size() + 8)}};
  }
  constexpr std::string_view back = "): change its number back to ";
  if (at > 0 && text.substr(at - 1, back.size()) == back) document.posted_number = token_at(text, at - 1 + back.size());
  return at;
}

// A line the accountant put into one of the bill's ledger groups: "has
// ledger group G, which holds a line of JE N".
inline std::optional<NamedDocument> group_line_at(std::string_view text, std::size_t at) {
  constexpr std::string_view has = "has ledger group ";
  constexpr std::string_view holds = ", which holds a line of ";
  if (text.substr(at, has.size()) != has) return std::nullopt;
  const std::string group = token_at(text, at + has.size());
  const std::size_t line = at + has.size() + group.size();
  if (text.substr(line, holds.size()) != holds) return std::nullopt;
  const std::size_t type = line + holds.size();
  NamedDocument document{"GL_TRANS", token_at(text, type + token_at(text, type).size() + 1)};
  document.group = group;
  return document;
}

// The first thing the text asks of the accountant from `at` on: what a
// document named just before it is to have done.
inline NamedDocument::Action action_after(std::string_view text, std::size_t at) {
  using Action = NamedDocument::Action;
  static constexpr std::pair<std::string_view, Action> asks[] = {
      {"change its number back to", Action::undo},
      {"Renumber or delete", Action::renumber_or_delete},
      {"renumber or delete", Action::renumber_or_delete},
      {"Undo the change", Action::undo},
      {"undo the change", Action::undo},
      {"Unapply it", Action::unapply},
      {"move the line", Action::move_out},
      {"give them back their numbers or delete them", Action::undo},
      {"give it back to the bill's document", Action::undo},
      {"delete that line, or restore", Action::undo},
      {"move it to ledger group", Action::regroup},
      {"move them to ledger group", Action::regroup},
  };
  std::size_t first = std::string_view::npos;
  Action action = Action::none;
  for (const auto& [ask, what] : asks) {
    const std::size_t found = text.find(ask, at);
    if (found < first) {
      first = found;
      action = what;
    }
  }
  return action;
}

// The ledger group the text asks a document named before `at` be moved
// to: "move it (or them) to ledger group G".
inline std::string regroup_target_after(std::string_view text, std::size_t at) {
  std::size_t first = std::string_view::npos;
  std::string target;
  for (const std::string_view ask : {"move it to ledger group ", "move them to ledger group "}) {
    const std::size_t found = text.find(ask, at);
    if (found >= first) continue;
    first = found;
    target = token_at(text, found + ask.size());
  }
  return target;
}

// Every document the text names, each once, in the order named, with what
// the text asks done to it.
inline std::vector<NamedDocument> documents_named(std::string_view text) {
  std::vector<NamedDocument> named;
  std::size_t end = 0;
  const auto add = [&](NamedDocument document) {
    document.action = action_after(text, end);
    if (document.action == NamedDocument::Action::regroup) document.moved_to = regroup_target_after(text, end);
    const auto same = std::find_if(named.begin(), named.end(), [&](const NamedDocument& one) {
      return one.table == document.table && one.number == document.number && one.group == document.group;
    });
    if (same == named.end()) {
      named.push_back(std::move(document));
    } else if (!document.changes.empty() || !document.posted_number.empty()) {
      same->changes.insert(same->changes.end(), document.changes.begin(), document.changes.end());
      if (!document.posted_number.empty()) same->posted_number = document.posted_number;
    }
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (at > 0 && text[at - 1] != ' ') continue;
    end = at;
    if (auto line = group_line_at(text, at)) {
      add(std::move(*line));
    } else if (text.substr(at, 4) == "the ") {
      if (auto document = kind_document_at(text, at + 4, &end)) {
        at = end = document_tail_read(text, end, *document);
        add(std::move(*document));
      }
    } else if (text.substr(at, 5) == "with " || text.substr(at, 7) == "delete " || text.substr(at, 3) == "to ") {
      if (auto document = typed_document_at(text, text.find(' ', at) + 1)) {
        end = text.find(' ', at) + 1;
        add(std::move(*document));
      }
    }
  }
  return named;
}

// Whether the text says any of `words`.
inline bool says_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return has(text, word); });
}

// The link between the program and the books failed under the operation
// (its attachment or statements ended): in the database client's words.
inline bool link_failure(std::string_view text) {
  return says_any(
      text, {"connection shutdown", "operation was cancelled", "connection lost",
             "Error writing data to the connection", "Error reading data from the connection", "connection rejected"});
}

// What the accountant is asked to do, in the texts' words.
inline bool accountant_asked(std::string_view text) {
  return says_any(
      text, {"Renumber or delete", "change its number back to", "Undo the change", "undo the change", "Unapply it",
             "move the line", "give them back their numbers or delete them", "delete that line", "renumber or delete",
             "move that line to ledger group", "give it back to the bill's document", "move it to ledger group",
             "move them to ledger group"});
}

}  // namespace claims_detail

inline RefusalClaim refusal_claim_read(std::string_view text) {
  using namespace claims_detail;
  RefusalClaim claim;
  if (const std::size_t at = text.find("This Doc: "); at != std::string_view::npos)
    claim.bill = token_at(text, at + 10);
  claim.documents = documents_named(text);
  claim.repost_then_void = has(text, "Re-Post the bill at the counter") && has(text, "then void it again");
  if (has(text, "new document number")) {
    claim.advice = RefusalAdvice::new_number;
  } else if (has(text, "another writer holds this bill's documents") && has(text, "Post it again")) {
    claim.writer_in_the_way = true;
    claim.advice = RefusalAdvice::send_again;
  } else if (has(text, "sql error") && link_failure(text)) {
    claim.link_in_the_way = true;
    claim.advice = RefusalAdvice::send_again;
  } else if (says_any(text, {"Send the bill as Re-Post", "Re-Post the bill at the counter"}) &&
             !accountant_asked(text)) {
    claim.advice = RefusalAdvice::counter_acts;
  } else if (has(text, "is done Bank Reconciliation. Cannot void/repost.")) {
    claim.reconciled = true;
    claim.advice = RefusalAdvice::none;
  } else if (accountant_asked(text) && (has(text, "in Ardeno-Account") || has(text, "Unapply it before")) &&
             !claim.documents.empty()) {
    claim.advice = RefusalAdvice::accountant_acts;
  }
  return claim;
}

}  // namespace vontrel::accounting::bill_posting_routes::test
