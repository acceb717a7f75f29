// The take-back's judgement of a bill the posting recorded: the bill's
// numbers locked, its record proven, and every row it names locked, read
// and judged against what the posting wrote.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "accounting/access/in_list_batches.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/posting_record.hpp"
#include "accounting/bill_posting/posting_record_proof.hpp"
#include "accounting/bill_posting/posting_record_refusals.hpp"
#include "accounting/bill_posting/posting_record_rows.hpp"
#include "accounting/bill_posting/removal_reads.hpp"
#include "accounting/bill_posting/take_back_hooks.hpp"

namespace vontrel::accounting::bill_posting {
namespace record_rows {
namespace {

// What a changed fact weighs. The closure judges the amounts of the money
// documents and the receivable itself, with texts of their own: such a
// change refuses only once the closure has found nothing to refuse. A
// payment, refund or cash book still under one of the bill's own numbers
// ("BILLNO" or "BILLNO-n", those the closure reads as the bill's) goes
// whole with the take-back; one the accountant gave another number is the
// accountant's, as a renumbered header or receivable is, and refuses: once
// the closure has judged, so that a refusal of the closure (a bank
// reconciliation of its lines, its ledger group moved) comes with it and
// its advice is enough. A receivable or payment of another customer is
// refused by the closure: named only beside a change that refuses. A void
// takes a document the accountant cancelled as it is. A payment, refund or
// cash book moved to another ledger group is judged by the closure, which
// takes it back where its lines moved with it and refuses where they did
// not: named only beside a change that refuses, so that advice given
// before the closure judges is enough.
FactWeight fact_weight(std::string_view table, const std::string& name, bool voiding, bool bill_numbered) {
  if (voiding && (name == "cancelled" || name == "status")) return FactWeight::beside;
  if (name == "ledger group") return FactWeight::beside;
  const bool money_document = table == "AR_PM" || table == "AR_CF" || table == "GL_CB";
  const bool receivable = table == "AR_IV" || table == "AR_CN";
  if ((money_document || receivable) && name == "amount") return FactWeight::after_closure;
  if (money_document && name == "number") return bill_numbered ? FactWeight::beside : FactWeight::after_closure;
  if ((money_document || receivable) && name == "customer") return FactWeight::beside;
  return FactWeight::refuses;
}

// What the accountant does to a recorded document it changed. Numbered
// back alone, a document whose amount or date changed too would be refused
// again for those. Moved to another ledger group alone, it goes back to
// the one it was posted in, where its lines are as posted; deleted there,
// it would leave them.
std::string changed_document_action(const DocumentTable& table, const Facts& posted, const std::string& number,
                                    const std::vector<std::pair<std::string, std::string>>& changes, bool renumbered) {
  const std::string_view rest = changes.size() > 1 ? " and undo its other changes," : "";
  if (renumbered) {
    return fmt::format("change its number back to {}{} or delete the {} in Ardeno-Account", number, rest, table.kind);
  }
  if (changes.size() == 1 && changes.front().first == "ledger group")
    return fmt::format("move it to ledger group {} in Ardeno-Account", posted.at("ledger group"));
  return document_undo_action(table);
}

class RecordJudge {
 public:
  RecordJudge(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no, bool voiding,
              const PreviousPostingIdentity* previous)
      : transaction_(transaction),
        columns_(columns),
        bill_no_(bill_no),
        voiding_(voiding),
        reader_(transaction, columns) {
    judgement_.voiding = voiding;
    if (previous != nullptr) judgement_.previous = *previous;
  }

