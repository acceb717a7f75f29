#include "accounting/bill_posting/earlier_money_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accounting/access/in_list_batches.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/posting_money.hpp"
#include "accounting/bill_posting/removal_reads.hpp"
#include "accounting/bill_posting/take_back_hooks.hpp"
#include "shared/ascii.hpp"

namespace vontrel::accounting::bill_posting {

bool bill_payment_number(std::string_view number, std::string_view bill_no) {
  if (number == bill_no) return true;
  if (number.size() <= bill_no.size() + 1 || !number.starts_with(bill_no) || number[bill_no.size()] != '-') {
    return false;
  }
  const std::string_view suffix = number.substr(bill_no.size() + 1);
  return std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

namespace {

// `action`: what the accountant does in Ardeno-Account for the next void
// or re-post to go through.
std::string closure_refusal(std::string_view bill_no, std::string_view what, std::string_view action) {
  return fmt::format("This Doc: {} {}. Void/repost is blocked to protect it: {} in Ardeno-Account, then "
                     "void/repost again.",
                     bill_no, what, action);
}

// A document of this bill that the accountant changed: named as the bill's
// own, with what changed and what lets the next void or re-post through.
std::string changed_document_refusal(std::string_view bill_no, std::string_view kind, std::string_view type,
                                     std::string_view number, std::string_view change) {
  return fmt::format("This Doc: {}: the {} {} {} of this bill was changed in Ardeno-Account: {}. Undo the "
                     "change, or delete the {} there, before void/repost.",
                     bill_no, kind, type, number, change, kind);
}

// Amounts are compared and summed in integer cents, as the rest of the
// posting counts them.
bool same_amount(double first, double second) { return money_cents(first) == money_cents(second); }

std::vector<std::int64_t> listed(const std::set<std::int64_t>& keys) { return {keys.begin(), keys.end()}; }

// A line of one of the posting's ledger groups. A cash book's (OR for a
// payment, PV for a refund) points at the cash book or one of its lines.
struct GroupLine {
  std::int64_t key = 0;
  std::int64_t gltransid = 0;
  std::string ref1;
  std::string type;
  std::int64_t fromkey = 0;
  bool cash_book() const { return type == "OR" || type == "PV"; }
};

// A payment or cash book of the closure as the accounting database holds
// it now.
struct MoneyDocument {
  std::string number;
  std::int64_t group = 0;
  std::int64_t cents = 0;
};

// A cash book a line points at, directly or through one of its lines.
struct ReachedCashBook {
  std::int64_t key = 0;
  MoneyDocument document;
  std::string payment_type;
};

// The closure of one earlier posting, read and checked whole; the read
// owns everything it has found so far.
class ClosureRead {
 public:
  ClosureRead(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
              const EarlierPosting& earlier)
      : transaction_(transaction),
        columns_(columns),
        bill_no_(bill_no),
        earlier_(earlier),
        documents_(*earlier.documents) {}

  Result<EarlierMoneyRows> read();
  const ClosureRefusal& refusal() const { return refusal_; }

 private:
  // A refusal, answering for `documents` (by table and key) and the ledger
  // groups of their lines.
  Result<void> refuse(std::string text, std::vector<std::pair<std::string, std::int64_t>> documents = {},
                      std::vector<std::int64_t> groups = {}) {
    refusal_ = {true, std::move(documents), std::move(groups), {}};
    return fail(std::move(text));
  }

  Result<void> receivable_check();
  Result<void> pairs_find();
  Result<void> pairs_without_receivable();
  Result<void> first_groups_check();
  Result<void> payments_by_number();
  Result<void> lines_read();
  Result<void> cash_books_find();
  Result<void> moved_cash_book_refuse(const GroupLine& line, const ReachedCashBook& cash_book);
  Result<void> lines_check();
  Result<void> renumbered_payments_find();
  Result<void> rows_lock(std::string_view table, const std::set<std::int64_t>& keys);
  Result<void> lines_lock();
  Result<void> knock_offs_read();
  Result<void> foreign_knock_offs_refuse();
  Result<void> header_payment_read();
  Result<void> cash_books_as_written();
  Result<void> payments_as_written();
  Result<void> reconciled_lines_refuse();
  bool header_names(const MoneyDocument& document) const;
  bool payment_numbered(const std::string& number) const;
  std::optional<std::int64_t> posted_payment_amount(const MoneyDocument& payment) const;
  std::optional<std::int64_t> posted_cash_book_amount(const MoneyDocument& cash_book) const;
  std::optional<std::int64_t> settled_by(std::int64_t payment_key) const;
  std::optional<std::string> unpaired_cash_book() const;
  bool posting_document(const std::string& type, std::int64_t key) const;
  std::string other_document_number(const std::string& type, std::int64_t key);

  Transaction& transaction_;
  const ColumnCache& columns_;
  std::string bill_no_;
  const EarlierPosting& earlier_;
  const BillDocumentSet& documents_;
  // The receivables' groups G, and the groups the payments lie in: G + 1
  // of each pair, and those the accountant re-saved a payment under.
  std::set<std::int64_t> firsts_;
  std::set<std::int64_t> seconds_;
  std::set<std::int64_t> payment_groups_;
  std::set<std::int64_t> receivable_keys_;
  std::map<std::int64_t, MoneyDocument> payments_;
  std::map<std::int64_t, MoneyDocument> cash_books_;
  std::vector<GroupLine> lines_;
  // Whether a cash sale's receipt line among the groups' lines, read
  // under its lock, is bank reconciled.
  bool reconciled_receipt_ = false;
  std::vector<EarlierKnockOff> knock_offs_;
  // The payment the header names (P_DOCNO, P_AMOUNT), where it has one.
  std::optional<MoneyDocument> header_payment_;
  ClosureRefusal refusal_;
};

Result<EarlierMoneyRows> ClosureRead::read() {
  for (const EarlierReceivable& receivable : earlier_.receivables) receivable_keys_.insert(receivable.key);
  const std::initializer_list<Result<void> (ClosureRead::*)()> steps = {
      &ClosureRead::receivable_check, &ClosureRead::pairs_find,      &ClosureRead::payments_by_number,
      &ClosureRead::lines_read,       &ClosureRead::cash_books_find, &ClosureRead::renumbered_payments_find,
  };
  for (const auto step : steps) {
    if (auto done = (this->*step)(); !done) return std::unexpected(done.error());
  }
  if (auto done = lines_check(); !done) return std::unexpected(done.error());
  take_back_hook_call(TakeBackPoint::closure_read, bill_no_);
  if (auto locked = rows_lock(documents_.receivable_table, receivable_keys_); !locked) {
    return std::unexpected(locked.error());
  }
  std::set<std::int64_t> payment_keys;
  for (const auto& [key, payment] : payments_) payment_keys.insert(key);
  if (auto locked = rows_lock(documents_.payment_table, payment_keys); !locked) return std::unexpected(locked.error());
  std::set<std::int64_t> cash_book_keys;
  for (const auto& [key, cash_book] : cash_books_) cash_book_keys.insert(key);
  if (auto locked = rows_lock("GL_CB", cash_book_keys); !locked) return std::unexpected(locked.error());
  if (auto locked = lines_lock(); !locked) return std::unexpected(locked.error());
  const std::initializer_list<Result<void> (ClosureRead::*)()> judgements = {
      &ClosureRead::knock_offs_read,     &ClosureRead::foreign_knock_offs_refuse,
      &ClosureRead::header_payment_read, &ClosureRead::cash_books_as_written,
      &ClosureRead::payments_as_written, &ClosureRead::reconciled_lines_refuse,
  };
  for (const auto step : judgements) {
    if (auto done = (this->*step)(); !done) return std::unexpected(done.error());
  }
  EarlierMoneyRows found;
  found.receivable_keys = listed(receivable_keys_);
  found.payment_keys = listed(payment_keys);
  for (const auto& [key, cash_book] : cash_books_) found.cash_book_keys.push_back(key);
  std::set<std::int64_t> groups = firsts_;
  groups.insert(payment_groups_.begin(), payment_groups_.end());
  found.gltransids = listed(groups);
  for (const GroupLine& line : lines_) found.ledger_line_keys.push_back(line.key);
  found.knock_offs = std::move(knock_offs_);
  return found;
}

// One receivable under the number, as the posting wrote it: the
// verification that follows the posting wants exactly one, and a second
// (of any customer) is someone else's document that only shares the number.
Result<void> ClosureRead::receivable_check() {
  const EarlierReceivable* other = nullptr;
  if (!earlier_.foreign_receivables.empty()) {
    other = &earlier_.foreign_receivables.front();
  } else if (earlier_.receivables.size() > 1) {
    // The posting's carries the header's amount; the newest stands for the
    // accountant's when both do.
    const auto differing = std::find_if(earlier_.receivables.rbegin(), earlier_.receivables.rend(),
                                        [&](const auto& r) { return !same_amount(r.amount, earlier_.header_amount); });
    other = differing != earlier_.receivables.rend() ? &*differing : &earlier_.receivables.back();
  }
  if (other != nullptr) {
    return refuse(fmt::format("This Doc: {} shares its number with {} {} of customer {}, amount {:.2f}. Renumber or "
                              "delete that {} in Ardeno-Account before void/repost.",
                              bill_no_, documents_.receivable_document_type, other->number, other->code,
                              std::fabs(other->amount), documents_.receivable_document_type),
                  {{std::string(documents_.receivable_table), other->key}}, {other->gltransid});
  }
  if (earlier_.receivables.empty() || earlier_.header_keys.empty()) return {};
  const EarlierReceivable& receivable = earlier_.receivables.front();
  if (same_amount(receivable.amount, earlier_.header_amount)) return {};
  return refuse(changed_document_refusal(bill_no_, "receivable", documents_.receivable_document_type, receivable.number,
                                         fmt::format("amount {:.2f}, posted {:.2f}", std::fabs(receivable.amount),
                                                     std::fabs(earlier_.header_amount))),
                {{std::string(documents_.receivable_table), receivable.key}}, {receivable.gltransid});
}

Result<void> ClosureRead::pairs_find() {
  for (const EarlierReceivable& receivable : earlier_.receivables) {
    if (receivable.gltransid != 0) firsts_.insert(receivable.gltransid);
  }
  if (earlier_.receivables.empty() && !earlier_.header_keys.empty()) {
    if (auto found = pairs_without_receivable(); !found) return found;
    if (auto checked = first_groups_check(); !checked) return checked;
  }
  for (const std::int64_t first : firsts_) seconds_.insert(first + 1);
  payment_groups_ = seconds_;
  return {};
}

// The pairs of a posting whose receivable is gone. The payments under the
// bill's numbers, with the header's customer, carry G + 1 (each of them,
// since the accountant may have re-saved one under a group of its own);
// only when none is left are the receivable's lines found by the number
// they carry, in the whole ledger (no key is left that reaches them).
Result<void> ClosureRead::pairs_without_receivable() {
  auto paid = removal_rows(
      transaction_,
      fmt::format(
          "SELECT CAST(GLTRANSID AS BIGINT), DOCNO FROM {} WHERE (DOCNO={} OR DOCNO STARTING WITH {}) AND CODE={}",
          documents_.payment_table, sql_quote(bill_no_), sql_quote(fmt::format("{}-", bill_no_)),
          sql_quote(earlier_.header_code)));
  if (!paid) return std::unexpected(paid.error());
  for (const Row& row : *paid) {
    if (!bill_payment_number(removal_text(row, 1), bill_no_)) continue;
    if (const std::int64_t second = removal_integer(row, 0); second > 1) firsts_.insert(second - 1);
  }
  if (!firsts_.empty()) return {};
  auto rows = removal_rows(transaction_,
                           fmt::format("SELECT DISTINCT CAST(GLTRANSID AS BIGINT) FROM GL_TRANS WHERE REF1={} AND "
                                       "FROMDOCTYPE={} AND TABLETYPE='M'",
                                       sql_quote(bill_no_), sql_quote(documents_.receivable_document_type)));
  if (!rows) return std::unexpected(rows.error());
  for (const Row& row : *rows) {
    if (const std::int64_t first = removal_integer(row, 0); first != 0) firsts_.insert(first);
  }
  return {};
}

// With the receivable gone, its group G may have been given to another
// receivable (renumbered, or moved): a line of G that points at a receivable
// or a receivable line that exists refuses.
Result<void> ClosureRead::first_groups_check() {
  auto lines = removal_rows_batched(transaction_, listed(firsts_), [&](const std::string& list) {
    return fmt::format(
        "SELECT DISTINCT CAST(FROMKEY AS BIGINT) FROM GL_TRANS WHERE GLTRANSID IN ({}) AND FROMDOCTYPE={}", list,
        sql_quote(documents_.receivable_document_type));
  });
  if (!lines) return std::unexpected(lines.error());
  std::vector<std::int64_t> pointed;
  for (const Row& row : *lines) pointed.push_back(removal_integer(row, 0));
  auto documents_found = removal_rows_batched(transaction_, pointed, [&](const std::string& list) {
    return fmt::format("SELECT DOCNO FROM {} WHERE DOCKEY IN ({}) UNION ALL SELECT H.DOCNO FROM {} D JOIN {} H ON "
                       "H.DOCKEY=D.DOCKEY WHERE D.DTLKEY IN ({})",
                       documents_.receivable_table, list, documents_.receivable_detail_table,
                       documents_.receivable_table, list);
  });
  if (!documents_found) return std::unexpected(documents_found.error());
  if (documents_found->empty()) return {};
  const std::string other = removal_text(documents_found->front(), 0);
  return refuse(closure_refusal(bill_no_,
                                fmt::format("has no {} under its number, and its ledger group belongs to {} {}",
                                            documents_.receivable_table, documents_.receivable_document_type, other),
                                fmt::format("renumber or delete {} {}", documents_.receivable_document_type, other)));
}

// The payments under the bill's numbers (through the unique number index
// where the shop has it) with the header's customer: in a pair's G + 1, or,
// under the bill's own number, in a group of their own where the
// accountant re-saved them (judged by their amount once their cash books
// are known).
Result<void> ClosureRead::payments_by_number() {
  if (firsts_.empty()) return {};
  auto rows = removal_rows(
      transaction_,
      fmt::format("SELECT CAST(DOCKEY AS BIGINT), CAST(GLTRANSID AS BIGINT), DOCNO, CODE, "
                  "CAST(COALESCE(DOCAMT,0) AS DOUBLE PRECISION) FROM {} WHERE DOCNO={} OR DOCNO STARTING "
                  "WITH {}",
                  documents_.payment_table, sql_quote(bill_no_), sql_quote(fmt::format("{}-", bill_no_))));
  if (!rows) return std::unexpected(rows.error());
  for (const Row& row : *rows) {
    MoneyDocument payment{removal_text(row, 2), removal_integer(row, 1), money_cents(removal_number(row, 4))};
    if (!bill_payment_number(payment.number, bill_no_)) continue;
    if (!shared::eq_ignore_ascii_case(removal_text(row, 3), earlier_.header_code)) continue;
    // Outside G + 1 only the bill's own number is the bill's: "{bill}-5"
    // there may be another bill's.
    if (!seconds_.contains(payment.group) && payment.number != bill_no_) continue;
    if (payment.group != 0) payment_groups_.insert(payment.group);
    payments_.emplace(removal_integer(row, 0), std::move(payment));
  }
  return {};
}

Result<void> ClosureRead::lines_read() {
  std::set<std::int64_t> groups = firsts_;
  groups.insert(payment_groups_.begin(), payment_groups_.end());
  auto rows = removal_rows_batched(transaction_, listed(groups), [](const std::string& list) {
    return fmt::format("SELECT CAST(DOCKEY AS BIGINT), CAST(GLTRANSID AS BIGINT), REF1, FROMDOCTYPE, CAST(FROMKEY AS "
                       "BIGINT) FROM GL_TRANS WHERE GLTRANSID IN ({})",
                       list);
  });
  if (!rows) return std::unexpected(rows.error());
  for (const Row& row : *rows) {
    lines_.push_back({removal_integer(row, 0), removal_integer(row, 1), removal_text(row, 2), removal_text(row, 3),
                      removal_integer(row, 4)});
  }
  return {};
}

// The cash books the payment groups' lines reach; each pointed key must
// reach one that is a cash book of this kind of payment in the group of the
// line. A cash book and a cash book line may share a key (they come from
// two generators): the one in the line's group is taken.
Result<void> ClosureRead::cash_books_find() {
  std::set<std::int64_t> keys;
  for (const GroupLine& line : lines_) {
    if (line.cash_book() && payment_groups_.contains(line.gltransid)) keys.insert(line.fromkey);
  }
  auto rows = removal_rows_batched(transaction_, listed(keys), [](const std::string& list) {
    return fmt::format(
        "SELECT CAST(C.DOCKEY AS BIGINT), CAST(C.DOCKEY AS BIGINT), C.DOCNO, CAST(C.GLTRANSID AS BIGINT), "
        "C.FROMDOCTYPE, CAST(COALESCE(C.DOCAMT,0) AS DOUBLE PRECISION) FROM GL_CB C WHERE C.DOCKEY IN ({0}) UNION ALL "
        "SELECT CAST(D.DTLKEY AS BIGINT), CAST(C.DOCKEY AS BIGINT), C.DOCNO, CAST(C.GLTRANSID AS BIGINT), "
        "C.FROMDOCTYPE, CAST(COALESCE(C.DOCAMT,0) AS DOUBLE PRECISION) FROM GL_CBDTL D JOIN GL_CB C ON "
        "C.DOCKEY=D.DOCKEY WHERE D.DTLKEY IN ({0})",
        list);
  });
  if (!rows) return std::unexpected(rows.error());
  std::multimap<std::int64_t, ReachedCashBook> reached;
  for (const Row& row : *rows) {
    reached.emplace(removal_integer(row, 0), ReachedCashBook{removal_integer(row, 1),
                                                             {removal_text(row, 2), removal_integer(row, 3),
                                                              money_cents(removal_number(row, 5))},
                                                             removal_text(row, 4)});
  }
  for (const GroupLine& line : lines_) {
    if (!line.cash_book() || !payment_groups_.contains(line.gltransid)) continue;
    const auto [first, last] = reached.equal_range(line.fromkey);
    if (first == last) {
      return refuse(closure_refusal(bill_no_,
                                    fmt::format("has a line in ledger group {} that points at {} key {}, which "
                                                "does not exist",
                                                line.gltransid, line.type, line.fromkey),
                                    "delete that line, or restore the document it points at,"));
    }
    const auto in_group = std::find_if(first, last, [&](const auto& candidate) {
      return candidate.second.document.group == line.gltransid &&
             candidate.second.payment_type == documents_.payment_document_type;
    });
    // The bill's own cash book in another group than its line: moved
    // apart from its lines, its payment with it or not.
    const auto moved = std::find_if(first, last, [&](const auto& candidate) {
      return candidate.second.payment_type == documents_.payment_document_type &&
             bill_payment_number(candidate.second.document.number, bill_no_);
    });
    if (in_group == last && moved != last) return moved_cash_book_refuse(line, moved->second);
    if (in_group == last) {
      return refuse(
          closure_refusal(bill_no_,
                          fmt::format("has a line in ledger group {} that points at cash book {} of "
                                      "ledger group {}",
                                      line.gltransid, first->second.document.number, first->second.document.group),
                          fmt::format("move that line to ledger group {}, or delete cash book {},",
                                      first->second.document.group, first->second.document.number)));
    }
    cash_books_.emplace(in_group->second.key, in_group->second.document);
  }
  return {};
}

// A cash book of the bill's that lies in another group than the lines that
// point at it, with the closure's payment of its number that lies there
// beside it (the accountant moved the documents and left their lines, or
// the reverse): taken back, the lines would go without them or they
// without the lines. Put back in the lines' group, they are together as
// the posting wrote them. Deleting the cash book would leave its lines
// pointing at nothing, so that is not offered.
Result<void> ClosureRead::moved_cash_book_refuse(const GroupLine& line, const ReachedCashBook& cash_book) {
  std::vector<std::string> named = {fmt::format("the cash book {} {} (ledger group {})",
                                                documents_.cash_book_document_type, cash_book.document.number,
                                                cash_book.document.group)};
  std::vector<std::pair<std::string, std::int64_t>> documents = {{"GL_CB", cash_book.key}};
  const std::string_view kind = documents_.payment_table == "AR_CF" ? "refund" : "payment";
  for (const auto& [key, payment] : payments_) {
    if (payment.group != cash_book.document.group || payment.number != cash_book.document.number) continue;
    named.push_back(fmt::format("the {} {} {} (ledger group {})", kind, documents_.payment_document_type,
                                payment.number, payment.group));
    documents.emplace_back(documents_.payment_table, key);
  }
  const bool one = named.size() == 1;
  return refuse(fmt::format("This Doc: {0}: {1} of this bill {2} apart from {3} ledger lines, which are in ledger "
                            "group {4}. Nothing was written; move {5} to ledger group {4} in Ardeno-Account, then "
                            "void/repost again.",
                            bill_no_, fmt::join(named, " and "), one ? "lies" : "lie", one ? "its" : "their",
                            line.gltransid, one ? "it" : "them"),
                std::move(documents));
}

// Every line of G carries the bill's number and the receivable's type, as
// the posting wrote them; every line of a payment group carries one of the
// bill's numbers or reaches a cash book of the posting. The accounting
// product draws its groups from the same generator, and adds its own lines
// to a group it is given. Each document's lines found there are named at
// once: advice naming the first alone would meet the next one's refusal
// once it was followed.
Result<void> ClosureRead::lines_check() {
  std::vector<std::string> held;
  std::vector<std::string> moves;
  for (const GroupLine& line : lines_) {
    const bool own = firsts_.contains(line.gltransid)
                         ? line.ref1 == bill_no_ && line.type == documents_.receivable_document_type
                         : line.cash_book() || bill_payment_number(line.ref1, bill_no_);
    if (own) continue;
    std::string what = fmt::format("has ledger group {}, which holds a line of {} {}", line.gltransid, line.type,
                                   line.ref1);
    if (std::find(held.begin(), held.end(), what) != held.end()) continue;
    held.push_back(std::move(what));
    moves.push_back(fmt::format("move the line of {} {} out of ledger group {}", line.type, line.ref1, line.gltransid));
  }
  if (held.empty()) return {};
  if (held.size() == 1) return refuse(closure_refusal(bill_no_, held.front(), moves.front()));
  return refuse(fmt::format("This Doc: {} {}. Void/repost is blocked to protect them: {} in Ardeno-Account, then "
                            "void/repost again.",
                            bill_no_, fmt::join(held, ", and "), fmt::join(moves, ", and ")));
}

// A cash book of a group that holds more cash books than payments of the
// closure (the posting writes one of each); none when every one is paired.
std::optional<std::string> ClosureRead::unpaired_cash_book() const {
  std::map<std::int64_t, std::ptrdiff_t> surplus;
  for (const auto& [key, cash_book] : cash_books_) ++surplus[cash_book.group];
  for (const auto& [key, payment] : payments_) --surplus[payment.group];
  for (const auto& [key, cash_book] : cash_books_) {
    if (surplus[cash_book.group] > 0) return cash_book.number;
  }
  return std::nullopt;
}

// A cash book of a payment group whose payment is not under the bill's
// numbers: the payment table read by those groups (it has no index there)
// finds a payment the accountant renumbered, which goes with it; one of
// another customer refuses.
Result<void> ClosureRead::renumbered_payments_find() {
  if (!unpaired_cash_book()) return {};
  auto rows = removal_rows_batched(transaction_, listed(payment_groups_), [&](const std::string& list) {
    return fmt::format("SELECT CAST(DOCKEY AS BIGINT), DOCNO, CODE, CAST(GLTRANSID AS BIGINT), "
                       "CAST(COALESCE(DOCAMT,0) AS DOUBLE PRECISION) FROM {} WHERE GLTRANSID IN ({})",
                       documents_.payment_table, list);
  });
  if (!rows) return std::unexpected(rows.error());
  for (const Row& row : *rows) {
    const std::int64_t key = removal_integer(row, 0);
    if (payments_.contains(key)) continue;
    if (!shared::eq_ignore_ascii_case(earlier_.header_code, removal_text(row, 2))) {
      return refuse(closure_refusal(
          bill_no_,
          fmt::format("has payment {} {} of customer {} in its ledger group {}", documents_.payment_document_type,
                      removal_text(row, 1), removal_text(row, 2), removal_integer(row, 3)),
          fmt::format("move payment {} {} out of ledger group {}", documents_.payment_document_type,
                      removal_text(row, 1), removal_integer(row, 3))));
    }
    payments_.emplace(
        key, MoneyDocument{removal_text(row, 1), removal_integer(row, 3), money_cents(removal_number(row, 4))});
  }
  // A cash book whose payment the accountant deleted has nothing left to
  // keep right: it goes with its group, as the posting wrote them.
  return {};
}

Result<void> ClosureRead::rows_lock(std::string_view table, const std::set<std::int64_t>& keys) {
  auto locked = removal_rows_batched(transaction_, listed(keys), [&](const std::string& list) {
    return fmt::format("SELECT DOCKEY FROM {} WHERE DOCKEY IN ({}) WITH LOCK", table, list);
  });
  if (!locked) return std::unexpected(locked.error());
  return {};
}

// Every knock-off one of whose sides is a receivable or a payment of the
// posting. No key the posting holds reaches AR_KNOCKOFF's rows: one read,
// or one a batch of keys for a posting of more than a batch.
Result<void> ClosureRead::knock_offs_read() {
  std::vector<std::int64_t> payment_keys;
  for (const auto& [key, payment] : payments_) payment_keys.push_back(key);
  const std::vector<std::string> receivables = in_list_batches(listed(receivable_keys_));
  const std::vector<std::string> payments = in_list_batches(payment_keys);
  const std::string receivable_type = sql_quote(documents_.receivable_document_type);
  const std::string payment_type = sql_quote(documents_.payment_document_type);
  std::set<std::int64_t> seen;
  for (std::size_t batch = 0; batch < std::max(receivables.size(), payments.size()); ++batch) {
    auto rows = removal_rows(
        transaction_,
        fmt::format("SELECT CAST(DOCKEY AS BIGINT), FROMDOCTYPE, CAST(FROMDOCKEY AS BIGINT), TODOCTYPE, CAST(TODOCKEY "
                    "AS BIGINT), CAST(COALESCE(KOAMT,0) AS DOUBLE PRECISION) FROM AR_KNOCKOFF WHERE (TODOCTYPE={0} AND "
                    "TODOCKEY IN ({1})) OR (FROMDOCTYPE={0} AND FROMDOCKEY IN ({1})) OR (FROMDOCTYPE={2} AND "
                    "FROMDOCKEY IN ({3})) OR (TODOCTYPE={2} AND TODOCKEY IN ({3}))",
                    receivable_type, batch < receivables.size() ? receivables[batch] : "NULL", payment_type,
                    batch < payments.size() ? payments[batch] : "NULL"));
    if (!rows) return std::unexpected(rows.error());
    for (const Row& row : *rows) {
      if (!seen.insert(removal_integer(row, 0)).second) continue;
      knock_offs_.push_back({removal_integer(row, 0), removal_text(row, 1), removal_integer(row, 2),
                             removal_text(row, 3), removal_integer(row, 4), removal_number(row, 5)});
    }
  }
  return {};
}

bool ClosureRead::posting_document(const std::string& type, std::int64_t key) const {
  if (type == documents_.receivable_document_type && receivable_keys_.contains(key)) return true;
  return type == documents_.payment_document_type && payments_.contains(key);
}

// The other document's number, for the accountant to find it; its type and
// key when no receivable table of that type holds it.
std::string ClosureRead::other_document_number(const std::string& type, std::int64_t key) {
  const bool plain_type = type.size() == 2 && std::all_of(type.begin(), type.end(), [](char c) {
                            return std::isupper(static_cast<unsigned char>(c));
                          });
  if (plain_type) {
    auto row =
        transaction_.connection().query_one(fmt::format("SELECT FIRST 1 DOCNO FROM AR_{} WHERE DOCKEY={}", type, key));
    if (row && row->has_value()) {
      if (std::string number = removal_text(**row, 0); !number.empty()) return number;
    }
  }
  return fmt::format("key {}", key);
}

// A knock-off whose two sides are both the posting's goes with it; any
// other refuses the operation, every such document named at once: advice
// naming the first alone would meet the next one's refusal once it was
// followed.
Result<void> ClosureRead::foreign_knock_offs_refuse() {
  std::vector<std::string> others;
  std::vector<std::pair<std::string, std::int64_t>> owns;
  for (const EarlierKnockOff& k : knock_offs_) {
    const bool from_own = posting_document(k.from_type, k.from_key);
    const bool to_own = posting_document(k.to_type, k.to_key);
    if (from_own && to_own) continue;
    const std::string& type = from_own ? k.to_type : k.from_type;
    const std::int64_t key = from_own ? k.to_key : k.from_key;
    // The text stands for the bill's own side's knock-offs alone:
    // unapplying leaves an amount the accountant raised with it, and its
    // lines, as they are, so those are named beside it.
    const bool own_payment = (from_own ? k.from_type : k.to_type) == documents_.payment_document_type;
    std::pair<std::string, std::int64_t> own = {
        std::string(own_payment ? documents_.payment_table : documents_.receivable_table),
        from_own ? k.from_key : k.to_key};
    std::string other = fmt::format("{} {}", type, other_document_number(type, key));
    if (std::find(others.begin(), others.end(), other) == others.end()) others.push_back(std::move(other));
    if (std::find(owns.begin(), owns.end(), own) == owns.end()) owns.push_back(std::move(own));
  }
  if (others.empty()) return {};
  auto refused = refuse(
      others.size() == 1
          ? fmt::format("This Doc: {} is knocked off with {}. Unapply it before void/repost.", bill_no_, others.front())
          : fmt::format("This Doc: {} is knocked off with {}. Unapply it from each in "
                        "Ardeno-Account before void/repost.",
                        bill_no_, fmt::join(others, " and with ")));
  refusal_.knocked_off = std::move(owns);
  return refused;
}

// The header's P_DOCNO names the document, with an amount.
bool ClosureRead::header_names(const MoneyDocument& document) const {
  return header_payment_ && header_payment_->number == document.number && header_payment_->cents > 0;
}

// What the posting wrote of a payment: the header's P_AMOUNT where its
// P_DOCNO names the payment (a cash sale paid once), else the amount of
// its cash book (the one of its number, or the one alone in its group
// that carries no payment's number).
std::optional<std::int64_t> ClosureRead::posted_payment_amount(const MoneyDocument& payment) const {
  if (header_names(payment)) return header_payment_->cents;
  std::optional<std::int64_t> alone;
  std::size_t in_group = 0;
  for (const auto& [key, cash_book] : cash_books_) {
    if (cash_book.number == payment.number) return cash_book.cents;
    if (cash_book.group == payment.group && !payment_numbered(cash_book.number) && ++in_group == 1) {
      alone = cash_book.cents;
    }
  }
  return in_group == 1 ? alone : std::nullopt;
}

// A cash book under the number of one of the closure's payments is that
// payment's, never another's found alone beside it.
bool ClosureRead::payment_numbered(const std::string& number) const {
  return std::any_of(payments_.begin(), payments_.end(),
                     [&](const auto& entry) { return entry.second.number == number; });
}

// What the posting wrote of a cash book, told by something other than the
// cash book: the header's P_AMOUNT where its P_DOCNO names it, else the
// amount of its payment (same number, same group) where the payment's own
// knock-offs still settle exactly that much. None when nothing else is
// left to tell; the payment's check then judges the two together.
std::optional<std::int64_t> ClosureRead::posted_cash_book_amount(const MoneyDocument& cash_book) const {
  if (header_names(cash_book)) return header_payment_->cents;
  for (const auto& [key, payment] : payments_) {
    if (payment.number != cash_book.number || payment.group != cash_book.group) continue;
    const std::optional<std::int64_t> settled = settled_by(key);
    if (settled && *settled == payment.cents) return payment.cents;
  }
  return std::nullopt;
}

// What the payment's own knock-offs settle; none when it settles nothing.
std::optional<std::int64_t> ClosureRead::settled_by(std::int64_t payment_key) const {
  std::int64_t settled = 0;
  bool knocked_off = false;
  for (const EarlierKnockOff& k : knock_offs_) {
    if (k.from_type != documents_.payment_document_type || k.from_key != payment_key) continue;
    settled += money_cents(k.amount);
    knocked_off = true;
  }
  return knocked_off ? std::optional<std::int64_t>(settled) : std::nullopt;
}

// The header's payment fields, by its key, where the layout has them: a
// cash sale paid once carries its payment's number and amount there.
Result<void> ClosureRead::header_payment_read() {
  const std::string_view table = documents_.header_table;
  if (payments_.empty() || earlier_.header_keys.empty() || !column_cache_has(columns_, table, "P_AMOUNT") ||
      !column_cache_has(columns_, table, "P_DOCNO")) {
    return {};
  }
  auto rows = removal_rows(transaction_,
                           fmt::format("SELECT P_DOCNO, CAST(COALESCE(P_AMOUNT,0) AS DOUBLE PRECISION) FROM {} WHERE "
                                       "DOCKEY={}",
                                       table, earlier_.header_keys.front()));
  if (!rows) return std::unexpected(rows.error());
  if (!rows->empty())
    header_payment_ = MoneyDocument{removal_text(rows->front(), 0), 0, money_cents(removal_number(rows->front(), 1))};
  return {};
}

// A cash book is the posting's only with the amount the posting wrote for
// its payment: one the accountant changed alone would otherwise go with
// the take-back. Judged before the payments, so that the document named is
// the one that changed.
Result<void> ClosureRead::cash_books_as_written() {
  for (const auto& [key, cash_book] : cash_books_) {
    const std::optional<std::int64_t> posted = posted_cash_book_amount(cash_book);
    if (!posted || *posted == cash_book.cents) continue;
    return refuse(changed_document_refusal(
                      bill_no_, "cash book", documents_.cash_book_document_type, cash_book.number,
                      fmt::format("amount {:.2f}, posted {:.2f}", cents_money(cash_book.cents), cents_money(*posted))),
                  {{"GL_CB", key}}, {cash_book.group});
  }
  return {};
}

// A payment is the posting's only as the posting wrote it: with its amount,
// and in G + 1 unless the accountant re-saved it, unchanged, under a group
// of its own.
Result<void> ClosureRead::payments_as_written() {
  for (const auto& [key, payment] : payments_) {
    const std::optional<std::int64_t> posted = posted_payment_amount(payment);
    if (posted && *posted != payment.cents) {
      // Told by its cash book alone, with nothing settled to side with
      // either, which of the two changed is not known.
      const std::optional<std::int64_t> settled = settled_by(key);
      std::vector<std::pair<std::string, std::int64_t>> named = {{std::string(documents_.payment_table), key}};
      if (!header_names(payment) && !(settled && *settled == *posted)) {
        for (const auto& [cash_book_key, cash_book] : cash_books_) {
          if (cash_book.group == payment.group) named.emplace_back("GL_CB", cash_book_key);
        }
        auto refused = refuse(fmt::format("This Doc: {0}: the payment {1} {2} of this bill and its cash book no "
                                          "longer agree in Ardeno-Account: payment {3:.2f}, cash book {4:.2f}. Undo "
                                          "the change, or delete the payment there, before void/repost.",
                                          bill_no_, documents_.payment_document_type, payment.number,
                                          cents_money(payment.cents), cents_money(*posted)),
                              std::move(named), {payment.group});
        refusal_.which_changed_unknown = true;
        return refused;
      }
      return refuse(changed_document_refusal(
                        bill_no_, "payment", documents_.payment_document_type, payment.number,
                        fmt::format("amount {:.2f}, posted {:.2f}", cents_money(payment.cents), cents_money(*posted))),
                    std::move(named), {payment.group});
    }
    if (!posted && !seconds_.contains(payment.group)) {
      return refuse(changed_document_refusal(
                        bill_no_, "payment", documents_.payment_document_type, payment.number,
                        fmt::format("ledger group {}, posted {}", payment.group, fmt::join(seconds_, " or "))),
                    {{std::string(documents_.payment_table), key}}, {payment.group});
    }
  }
  return {};
}

// The lines of the posting's groups locked and read again once its
// receivables, payments and cash books are locked. What the closure judged of them before
// (their groups, numbers and the documents they point at) must hold under
// the lock: the database lets the take-back delete a row whose newer
// version committed after the read, so a line the accountant changed or
// deleted since would be taken back unjudged. Then the
// posting is ended as a lost lock is, and its next attempt judges what the
// books hold. The lines stay locked until the posting ends, for the
// judgements that read them again (the record's fallback) and for the
// removal. A cash sale's receipt lines among them come with their
// reconciliation date, where the layout has it.
Result<void> ClosureRead::lines_lock() {
  std::set<std::int64_t> groups = firsts_;
  groups.insert(payment_groups_.begin(), payment_groups_.end());
  const bool reconciliation = shared::eq_ignore_ascii_case(documents_.header_table, "SL_CS") &&
                              column_cache_has(columns_, "GL_TRANS", "RECONDATE");
  auto rows = removal_rows_batched(transaction_, listed(groups), [&](const std::string& list) {
    return fmt::format("SELECT CAST(DOCKEY AS BIGINT), CAST(GLTRANSID AS BIGINT), REF1, FROMDOCTYPE, CAST(FROMKEY AS "
                       "BIGINT){} FROM GL_TRANS WHERE GLTRANSID IN ({}) WITH LOCK",
                       reconciliation ? ", TABLETYPE, RECONDATE" : "", list);
  });
  if (!rows) return std::unexpected(rows.error());
  std::map<std::int64_t, const GroupLine*> judged;
  for (const GroupLine& line : lines_) judged.emplace(line.key, &line);
  // A line added since the read is no line the take-back removes (it
  // removes the judged ones by their keys): it stays, as it would had it
  // been saved after the posting.
  std::size_t found_judged = 0;
  bool same = true;
  for (const Row& row : *rows) {
    const GroupLine locked{removal_integer(row, 0), removal_integer(row, 1), removal_text(row, 2), removal_text(row, 3),
                           removal_integer(row, 4)};
    if (reconciliation && payment_groups_.contains(locked.gltransid) && locked.type == "OR" &&
        removal_text(row, 5) == "M") {
      reconciled_receipt_ = reconciled_receipt_ || (row.size() > 6 && !row[6].value.is_null());
    }
    const auto found = judged.find(locked.key);
    if (found == judged.end()) continue;
    ++found_judged;
    same = same && found->second->gltransid == locked.gltransid && found->second->ref1 == locked.ref1 &&
           found->second->type == locked.type && found->second->fromkey == locked.fromkey;
  }
  same = same && found_judged == judged.size();
  if (same) return {};
  return fail(fmt::format("the ledger lines of {} changed in Ardeno-Account while the posting read them", bill_no_),
              ErrorKind::lock_conflict);
}

// A cash sale's receipt lines among those the take-back deletes, read
// under their lock (lines_lock): one that is bank reconciled refuses.
Result<void> ClosureRead::reconciled_lines_refuse() {
  if (!reconciled_receipt_) return {};
  return refuse(fmt::format("This Doc: {} is done Bank Reconciliation. Cannot void/repost.", bill_no_));
}

}  // namespace

Result<EarlierMoneyRows> earlier_money_rows_read(Transaction& transaction, const ColumnCache& columns,
                                                 std::string_view bill_no, const EarlierPosting& earlier,
                                                 ClosureRefusal* refusal) {
  ClosureRead read(transaction, columns, bill_no, earlier);
  auto found = read.read();
  if (refusal != nullptr) *refusal = read.refusal();
  return found;
}

}  // namespace vontrel::accounting::bill_posting
