// A refusal's claim checked against what the accountant play knows for
// certain: its own log of the accountant's changes, row by row, and the
// rows the bill's postings wrote. A document the text names is one the
// accountant wrote or changed (a row of the log stands for it), or one of
// the bill's own that the text may name without the accountant touching
// it: a payment whose sale and receivable the accountant took away.
// Each change the text lists is one the log holds on that document.
#pragma once

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accounting/bill_posting_routes/refusal_claims.hpp"

namespace vontrel::accounting::bill_posting_routes::test {

using LoggedColumns = std::vector<std::pair<std::string, std::string>>;

// One row of one of the accountant's changes, as the play logged it.
struct LoggedRow {
  int change;  // which of the accountant's changes, in order
  std::string table;
  LoggedColumns before;  // empty: the row was added
  LoggedColumns after;   // empty: the row was deleted
  // A row of the bill's own documents, as its postings wrote it.
  bool bills = false;
};

// What a claim is checked against.
struct ClaimBooks {
  std::string bill;
  // The accountant's changes to the bill that the play has not undone.
  std::vector<const LoggedRow*> log;
  // The bill's own rows as its postings wrote them ("TABLE|key").
  std::map<std::string, LoggedColumns> live;
  // A row's key as the play keys it, from its table and columns.
  std::function<std::string(const std::string&, const LoggedColumns&)> key_of;
  bool attachment_ended = false;  // the accountant ended the posting's attachment or statements
  bool saved_beside = false;      // the accountant saved a change during the posting
  bool stale_body = false;        // the counter sent the body from before the bill's kind changed
};

namespace check_detail {

inline std::optional<std::string> value_of(const LoggedColumns& row, const std::string& name) {
  for (const auto& [column, value] : row) {
    if (column == name) return value;
  }
  return std::nullopt;
}

inline bool same_amount(const std::string& stored, const std::string& shown) {
  return std::llround(std::fabs(std::strtod(stored.c_str(), nullptr)) * 100) ==
         std::llround(std::fabs(std::strtod(shown.c_str(), nullptr)) * 100);
}

// Whether a row of `table` is the document as the text names it.
inline bool row_is(const NamedDocument& document, const std::string& table, const LoggedColumns& row) {
  if (row.empty()) return false;
  const auto is = [&](const char* column, const std::string& wanted) { return value_of(row, column) == wanted; };
  if (document.table == "GL_TRANS" && document.number == document.group) return is("GLTRANSID", document.group);
  if (table != document.table) return false;
  if (document.table == "GL_TRANS") return is("REF1", document.number) && is("GLTRANSID", document.group);
  if (document.table == "AR_KNOCKOFF" || document.table == "ST_TR") return is("DOCKEY", document.number);
  if (!is("DOCNO", document.number)) return false;
  if (!document.customer.empty() && !is("CODE", document.customer)) return false;
  const auto amount = value_of(row, "DOCAMT");
  return document.amount.empty() || (amount && same_amount(*amount, document.amount));
}

// The columns a listed change stands for.
inline const std::set<std::string>* columns_of(const std::string& fact) {
  static const std::map<std::string, std::set<std::string>> columns = {
      {"number", {"DOCNO", "REF1"}},
      {"customer", {"CODE"}},
      {"cancelled", {"CANCELLED"}},
      {"status", {"STATUS"}},
      {"amount", {"DOCAMT", "KOAMT", "LOCALKOAMT", "DR", "CR", "LOCALDR", "LOCALCR"}},
      {"date", {"DOCDATE", "POSTDATE"}},
      {"account", {"CODE"}},
      {"document", {"DOCNO", "DOCTYPE", "DOCKEY"}},
      {"from", {"FROMDOCTYPE", "FROMDOCKEY"}},
      {"to", {"TODOCTYPE", "TODOCKEY"}},
      {"group", {"GLTRANSID"}},
      // A ledger group's lines: any of their amounts, accounts or dates.
      {"line", {"DR", "CR", "LOCALDR", "LOCALCR", "CODE", "DOCDATE", "POSTDATE", "REF1", "GLTRANSID"}},
      {"lines", {"DR", "CR", "LOCALDR", "LOCALCR", "CODE", "ACCOUNT", "AMOUNT", "QTY", "GLTRANSID"}},
  };
  const auto found = columns.find(fact);
  return found == columns.end() ? nullptr : &found->second;
}

inline bool changed_in(const LoggedRow& row, const std::set<std::string>& columns) {
  if (row.before.empty() || row.after.empty()) return false;
  for (std::size_t column = 0; column < row.before.size() && column < row.after.size(); ++column) {
    if (columns.contains(row.before[column].first) && row.before[column] != row.after[column]) return true;
  }
  return false;
}

}  // namespace check_detail

// The keys ("TABLE|key") of the logged rows that are the document as the
// text names it now: a row whose last logged state is it (or, for a
// ledger group, one that was in it or is in it).
inline std::set<std::string> logged_keys(const NamedDocument& document, const ClaimBooks& books) {
  std::map<std::string, const LoggedRow*> last;
  for (const LoggedRow* row : books.log) {
    const LoggedColumns& state = row->after.empty() ? row->before : row->after;
    last[row->table + "|" + books.key_of(row->table, state)] = row;
  }
  const bool group = document.table == "GL_TRANS" && document.number == document.group;
  std::set<std::string> keys;
  for (const auto& [key, row] : last) {
    const bool now = check_detail::row_is(document, row->table, row->after);
    const bool was = group && check_detail::row_is(document, row->table, row->before);
    if (now || was) keys.insert(key);
  }
  return keys;
}

// The accountant's changes that touched those rows: what undoing the
// named fact undoes.
inline std::set<int> changes_of(const std::set<std::string>& keys, const ClaimBooks& books) {
  std::set<int> changes;
  for (const LoggedRow* row : books.log) {
    for (const LoggedColumns* state : {&row->before, &row->after}) {
      if (!state->empty() && keys.contains(row->table + "|" + books.key_of(row->table, *state)))
        changes.insert(row->change);
    }
  }
  return changes;
}

// Whether the accountant took the bill's sale or receivable from under its
// number (deleted it, or gave it another number or customer).
inline bool bill_documents_taken(const ClaimBooks& books) {
  static const std::set<std::string> headers = {"SL_CS", "SL_CN", "AR_IV", "AR_CN"};
  static const std::set<std::string> numbered = {"DOCNO", "CODE"};
  for (const LoggedRow* row : books.log) {
    if (!row->bills || !headers.contains(row->table)) continue;
    if (row->after.empty() || check_detail::changed_in(*row, numbered)) return true;
  }
  return false;
}

// A document of the bill's own the accountant did not touch, which the
// text may still name: where the accountant took the sale and receivable
// away, a payment, cash book or knock-off left without them. (One an
// earlier posting left that the bill's postings no longer hold is no
// document a take-back leaves, and is named wrongly too.)
inline bool untouched_named_rightly(const NamedDocument& document, const ClaimBooks& books, std::string_view text) {
  bool live = false;
  for (const auto& [key, columns] : books.live) {
    if (check_detail::row_is(document, key.substr(0, key.find('|')), columns)) live = true;
  }
  if (!live) return false;
  return text.find("no longer stand with its documents") != std::string_view::npos && bill_documents_taken(books) &&
         (document.table == "AR_PM" || document.table == "AR_CF" || document.table == "GL_CB" ||
          document.table == "AR_KNOCKOFF");
}

// A void refused for half of the bill's posting standing, the counter's
// re-post asked first: the accountant took the bill's sale or receivable
// away.
inline bool half_posting_named_rightly(const RefusalClaim& claim, const ClaimBooks& books) {
  return claim.repost_then_void && bill_documents_taken(books);
}

// What in the claim the play's log does not bear out, if anything.
inline std::optional<std::string> claim_unfounded(const RefusalClaim& claim, const ClaimBooks& books,
                                                  std::string_view text) {
  if (claim.advice == RefusalAdvice::unread) return "a refusal the play cannot read";
  if (!claim.bill.empty() && claim.bill != books.bill) return "a refusal that names another bill, " + claim.bill;
  if (claim.link_in_the_way && !books.attachment_ended) return "a link failure while nothing ended the link";
  if (claim.writer_in_the_way && !books.saved_beside) return "another writer named while the accountant saved nothing";
  if (claim.reconciled) {
    static const std::set<std::string> reconciled = {"RECONDATE"};
    const bool logged = std::any_of(books.log.begin(), books.log.end(), [](const LoggedRow* row) {
      return row->table == "GL_TRANS" && check_detail::changed_in(*row, reconciled);
    });
    if (!logged) return "a bank reconciliation the accountant never did";
  }
  if (claim.advice == RefusalAdvice::counter_acts) {
    // The books hold the bill's own documents, which the counter's stale
    // body would leave live beside its own.
    if (!books.stale_body && !half_posting_named_rightly(claim, books))
      return "a counter's mistake named while the counter sent the bill as it stands";
    for (const NamedDocument& document : claim.documents) {
      const bool live = std::any_of(books.live.begin(), books.live.end(), [&](const auto& row) {
        return check_detail::row_is(document, row.first.substr(0, row.first.find('|')), row.second);
      });
      if (!live)
        return fmt::format("{} {} is named as the bill's, which its postings do not hold", document.table,
                           document.number);
    }
  }
  if (claim.advice == RefusalAdvice::accountant_acts) {
    for (const NamedDocument& document : claim.documents) {
      if (document.action == NamedDocument::Action::none) continue;
      const std::set<std::string> keys = logged_keys(document, books);
      if (keys.empty()) {
        if (untouched_named_rightly(document, books, text)) continue;
        return fmt::format("{} {} is named, which the accountant never wrote or changed", document.table,
                           document.number);
      }
      for (const auto& [fact, value] : document.changes) {
        const std::set<std::string>* columns = check_detail::columns_of(fact);
        if (!columns) return fmt::format("a change \"{} {}\" the play cannot read", fact, value);
        const bool logged = std::any_of(books.log.begin(), books.log.end(), [&](const LoggedRow* row) {
          const LoggedColumns& state = row->after.empty() ? row->before : row->after;
          return keys.contains(row->table + "|" + books.key_of(row->table, state)) &&
                 check_detail::changed_in(*row, *columns);
        });
        if (!logged) {
          return fmt::format("{} {} is said to have its {} changed, which the accountant never did", document.table,
                             document.number, fact);
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace vontrel::accounting::bill_posting_routes::test