  Result<RecordJudgement> check() {
    if (auto locked = numbers_lock(); !locked) return std::unexpected(locked.error());
    auto record = record_read();
    if (!record) return std::unexpected(record.error());
    // A bill posted before the record existed: nothing to judge here; its
    // take-back rests on the closure by keys and on what its documents say
    // of each other (the fallback, unrecorded_take_back_check).
    if (record->empty()) return std::move(judgement_);
    judgement_.recorded = true;
    std::map<std::string, std::map<std::int64_t, Facts>> by_table;
    for (const RecordRow& row : *record) {
      by_table[row.table][row.key] = row.facts;
      if (row.table == "AR_IV" || row.table == "AR_CN") judgement_.receivables.emplace_back(row.table, row.key);
    }
    // Everything the record names is locked and read before anything is
    // judged: documents first, in the order the accountant's changes take
    // them, then the ledger lines; the record is proven on what those
    // locked reads found, and no row it names is taken back by it unless
    // it holds.
    for (const DocumentTable& table : document_tables) {
      if (table.table == "GL_CB") take_back_hook_call(TakeBackPoint::before_cash_books_lock, bill_no_);
      const auto found = by_table.find(std::string(table.table));
      if (found == by_table.end()) continue;
      if (auto judged = documents_judge(table, found->second); !judged) return std::unexpected(judged.error());
    }
    for (const std::string_view table : {std::string_view("SL_CS"), std::string_view("SL_CN")}) {
      const auto found = by_table.find(std::string(table));
      if (found == by_table.end()) continue;
      for (const auto& [key, facts] : found->second) judgement_.headers.emplace_back(table, key);
    }
    if (const auto found = by_table.find(std::string(stock_table)); found != by_table.end()) {
      if (auto judged = stock_rows_judge(found->second); !judged) return std::unexpected(judged.error());
    }
    if (const auto found = by_table.find(std::string(knock_off_table)); found != by_table.end()) {
      if (auto judged = knock_offs_judge(found->second); !judged) return std::unexpected(judged.error());
    }
    if (auto locked = ledger_lines_lock(*record); !locked) return std::unexpected(locked.error());
    if (auto proved = record_proof_check(transaction_, columns_, bill_no_, *record, by_number_, ledger_now_); !proved) {
      return std::unexpected(proved.error());
    }
    if (const auto found = by_table.find(std::string(ledger_table)); found != by_table.end()) {
      if (auto judged = ledger_lines_judge(found->second); !judged) return std::unexpected(judged.error());
    }
    FactWeight weight = FactWeight::beside;
    for (const ChangedDocument& changed : changed_) weight = heavier(weight, changed.weight);
    if (weight == FactWeight::refuses) return refusal_with_unrecorded();
    if (weight == FactWeight::after_closure) {
      for (const ChangedDocument& changed : changed_) {
        judgement_.after_closure.push_back({entry_text(changed), changed.weight != FactWeight::beside,
                                            changed.documents, changed.knocked_off, changed.group});
      }
    }
    return std::move(judgement_);
  }

 private:
  // What an accountant's change of the bill's documents must write first
  // (their headers, and payments under the bill's numbers), taken before
  // anything of them is read, so that a change saved meanwhile is seen or
  // waits for the posting to end. The receivables have no index by number
  // on the accounting schema: the record's are locked by their keys below,
  // and one the record does not name is another document's, which the
  // closure refuses.
  // The record's refusal, with the receivables under the bill's number
  // that the record does not name beside its documents: the accountant
  // wrote them there or gave them the number, and advice that left them
  // out would meet their own refusal once it was followed.
  Result<RecordJudgement> refusal_with_unrecorded() {
    std::vector<std::string> entries;
    for (const ChangedDocument& changed : changed_) entries.push_back(entry_text(changed));
    for (const std::string_view table : {std::string_view("AR_IV"), std::string_view("AR_CN")}) {
      const std::string sql = fmt::format("SELECT CAST(DOCKEY AS BIGINT), DOCNO, CODE, CAST(COALESCE(DOCAMT,0) AS "
                                          "DOUBLE PRECISION) FROM {} WHERE DOCNO={}",
                                          table, sql_quote(bill_no_));
      auto rows = transaction_.connection().query(sql);
      if (!rows)
        return std::unexpected(Error(fmt::format("{} | SQL: {}", rows.error().message, sql), rows.error().kind));
      for (const Row& row : *rows) {
        const std::pair<std::string, std::int64_t> key{std::string(table), removal_integer(row, 0)};
        if (std::find(judgement_.receivables.begin(), judgement_.receivables.end(), key) !=
            judgement_.receivables.end())
          continue;
        entries.push_back(fmt::format("the receivable {} {} of customer {}, amount {:.2f}, which the bill's posting "
                                      "never wrote: renumber or delete it in Ardeno-Account",
                                      table == "AR_IV" ? "IV" : "CN", trimmed(removal_text(row, 1)),
                                      trimmed(removal_text(row, 2)), std::fabs(removal_number(row, 3))));
      }
    }
    // A reconciled receipt line leads: nothing else can be done before
    // the reconciliation is undone.
    if (!judgement_.reconciled_lines.empty()) return fail(beside_text(reconciled_text(bill_no_), entries));
    return fail(refusal_text(bill_no_, entries));
  }

