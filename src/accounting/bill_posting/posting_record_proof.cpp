#include "accounting/bill_posting/posting_record_proof.hpp"

#include <fmt/format.h>

#include <set>
#include <string_view>
#include <utility>

#include "accounting/access/in_list_batches.hpp"
#include "accounting/bill_posting/earlier_money_rows.hpp"
#include "accounting/bill_posting/posting_record.hpp"
#include "accounting/bill_posting/posting_record_refusals.hpp"
#include "accounting/bill_posting/removal_reads.hpp"

namespace vontrel::accounting::bill_posting::record_rows {
namespace {

// Whether the rows of a bill's record hold for the documents the bill's
// numbers find: a document the bill's number or one of its payments'
// numbers was recorded for, or one the locked reads by number found; a
// stock movement of one of those headers; a knock-off between those
// documents; a ledger line in a group those documents name or one of whose
// lines is drawn from one of them. A knock-off side or line drawn from a
// document the record does not name is looked up by its key, and holds when
// that document carries the bill's numbers. Only a hand edit of the
// program's own table makes a row that does not hold.
class RecordProof {
 public:
  RecordProof(Transaction& transaction, const ColumnCache& columns, const std::string& bill_no)
      : transaction_(transaction), columns_(columns), bill_no_(bill_no) {}

  Result<void> check(const std::vector<RecordRow>& record, const std::vector<std::vector<Row>>& by_number,
                     const std::map<std::int64_t, FactsReader::LedgerLine>& lines) {
    found_by_number_add(by_number);
    std::map<std::string, std::vector<std::int64_t>> recorded;
    std::vector<std::string> unproven;
    for (const RecordRow& row : record) {
      const DocumentTable* table = document_table(row.table);
      if (table == nullptr) continue;
      const std::string number = fact_of(row.facts, "number");
      if (!bills_number(number) && !documents_.contains({row.table, row.key})) {
        unproven.push_back(
            fmt::format("{} {} (number {}, not this bill's)", row.table, row.key, fact_shown("number", number)));
        continue;
      }
      document_add(*table, row.key);
      recorded[row.table].push_back(row.key);
    }
    for (const auto& [table, keys] : recorded) {
      if (auto named = groups_read(table, keys, false); !named) return named;
    }
    std::set<std::int64_t> candidates = links_unproven(record, lines);
    if (!candidates.empty()) {
      const std::vector<std::int64_t> keys(candidates.begin(), candidates.end());
      for (std::string_view table : {"AR_IV", "AR_CN", "AR_PM", "AR_CF", "GL_CB"}) {
        if (auto found = groups_read(std::string(table), keys, true); !found) return found;
      }
    }
    links_judge(record, lines, unproven);
    if (unproven.empty()) return {};
    return fail(fmt::format("This Doc: {0}: the program's record of this bill does not match what the accounting "
                            "database holds under the bill's numbers: {1}. Those rows of {2} were not written by this "
                            "bill's posting, and nothing was written. Delete the rows of {2} whose BILLNO is {0} in "
                            "the accounting database (the bill is then taken back by its documents alone), then "
                            "void/repost again.",
                            bill_no_, fmt::join(unproven, ", "), posting_record_table));
  }

 private:
  bool bills_number(const std::string& number) const { return bill_payment_number(number, bill_no_); }

  void document_add(const DocumentTable& table, std::int64_t key) {
    documents_.emplace(std::string(table.table), key);
    keys_.insert(key);
    if (table.table == "SL_CS" || table.table == "SL_CN")
      movement_documents_.insert(fmt::format("{} {}", table.type, key));
  }

  // The locked reads by number: SL_CS, SL_CN (their keys), AR_PM, AR_CF
  // (their keys and groups).
  void found_by_number_add(const std::vector<std::vector<Row>>& by_number) {
    const std::string_view tables[] = {"SL_CS", "SL_CN", "AR_PM", "AR_CF"};
    for (std::size_t i = 0; i < by_number.size() && i < std::size(tables); ++i) {
      for (const Row& row : by_number[i]) {
        document_add(*document_table(tables[i]), removal_integer(row, 0));
        if (i >= 2) groups_.insert(removal_integer(row, 1));
      }
    }
  }

