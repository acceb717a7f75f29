// The fallback's judgement of a bill posted before the record existed: what
// its documents say of each other.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accounting/access/in_list_batches.hpp"
#include "accounting/bill_posting/posting_money.hpp"
#include "accounting/bill_posting/posting_record.hpp"
#include "accounting/bill_posting/posting_record_refusals.hpp"
#include "accounting/bill_posting/posting_record_rows.hpp"

namespace vontrel::accounting::bill_posting {
namespace record_rows {
namespace {

// Live as the posting writes a document: not cancelled, status 0 (or none).
bool written_live(const Facts& facts) {
  const std::string status = fact_of(facts, "status");
  return !flag_set(facts, "cancelled") && (status.empty() || status == "0");
}

// Cancelled as the void leaves a header or receivable.
bool voided_shape(const Facts& facts) { return flag_set(facts, "cancelled") && fact_of(facts, "status") == "-10"; }

// The value most of `votes` hold; on a tie, `tie` where it is one of the
// most held, else the first of them.
std::string most_held(const std::vector<std::string>& votes, const std::string& tie) {
  std::map<std::string, int> counts;
  for (const std::string& vote : votes) ++counts[vote];
  int most = 0;
  for (const auto& [value, count] : counts) most = std::max(most, count);
  if (const auto found = counts.find(tie); found != counts.end() && found->second == most) return tie;
  for (const std::string& vote : votes) {
    if (counts[vote] == most) return vote;
  }
  return tie;
}

class UnrecordedJudge {
 public:
  UnrecordedJudge(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                  const RecordJudgement& judgement)
      : bill_no_(bill_no), judgement_(judgement), reader_(transaction, columns) {}

  Result<void> check(const EarlierPosting& earlier, const EarlierMoneyRows& money) {
    if (auto judged = amounts_judge(earlier); !judged) return judged;
    const BillDocumentSet& set = *earlier.documents;
    const std::pair<std::string_view, const std::vector<std::int64_t>*> tables[] = {
        {set.header_table, &earlier.header_keys},
        {set.receivable_table, &money.receivable_keys},
        {set.payment_table, &money.payment_keys},
        {"GL_CB", &money.cash_book_keys},
    };
    // Every one of them is locked by now (the headers by the bill's
    // numbers, the rest by the closure, its lines last), so what is judged
    // here is what the take-back removes.
    for (const auto& [name, keys] : tables) {
      const DocumentTable* table = document_table(name);
      if (table == nullptr || keys->empty()) continue;
      auto read = reader_.documents_by_key(*table, *keys, false);
      if (!read) return std::unexpected(read.error());
      for (auto& [key, facts] : *read) documents_.push_back({table, key, std::move(facts)});
    }
    for (const std::string& list : in_list_batches(money.ledger_line_keys)) {
      auto part = reader_.ledger_lines(fmt::format("DOCKEY IN ({})", list), false);
      if (!part) return std::unexpected(part.error());
      lines_.merge(*part);
    }
    if (auto judged = payments_judge(earlier, money); !judged) return judged;
    identity_find(set.header_table);
    const bool cancels_judged = !judgement_.voiding && !void_shape(set);
    for (const Document& document : documents_) document_judge(document, cancels_judged);
    std::map<std::int64_t, ChangedDocument> by_group;
    for (const auto& [key, line] : lines_) {
      Facts posted = line.facts;
      // A date the layout leaves empty says nothing of the posting.
      for (const char* name : {"date", "posting date"}) {
        if (!fact_of(posted, name).empty() && !date_.empty()) posted[name] = date_;
      }
      const auto changes = facts_changes(posted, line.facts);
      if (changes.empty()) continue;
      std::vector<std::string> texts;
      for (const auto& [name, text] : changes) texts.push_back(text);
      ledger_line_change_add(by_group, line.group, posted, texts, FactWeight::refuses);
    }
    for (auto& [group, changed] : by_group) changed_.push_back(std::move(changed));
    if (changed_.empty()) return {};
    return fail(refusal_text(bill_no_, changed_, false));
  }