  Result<void> numbers_lock() {
    take_back_hook_call(TakeBackPoint::before_locks, bill_no_);
    const std::string number = fmt::format("DOCNO={}", sql_quote(bill_no_));
    const std::string statements[] = {
        fmt::format("SELECT DOCKEY FROM SL_CS WHERE {} WITH LOCK", number),
        fmt::format("SELECT DOCKEY FROM SL_CN WHERE {} WITH LOCK", number),
        fmt::format("SELECT DOCKEY, GLTRANSID FROM AR_PM WHERE {} WITH LOCK", payment_numbers_where(bill_no_)),
        fmt::format("SELECT DOCKEY, GLTRANSID FROM AR_CF WHERE {} WITH LOCK", payment_numbers_where(bill_no_)),
    };
    // Each runs once, as FactsReader's reads do: the document numbers'
    // own locks are held already.
    for (const std::string& sql : statements) {
      auto locked = transaction_.connection().query(sql);
      if (!locked)
        return std::unexpected(Error(fmt::format("{} | SQL: {}", locked.error().message, sql), locked.error().kind));
      by_number_.push_back(std::move(*locked));
    }
    return {};
  }

  // The record's ledger lines still there, locked and read under that
  // lock after their documents', which the accountant's change of a
  // document's lines takes first: the database lets the take-back delete
  // a row whose newer version committed after an unlocked read, so a line
  // whose date the accountant moved meanwhile would be taken back
  // unjudged. A reconciliation of a receipt line saved meanwhile waits for
  // the posting to end, as any save of the line does.
  Result<void> ledger_lines_lock(const std::vector<RecordRow>& record) {
    std::vector<std::int64_t> lines;
    for (const RecordRow& row : record) {
      if (row.table == ledger_table) lines.push_back(row.key);
    }
    for (const std::string& list : in_list_batches(lines)) {
      auto part = reader_.ledger_lines(fmt::format("DOCKEY IN ({})", list), true, true);
      if (!part) return std::unexpected(part.error());
      ledger_now_.merge(*part);
    }
    return {};
  }

  Result<std::vector<RecordRow>> record_read() {
    const std::array<SqlParam, 1> bill = {SqlParam(std::string(bill_no_))};
    const std::string sql =
        "SELECT ROWTABLE, CAST(ROWKEY AS BIGINT), FACTS FROM VONTREL_POSTING_RECORD WHERE BILLNO=? ORDER BY 1, 2";
    auto rows = transaction_.connection().query(sql, bill);
    if (!rows) return fail(fmt::format("{} | SQL: {}", rows.error().message, sql), rows.error().kind);
    std::vector<RecordRow> record;
    for (const Row& row : *rows) {
      RecordRow recorded{trimmed(removal_text(row, 0)), removal_integer(row, 1), {}};
      auto facts = facts_parse(removal_text(row, 2));
      // A record that cannot be read tells nothing of what the posting
      // wrote: nothing is taken back on a guess.
      if (!facts) {
        return fail(fmt::format("This Doc: {}: the posting's record of {} {} cannot be read. Void/repost is blocked "
                                "to protect it: delete that row of {} in the accounting database, then void/repost "
                                "again.",
                                bill_no_, recorded.table, recorded.key, posting_record_table));
      }
      recorded.facts = std::move(*facts);
      record.push_back(std::move(recorded));
    }
    return record;
  }