  // The groups the documents of `table` under `keys` name as they are now:
  // a receivable its pair G and G + 1, a payment, refund or cash book its
  // own. With `by_number`, only those that carry the bill's numbers, which
  // are then the bill's documents too.
  Result<void> groups_read(const std::string& table, const std::vector<std::int64_t>& keys, bool by_number) {
    if (table == "SL_CS" || table == "SL_CN" || !column_cache_has(columns_, table, "GLTRANSID")) return {};
    const bool receivable = table == "AR_IV" || table == "AR_CN";
    for (const std::string& list : in_list_batches(keys)) {
      const std::string sql = fmt::format(
          "SELECT CAST(DOCKEY AS BIGINT), CAST(GLTRANSID AS BIGINT), DOCNO FROM {} WHERE DOCKEY IN ({})", table, list);
      auto rows = transaction_.connection().query(sql);
      if (!rows)
        return std::unexpected(Error(fmt::format("{} | SQL: {}", rows.error().message, sql), rows.error().kind));
      for (const Row& row : *rows) {
        if (by_number && !bills_number(trimmed(removal_text(row, 2)))) continue;
        if (by_number) document_add(*document_table(table), removal_integer(row, 0));
        groups_.insert(removal_integer(row, 1));
        if (receivable) groups_.insert(removal_integer(row, 1) + 1);
      }
    }
    return {};
  }

  // The keys the record's knock-offs and ledger lines are drawn from that
  // are not yet known as the bill's documents.
  std::set<std::int64_t> links_unproven(const std::vector<RecordRow>& record,
                                        const std::map<std::int64_t, FactsReader::LedgerLine>& lines) const {
    std::set<std::int64_t> keys;
    for (const RecordRow& row : record) {
      if (row.table != knock_off_table) continue;
      for (const char* side : {"from", "to"}) {
        const auto document = knock_off_side(fact_of(row.facts, side));
        if (!documents_.contains(document)) keys.insert(document.second);
      }
    }
    for (const auto& [key, line] : lines) {
      if (!groups_.contains(line.group) && !keys_.contains(line.from_key)) keys.insert(line.from_key);
    }
    return keys;
  }

  void links_judge(const std::vector<RecordRow>& record, const std::map<std::int64_t, FactsReader::LedgerLine>& lines,
                   std::vector<std::string>& unproven) {
    for (const RecordRow& row : record) {
      if (row.table == stock_table) {
        const std::string document = fact_of(row.facts, "document");
        if (movement_documents_.contains(document)) continue;
        unproven.push_back(fmt::format("{} {} (of {}, not this bill's document)", row.table, row.key,
                                       fact_shown("document", document)));
      } else if (row.table == knock_off_table) {
        const std::string from = fact_of(row.facts, "from");
        const std::string to = fact_of(row.facts, "to");
        if (documents_.contains(knock_off_side(from)) && documents_.contains(knock_off_side(to))) continue;
        unproven.push_back(
            fmt::format("{} {} (of {} with {}, not this bill's documents)", row.table, row.key, from, to));
      }
    }
    // A group one of whose lines is drawn from one of the bill's documents
    // is theirs too: a receivable the accountant deleted names its group no
    // more, and its debtor line still points at it.
    for (const auto& [key, line] : lines) {
      if (keys_.contains(line.from_key)) groups_.insert(line.group);
    }
    for (const auto& [key, line] : lines) {
      if (groups_.contains(line.group)) continue;
      unproven.push_back(fmt::format("{} {} (in ledger group {}, not this bill's)", ledger_table, key, line.group));
    }
  }

  Transaction& transaction_;
  const ColumnCache& columns_;
  const std::string& bill_no_;
  std::set<std::pair<std::string, std::int64_t>> documents_;
  std::set<std::int64_t> keys_;
  std::set<std::string> movement_documents_;
  std::set<std::int64_t> groups_;
};

}  // namespace

Result<void> record_proof_check(Transaction& transaction, const ColumnCache& columns, const std::string& bill_no,
                                const std::vector<RecordRow>& record, const std::vector<std::vector<Row>>& by_number,
                                const std::map<std::int64_t, FactsReader::LedgerLine>& lines) {
  RecordProof proof(transaction, columns, bill_no);
  return proof.check(record, by_number, lines);
}

}  // namespace vontrel::accounting::bill_posting::record_rows
