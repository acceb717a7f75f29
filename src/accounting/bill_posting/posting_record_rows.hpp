#pragma once
// The record's rows and the facts of the documents they name, as read from
// the accounting database (posting_record.hpp): shared by the record's
// writer, its proof, the take-back's judgement and the fallback's.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/bill_posting/earlier_posting.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting::record_rows {

// A document table the record names, with the name the refusal gives its
// documents and the table of its lines (none when it has none).
struct DocumentTable {
  std::string_view table;
  std::string_view kind;
  std::string_view type;
  std::string_view detail_table;
};

inline constexpr DocumentTable document_tables[] = {
    {"SL_CS", "cash sale", "CS", "SL_CSDTL"},
    {"SL_CN", "sales return", "CN", "SL_CNDTL"},
    {"AR_IV", "receivable", "IV", "AR_IVDTL"},
    {"AR_CN", "receivable", "CN", "AR_CNDTL"},
    {"AR_PM", "payment", "PM", ""},
    {"AR_CF", "refund", "CF", ""},
    {"GL_CB", "cash book", "", "GL_CBDTL"},
};
inline constexpr std::string_view ledger_table = "GL_TRANS";
inline constexpr std::string_view stock_table = "ST_TR";
inline constexpr std::string_view knock_off_table = "AR_KNOCKOFF";

const DocumentTable* document_table(std::string_view table);

// The database ignores trailing blanks when it compares texts; so does the
// record.
std::string trimmed(std::string text);

using Facts = std::map<std::string, std::string>;

struct RecordRow {
  std::string table;
  std::int64_t key = 0;
  Facts facts;
};

// The facts of the rows of `table` that `where` selects, each by its key;
// locked first when `lock`.
class FactsReader {
 public:
  FactsReader(Transaction& transaction, const ColumnCache& columns) : transaction_(transaction), columns_(columns) {}

  Result<std::map<std::int64_t, Facts>> documents(const DocumentTable& table, const std::string& where, bool lock);
  Result<std::map<std::int64_t, Facts>> documents_by_key(const DocumentTable& table,
                                                         const std::vector<std::int64_t>& keys, bool lock);

  // Ledger lines: their account, debit and credit in cents, and dates;
  // `group` and `from` (type and key) come beside them for the writer.
  struct LedgerLine {
    std::int64_t group = 0;
    std::string from_type;
    std::int64_t from_key = 0;
    Facts facts;
    // A receipt's bank line (an OR line of table type M) the accountant
    // bank reconciled: no fact of the posting's, judged on its own.
    bool reconciled_receipt = false;
  };
  // `reconciliation`: the receipt lines' reconciliation read too, which
  // only the take-back judges.
  Result<std::map<std::int64_t, LedgerLine>> ledger_lines(const std::string& where, bool lock,
                                                          bool reconciliation = false);

  // Stock movements by their TRANSNO: the document they belong to, item,
  // location, quantity, cost and price as the database holds them (their
  // exact decimal text); the item and quantity beside them for the
  // take-back.
  struct StockRow {
    EarlierMovement movement;
    Facts facts;
  };
  Result<std::map<std::int64_t, StockRow>> stock_rows(const std::vector<std::int64_t>& keys, bool lock);

  // Knock-offs by their DOCKEY: the documents they join and their amount
  // in cents.
  Result<std::map<std::int64_t, Facts>> knock_offs(const std::vector<std::int64_t>& keys, bool lock);

 private:
  // Run once, locked or not: the transaction holds the posting's own locks
  // by now, so a lock that lost its round may be one of a circle of waits,
  // which only the whole posting, rolled back and run again, gets past.
  Result<std::vector<Row>> query(const std::string& sql);

  // The accounts and amounts of each document's lines, as one digest: read
  // after the documents, whose lock the accountant's change of a line
  // takes as well.
  Result<void> lines_add(const DocumentTable& table, std::map<std::int64_t, Facts>& found);

  Transaction& transaction_;
  const ColumnCache& columns_;
};

std::string facts_text(const Facts& facts);

// The record's own text, read as every JSON text from the database is;
// none when it is not the object of texts the posting wrote.
std::optional<Facts> facts_parse(const std::string& text);

// The bill's own number or one of its payments' ("BILLNO-n"), as SQL.
std::string payment_numbers_where(std::string_view bill_no);

// A knock-off's side ("PM 123") as its table and key.
std::pair<std::string, std::int64_t> knock_off_side(const std::string& side);

// Whether the flag `name` is set.
bool flag_set(const Facts& facts, const char* name);

// The fact `name`, empty when there is none.
std::string fact_of(const Facts& facts, const char* name);

}  // namespace vontrel::accounting::bill_posting::record_rows