  static std::vector<std::int64_t> keys_of(const std::map<std::int64_t, Facts>& rows) {
    std::vector<std::int64_t> keys;
    for (const auto& [key, facts] : rows) keys.push_back(key);
    return keys;
  }

  // Each recorded document locked and read by its key: one that is gone
  // was deleted, one whose facts differ was changed.
  Result<void> documents_judge(const DocumentTable& table, const std::map<std::int64_t, Facts>& posted) {
    auto now = reader_.documents_by_key(table, keys_of(posted), true);
    if (!now) return std::unexpected(now.error());
    const bool money_document = table.table == "AR_PM" || table.table == "AR_CF" || table.table == "GL_CB";
    const bool bill_document = !money_document;
    for (const auto& [key, facts] : posted) {
      const auto found = now->find(key);
      if (found == now->end()) continue;
      if (bill_document) judgement_.standing.emplace_back(table.table, key);
      if (money_document) {
        const auto number = found->second.find("number");
        judgement_.money_documents.push_back(
            {std::string(table.table), key,
             fmt::format("the {} {}{}", table.kind, table.type.empty() ? "" : std::string(table.type) + " ",
                         number == found->second.end() ? std::to_string(key) : number->second)});
      }
      auto changes = facts_changes(facts, found->second);
      if (auto kept = group_change_keep(found->second, changes); !kept) return kept;
      if (changes.empty()) continue;
      const auto posted_number = facts.find("number");
      const std::string number = posted_number == facts.end() ? std::to_string(key) : posted_number->second;
      const auto current_number = found->second.find("number");
      const bool renumbered = current_number != found->second.end() && current_number->second != number;
      const std::string shown = renumbered ? current_number->second : number;
      ChangedDocument changed;
      changed.name = document_name(table, shown);
      changed.documents = {{std::string(table.table), key}};
      const bool bill_numbered = !renumbered || bill_payment_number(current_number->second, bill_no_);
      for (const auto& [name, text] : changes) {
        changed.changes.push_back(text);
        changed.weight = heavier(changed.weight, fact_weight(table.table, name, voiding_, bill_numbered));
      }
      changed.action = changed_document_action(table, facts, number, changes, renumbered);
      changed_.push_back(std::move(changed));
    }
    return {};
  }