 private:
  struct Document {
    const DocumentTable* table = nullptr;
    std::int64_t key = 0;
    Facts facts;
  };

  // A posting of the bill writes its header and its receivable with the
  // bill's whole amount (its payments share it out). While the header
  // stands, its identity was matched and the closure holds the receivable
  // to its amount. With the header gone, the previous posting's identity
  // is all that tells: a receivable of another amount than the one it
  // names was never that posting's, and is the accountant's. Without the
  // identity and the header, nothing tells an accountant's receivable of
  // the customer under the number from the bill's.
  Result<void> amounts_judge(const EarlierPosting& earlier) const {
    if (!judgement_.previous || !earlier.header_keys.empty()) return {};
    if (&bill_document_set_for(judgement_.previous->docamt) != earlier.documents) return {};
    const std::int64_t posted = money_cents(std::fabs(judgement_.previous->docamt));
    for (const EarlierReceivable& receivable : earlier.receivables) {
      if (money_cents(std::fabs(receivable.amount)) == posted) continue;
      return fail(fmt::format(
          "This Doc: {} shares its number with {} {} of customer {}, amount {:.2f}, which the bill's posting of "
          "{:.2f} never wrote. Nothing was written. Renumber or delete that {} in Ardeno-Account before "
          "void/repost.",
          bill_no_, earlier.documents->receivable_document_type, receivable.number, receivable.code,
          std::fabs(receivable.amount), std::fabs(judgement_.previous->docamt),
          earlier.documents->receivable_document_type));
    }
    return {};
  }

  // A posting of the bill shares its amount out between its payments (each
  // with its cash book and its knock-off of the receivable), the rest on
  // credit: no payment, cash book or knock-off of it is larger than the
  // bill, and its payments and its cash books each add up to the bill at
  // most. The previous posting's identity names that amount: a payment or
  // cash book under the bill's numbers that it rules out was never that
  // posting's, and is the accountant's. Without the identity the closure
  // holds them to the header's payment or to each other, which an
  // accountant's receipt with its own cash book passes.
  Result<void> payments_judge(const EarlierPosting& earlier, const EarlierMoneyRows& money) const {
    if (!judgement_.previous) return {};
    if (&bill_document_set_for(judgement_.previous->docamt) != earlier.documents) return {};
    const std::int64_t posted = money_cents(std::fabs(judgement_.previous->docamt));
    std::vector<std::string> named;
    for (const std::string_view table : {earlier.documents->payment_table, std::string_view("GL_CB")}) {
      std::vector<std::string> of_table;
      std::int64_t total = 0;
      bool larger = false;
      for (const Document& document : documents_) {
        if (document.table->table != table) continue;
        const std::int64_t cents = std::llabs(std::strtoll(fact_of(document.facts, "amount").c_str(), nullptr, 10));
        total += cents;
        const std::string number = fact_of(document.facts, "number");
        const std::string name = fmt::format(
            "{}, amount {:.2f}", document_name(*document.table, number.empty() ? std::to_string(document.key) : number),
            cents_money(cents));
        if (cents > posted) {
          larger = true;
          named.push_back(name);
        }
        of_table.push_back(name);
      }
      if (!larger && total > posted) named.insert(named.end(), of_table.begin(), of_table.end());
    }
    for (const EarlierKnockOff& knock_off : money.knock_offs) {
      if (money_cents(std::fabs(knock_off.amount)) <= posted || !named.empty()) continue;
      named.push_back(fmt::format("the knock-off of {} {} against {} {}, amount {:.2f}", knock_off.from_type,
                                  knock_off.from_key, knock_off.to_type, knock_off.to_key,
                                  std::fabs(knock_off.amount)));
    }
    if (named.empty()) return {};
    return fail(fmt::format("This Doc: {0} shares its numbers with {1}, which the bill's posting of {2:.2f} never "
                            "wrote: its payments share out {2:.2f} at most. Nothing was written. Renumber or delete "
                            "{3} in Ardeno-Account before void/repost.",
                            bill_no_, fmt::join(named, " and "), std::fabs(judgement_.previous->docamt),
                            named.size() == 1 ? "it" : "them"));
  }