  // A payment, refund or cash book moved to another ledger group with its
  // lines (re-saved whole there) is the closure's to take back where it is:
  // its group is a change only where it lies apart from them, in a group
  // that holds no ledger line.
  Result<void> group_change_keep(const Facts& now, std::vector<std::pair<std::string, std::string>>& changes) {
    const auto moved = std::find_if(changes.begin(), changes.end(),
                                    [](const auto& change) { return change.first == "ledger group"; });
    if (moved == changes.end()) return {};
    const auto current = now.find("ledger group");
    const std::string group = current == now.end() ? std::string() : current->second;
    if (group.empty() || !std::all_of(group.begin(), group.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return {};
    auto lines = removal_rows(transaction_, fmt::format("SELECT FIRST 1 1 FROM GL_TRANS WHERE GLTRANSID={}", group));
    if (!lines) return std::unexpected(lines.error());
    if (!lines->empty()) changes.erase(moved);
    return {};
  }

  // The recorded movements locked by their keys and read under that lock:
  // those still there are taken back as they are now, whatever the
  // accountant did to their quantities, item or prices (the bill is posted
  // whole again); one deleted moved nothing more to take back. A movement
  // the accountant gave another document is that document's now and
  // refuses.
  Result<void> stock_rows_judge(const std::map<std::int64_t, Facts>& posted) {
    judgement_.stock_recorded = true;
    auto now = reader_.stock_rows(keys_of(posted), true);
    if (!now) return std::unexpected(now.error());
    for (const auto& [key, facts] : posted) {
      const auto found = now->find(key);
      if (found == now->end()) continue;
      const auto document = facts.find("document");
      const std::string current = found->second.facts["document"];
      if (document != facts.end() && document->second != current) {
        ChangedDocument changed;
        changed.name = fmt::format("the stock movement {} of item {}", key, found->second.movement.itemcode);
        changed.changes.push_back(fmt::format("document {}, posted {}", current, document->second));
        changed.action = "give it back to the bill's document or delete the movement in Ardeno-Account";
        changed.weight = FactWeight::refuses;
        changed_.push_back(std::move(changed));
        continue;
      }
      judgement_.movements.push_back(found->second.movement);
    }
    return {};
  }

  // The recorded knock-offs locked by their keys and read under that lock.
  // One the accountant gave other documents refuses with the rest of the
  // changes; one whose amount alone changed refuses once the closure, which
  // judges the amounts it settles with texts of its own, has judged: beside
  // the closure's refusal, or alone. One still as posted is one the closure
  // must take back; one deleted settles nothing more.
  Result<void> knock_offs_judge(const std::map<std::int64_t, Facts>& posted) {
    auto now = reader_.knock_offs(keys_of(posted), true);
    if (!now) return std::unexpected(now.error());
    for (const auto& [key, facts] : posted) {
      const auto found = now->find(key);
      if (found == now->end()) continue;
      const auto changes = facts_changes(facts, found->second);
      if (changes.empty()) {
        judgement_.money_documents.push_back(
            {std::string(knock_off_table), key,
             fmt::format("the knock-off {} of {} with {}", key, facts.at("from"), facts.at("to"))});
        continue;
      }
      ChangedDocument changed;
      changed.name = fmt::format("the knock-off {} of {} with {}", key, facts.at("from"), facts.at("to"));
      changed.documents = {{std::string(knock_off_table), key}};
      changed.knocked_off = {knock_off_side(facts.at("from")), knock_off_side(facts.at("to"))};
      for (const auto& [name, text] : changes) {
        changed.changes.push_back(text);
        changed.weight = heavier(changed.weight, name == "amount" ? FactWeight::after_closure : FactWeight::refuses);
      }
      changed.action = "undo the change to the knock-off in Ardeno-Account";
      changed_.push_back(std::move(changed));
    }
    return {};
  }

  // A ledger line re-saved under a new key is gone here and judged as the
  // closure judges its group; one still under its key must say what the
  // posting wrote, its dates as well.
  Result<void> ledger_lines_judge(const std::map<std::int64_t, Facts>& posted) {
    // Locked and read by ledger_lines_lock.
    const std::map<std::int64_t, FactsReader::LedgerLine>& now = ledger_now_;
    std::map<std::int64_t, ChangedDocument> by_group;
    for (const auto& [key, facts] : posted) {
      const auto found = now.find(key);
      if (found == now.end()) continue;
      if (found->second.reconciled_receipt) judgement_.reconciled_lines.push_back(key);
      const auto changes = facts_changes(facts, found->second.facts);
      if (changes.empty()) continue;
      std::vector<std::string> texts;
      FactWeight weight = FactWeight::beside;
      for (const auto& [name, text] : changes) {
        texts.push_back(text);
        // A line's account and amounts change with its document, which
        // the closure judges first; its dates are the line's own.
        const bool dated = name == "date" || name == "posting date";
        weight = heavier(weight, dated ? FactWeight::refuses : FactWeight::after_closure);
      }
      ledger_line_change_add(by_group, found->second.group, facts, texts, weight);
    }
    for (auto& [group, changed] : by_group) changed_.push_back(std::move(changed));
    return {};
  }

  Transaction& transaction_;
  const ColumnCache& columns_;
  std::string bill_no_;
  bool voiding_ = false;
  FactsReader reader_;
  // What the locked reads by number found: SL_CS, SL_CN, AR_PM, AR_CF.
  std::vector<std::vector<Row>> by_number_;
  // The recorded ledger lines still there, as they are now.
  std::map<std::int64_t, FactsReader::LedgerLine> ledger_now_;
  std::vector<ChangedDocument> changed_;
  RecordJudgement judgement_;
};

}  // namespace
}  // namespace record_rows

Result<RecordJudgement> posting_record_take_back_check(Transaction& transaction, const ColumnCache& columns,
                                                       std::string_view bill_no, bool voiding,
                                                       const PreviousPostingIdentity* previous) {
  return record_rows::RecordJudge(transaction, columns, bill_no, voiding, previous).check();
}

ClosureTaken closure_taken(std::initializer_list<const EarlierMoneyRows*> money) {
  ClosureTaken taken;
  for (const EarlierMoneyRows* read : money) {
    if (read == nullptr) continue;
    taken.payments.insert(taken.payments.end(), read->payment_keys.begin(), read->payment_keys.end());
    taken.cash_books.insert(taken.cash_books.end(), read->cash_book_keys.begin(), read->cash_book_keys.end());
    for (const EarlierKnockOff& knock_off : read->knock_offs) taken.knock_offs.push_back(knock_off.key);
    taken.ledger_lines.insert(taken.ledger_lines.end(), read->ledger_line_keys.begin(), read->ledger_line_keys.end());
  }
  return taken;
}

Result<void> unrecorded_receivables_check(std::string_view bill_no, const RecordJudgement& judgement,
                                          const EarlierPosting& earlier) {
  const std::string_view table = earlier.documents->receivable_table;
  const auto named = [&](std::int64_t key) {
    return std::any_of(judgement.receivables.begin(), judgement.receivables.end(),
                       [&](const auto& recorded) { return recorded.first == table && recorded.second == key; });
  };
  const bool of_kind = std::any_of(judgement.receivables.begin(), judgement.receivables.end(),
                                   [&](const auto& recorded) { return recorded.first == table; });
  if (!judgement.recorded || !of_kind) return {};
  for (const EarlierReceivable& receivable : earlier.receivables) {
    if (named(receivable.key)) continue;
    const std::string_view type = earlier.documents->receivable_document_type;
    // With none of the record's headers and receivables standing, its
    // payments and cash books still there would be left alone once that
    // receivable goes, which a re-post refuses in turn: the advice names
    // them now.
    std::vector<std::string> alone;
    if (judgement.standing.empty()) {
      for (const RecordJudgement::Document& document : judgement.money_documents) alone.push_back(document.name);
    }
    const std::string also = alone.empty()
                                 ? std::string()
                                 : fmt::format(", and delete {} of this bill, whose {} and receivable are gone,",
                                               fmt::join(alone, ", "),
                                               earlier.documents->document_type == "CN" ? "sales return" : "sale");
    // Once it is gone, a void meets the bill's sale standing without its
    // receivable.
    const bool half_left = judgement.voiding && earlier.receivables.size() == 1 &&
                           earlier.foreign_receivables.empty() && !earlier.header_keys.empty();
    EarlierPosting left = earlier;
    left.receivables.clear();
    return fail(fmt::format("This Doc: {} shares its number with {} {} of customer {}, amount {:.2f}, which the "
                            "bill's posting never wrote: its record does not name it. Nothing was written. Renumber "
                            "or delete that {} in Ardeno-Account{} before void/repost.{}",
                            bill_no, type, receivable.number, receivable.code, std::fabs(receivable.amount), type, also,
                            half_left ? half_posting_then(bill_no, left) : std::string()));
  }
  return {};
}

const BillDocumentSet* recorded_kind(const RecordJudgement& judgement) {
  const BillDocumentSet* kind = nullptr;
  for (const auto& [table, key] : judgement.standing) {
    const BillDocumentSet& of = bill_document_set_for(table == "SL_CN" || table == "AR_CN" ? -1 : 1);
    if (kind != nullptr && kind != &of) return nullptr;
    kind = &of;
  }
  return kind;
}

bool recorded_movements_give(const RecordJudgement& judgement, EarlierPosting& earlier) {
  if (!judgement.stock_recorded) return false;
  const BillDocumentSet& documents = *earlier.documents;
  earlier.movements.clear();
  for (const EarlierMovement& movement : judgement.movements) {
    if (movement.document_type == documents.document_type) earlier.movements.push_back(movement);
  }
  earlier.recorded_header_keys.clear();
  for (const auto& [table, key] : judgement.headers) {
    if (table == documents.header_table) earlier.recorded_header_keys.push_back(key);
  }
  return true;
}

}  // namespace vontrel::accounting::bill_posting