  // The void's own shape: every header and receivable cancelled by it,
  // no payment, cash book or ledger line left.
  bool void_shape(const BillDocumentSet& set) const {
    if (!lines_.empty()) return false;
    for (const Document& document : documents_) {
      const bool money_document = document.table->table == set.payment_table || document.table->table == "GL_CB";
      if (money_document || !voided_shape(document.facts)) return false;
    }
    return !documents_.empty();
  }

  // The date and customer the earlier posting wrote: its own identity where
  // the request carries it, else what most of the bill's documents and
  // ledger groups hold (each group one vote, while its lines agree).
  void identity_find(std::string_view header_table) {
    if (judgement_.previous) {
      date_ = judgement_.previous->docdate;
      customer_ = trimmed(judgement_.previous->code);
      return;
    }
    std::vector<std::string> dates;
    std::vector<std::string> customers;
    std::string header_date;
    std::string header_customer;
    for (const Document& document : documents_) {
      if (!fact_of(document.facts, "date").empty()) dates.push_back(fact_of(document.facts, "date"));
      if (!fact_of(document.facts, "customer").empty()) customers.push_back(fact_of(document.facts, "customer"));
      if (document.table->table == header_table && header_date.empty()) {
        header_date = fact_of(document.facts, "date");
        header_customer = fact_of(document.facts, "customer");
      }
    }
    std::map<std::int64_t, std::set<std::string>> group_dates;
    for (const auto& [key, line] : lines_) group_dates[line.group].insert(fact_of(line.facts, "date"));
    for (const auto& [group, held] : group_dates) {
      if (held.size() == 1 && !held.begin()->empty()) dates.push_back(*held.begin());
    }
    date_ = most_held(dates, header_date);
    customer_ = most_held(customers, header_customer);
  }

  void document_judge(const Document& document, bool cancels_judged) {
    Facts posted = document.facts;
    if (!fact_of(posted, "date").empty() && !date_.empty()) posted["date"] = date_;
    if (!fact_of(posted, "customer").empty() && !customer_.empty()) posted["customer"] = customer_;
    if (cancels_judged && !written_live(document.facts)) {
      if (posted.contains("cancelled")) posted["cancelled"] = "FALSE";
      if (posted.contains("status") && !posted["status"].empty()) posted["status"] = "0";
    }
    const auto changes = facts_changes(posted, document.facts);
    if (changes.empty()) return;
    ChangedDocument changed;
    const std::string number = fact_of(document.facts, "number");
    changed.name = document_name(*document.table, number.empty() ? std::to_string(document.key) : number);
    for (const auto& [name, text] : changes) changed.changes.push_back(text);
    changed.action = document_undo_action(*document.table);
    changed.weight = FactWeight::refuses;
    changed_.push_back(std::move(changed));
  }

  std::string bill_no_;
  const RecordJudgement& judgement_;
  FactsReader reader_;
  std::vector<Document> documents_;
  std::map<std::int64_t, FactsReader::LedgerLine> lines_;
  std::string date_;
  std::string customer_;
  std::vector<ChangedDocument> changed_;
};

}  // namespace
}  // namespace record_rows

Result<void> unrecorded_take_back_check(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                                        const RecordJudgement& judgement, const EarlierPosting& earlier,
                                        const EarlierMoneyRows& money) {
  if (judgement.recorded) return {};
  return record_rows::UnrecordedJudge(transaction, columns, bill_no, judgement).check(earlier, money);
}

}  // namespace vontrel::accounting::bill_posting
