#include "accounting/bill_posting/posting_record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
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
#include "records/json_text.hpp"
#include "shared/ascii.hpp"
#include "shared/json.hpp"
#include "shared/sha256.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

// The name as stored, padded, compared as it is: a TRIM around it would
// keep the lookup off the name's index and read every table's row.
constexpr std::string_view table_count_sql =
    "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='VONTREL_POSTING_RECORD'";
// The bill's number leads the key, so that the record of one bill is read
// and replaced through the key's index; one statement creates it all, so
// that two counters creating it at once meet on that statement alone.
constexpr std::string_view create_table_sql =
    "CREATE TABLE VONTREL_POSTING_RECORD (BILLNO VARCHAR(100) NOT NULL, ROWTABLE VARCHAR(31) NOT NULL, ROWKEY "
    "BIGINT NOT NULL, FACTS BLOB SUB_TYPE TEXT, CONSTRAINT PK_VONTREL_POSTING_RECORD PRIMARY KEY (BILLNO, ROWTABLE, "
    "ROWKEY))";

// Record rows inserted by one statement: a long bill's ledger lines are
// each a row, and one block of them stays well inside a statement's size
// and the 256 table contexts a statement may open.
constexpr std::size_t rows_per_insert_statement = 100;

// A document table the record names, with the name the refusal gives its
// documents and the table of its lines (none when it has none).
struct DocumentTable {
  std::string_view table;
  std::string_view kind;
  std::string_view type;
  std::string_view detail_table;
};

constexpr DocumentTable document_tables[] = {
    {"SL_CS", "cash sale", "CS", "SL_CSDTL"},
    {"SL_CN", "sales return", "CN", "SL_CNDTL"},
    {"AR_IV", "receivable", "IV", "AR_IVDTL"},
    {"AR_CN", "receivable", "CN", "AR_CNDTL"},
    {"AR_PM", "payment", "PM", ""},
    {"AR_CF", "refund", "CF", ""},
    {"GL_CB", "cash book", "", "GL_CBDTL"},
};
constexpr std::string_view ledger_table = "GL_TRANS";
constexpr std::string_view stock_table = "ST_TR";
constexpr std::string_view knock_off_table = "AR_KNOCKOFF";

const DocumentTable* document_table(std::string_view table) {
  for (const DocumentTable& known : document_tables) {
    if (known.table == table) return &known;
  }
  return nullptr;
}

// The database ignores trailing blanks when it compares texts; so does the
// record.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string money_text(std::int64_t cents) { return fmt::format("{:.2f}", cents_money(cents)); }

// One fact of a document: its name in the refusal, and how it is read.
struct FactColumn {
  std::string_view column;
  std::string_view name;
  std::string_view select;  // "{}" stands for the column
};

constexpr FactColumn fact_columns[] = {
    {"DOCNO", "number", "{}"},
    {"CODE", "customer", "{}"},
    {"CANCELLED", "cancelled", "CAST({} AS VARCHAR(10))"},
    {"STATUS", "status", "CAST({} AS VARCHAR(20))"},
    {"DOCAMT", "amount", "CAST(COALESCE({},0) AS DOUBLE PRECISION)"},
    {"DOCDATE", "date", "CAST({} AS VARCHAR(10))"},
};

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

  Result<std::map<std::int64_t, Facts>> documents(const DocumentTable& table, const std::string& where, bool lock) {
    std::vector<const FactColumn*> present;
    std::string select = "SELECT CAST(DOCKEY AS BIGINT)";
    for (const FactColumn& fact : fact_columns) {
      if (!column_cache_has(columns_, table.table, fact.column)) continue;
      present.push_back(&fact);
      select += ", " + fmt::format(fmt::runtime(fact.select), fact.column);
    }
    auto rows = query(fmt::format("{} FROM {} WHERE {}{}", select, table.table, where, lock ? " WITH LOCK" : ""));
    if (!rows) return std::unexpected(rows.error());
    std::map<std::int64_t, Facts> found;
    for (const Row& row : *rows) {
      Facts& facts = found[removal_integer(row, 0)];
      for (std::size_t i = 0; i < present.size(); ++i) {
        const bool amount = present[i]->column == "DOCAMT";
        facts[std::string(present[i]->name)] = amount ? std::to_string(money_cents(removal_number(row, i + 1)))
                                                      : trimmed(removal_text(row, i + 1));
      }
    }
    if (auto lines = lines_add(table, found); !lines) return std::unexpected(lines.error());
    return found;
  }

  Result<std::map<std::int64_t, Facts>> documents_by_key(const DocumentTable& table,
                                                         const std::vector<std::int64_t>& keys, bool lock) {
    std::map<std::int64_t, Facts> found;
    for (const std::string& list : in_list_batches(keys)) {
      auto part = documents(table, fmt::format("DOCKEY IN ({})", list), lock);
      if (!part) return std::unexpected(part.error());
      found.merge(*part);
    }
    return found;
  }

  // Ledger lines: their account, debit and credit in cents, and dates;
  // `group` and `from` (type and key) come beside them for the writer.
  struct LedgerLine {
    std::int64_t group = 0;
    std::string from_type;
    std::int64_t from_key = 0;
    Facts facts;
  };
  Result<std::map<std::int64_t, LedgerLine>> ledger_lines(const std::string& where, bool lock) {
    std::string select = "SELECT CAST(DOCKEY AS BIGINT), CAST(GLTRANSID AS BIGINT), FROMDOCTYPE, CAST(FROMKEY AS "
                         "BIGINT), CODE, CAST(COALESCE(DR,0) AS DOUBLE PRECISION), CAST(COALESCE(CR,0) AS DOUBLE "
                         "PRECISION), CAST(DOCDATE AS VARCHAR(10))";
    const bool post_date = column_cache_has(columns_, ledger_table, "POSTDATE");
    if (post_date) select += ", CAST(POSTDATE AS VARCHAR(10))";
    auto rows = query(fmt::format("{} FROM GL_TRANS WHERE {}{}", select, where, lock ? " WITH LOCK" : ""));
    if (!rows) return std::unexpected(rows.error());
    std::map<std::int64_t, LedgerLine> found;
    for (const Row& row : *rows) {
      LedgerLine& line = found[removal_integer(row, 0)];
      line.group = removal_integer(row, 1);
      line.from_type = trimmed(removal_text(row, 2));
      line.from_key = removal_integer(row, 3);
      line.facts = {{"account", trimmed(removal_text(row, 4))},
                    {"debit", std::to_string(money_cents(removal_number(row, 5)))},
                    {"credit", std::to_string(money_cents(removal_number(row, 6)))},
                    {"date", trimmed(removal_text(row, 7))}};
      if (post_date) line.facts["posting date"] = trimmed(removal_text(row, 8));
    }
    return found;
  }

  // Stock movements by their TRANSNO: the document they belong to, item,
  // location, quantity, cost and price as the database holds them (their
  // exact decimal text); the item and quantity beside them for the
  // take-back.
  struct StockRow {
    EarlierMovement movement;
    Facts facts;
  };
  Result<std::map<std::int64_t, StockRow>> stock_rows(const std::vector<std::int64_t>& keys, bool lock) {
    std::map<std::int64_t, StockRow> found;
    if (keys.empty() || !columns_.contains(std::string(stock_table))) return found;
    std::vector<std::string_view> exact;
    std::string select = "SELECT CAST(TRANSNO AS BIGINT), ITEMCODE, DOCTYPE, CAST(DOCKEY AS BIGINT), "
                         "CAST(COALESCE(QTY,0) AS DOUBLE PRECISION)";
    for (std::string_view column : {"QTY", "LOCATION", "COST", "PRICE"}) {
      if (!column_cache_has(columns_, stock_table, column)) continue;
      exact.push_back(column);
      select += fmt::format(", CAST({} AS VARCHAR(60))", column);
    }
    for (const std::string& list : in_list_batches(keys)) {
      auto rows = query(fmt::format("{} FROM ST_TR WHERE TRANSNO IN ({}){}", select, list, lock ? " WITH LOCK" : ""));
      if (!rows) return std::unexpected(rows.error());
      for (const Row& row : *rows) {
        StockRow& stock = found[removal_integer(row, 0)];
        stock.movement = {removal_integer(row, 0), trimmed(removal_text(row, 1)), removal_number(row, 4),
                          trimmed(removal_text(row, 2))};
        stock.facts = {{"item", stock.movement.itemcode},
                       {"document", fmt::format("{} {}", stock.movement.document_type, removal_integer(row, 3))}};
        for (std::size_t i = 0; i < exact.size(); ++i) {
          const std::string name = exact[i] == "QTY" ? std::string("quantity") : shared::ascii_lower(exact[i]);
          stock.facts[name] = trimmed(removal_text(row, 5 + i));
        }
      }
    }
    return found;
  }

  // Knock-offs by their DOCKEY: the documents they join and their amount
  // in cents.
  Result<std::map<std::int64_t, Facts>> knock_offs(const std::vector<std::int64_t>& keys, bool lock) {
    std::map<std::int64_t, Facts> found;
    if (keys.empty()) return found;
    for (const std::string& list : in_list_batches(keys)) {
      auto rows = query(fmt::format("SELECT CAST(DOCKEY AS BIGINT), FROMDOCTYPE, CAST(FROMDOCKEY AS BIGINT), "
                                    "TODOCTYPE, CAST(TODOCKEY AS BIGINT), CAST(COALESCE(KOAMT,0) AS DOUBLE PRECISION) "
                                    "FROM AR_KNOCKOFF WHERE DOCKEY IN ({}){}",
                                    list, lock ? " WITH LOCK" : ""));
      if (!rows) return std::unexpected(rows.error());
      for (const Row& row : *rows) {
        found[removal_integer(row, 0)] = {
            {"from", fmt::format("{} {}", trimmed(removal_text(row, 1)), removal_integer(row, 2))},
            {"to", fmt::format("{} {}", trimmed(removal_text(row, 3)), removal_integer(row, 4))},
            {"amount", std::to_string(money_cents(removal_number(row, 5)))}};
      }
    }
    return found;
  }

 private:
  // Run once, locked or not: the transaction holds the posting's own locks
  // by now, so a lock that lost its round may be one of a circle of waits,
  // which only the whole posting, rolled back and run again, gets past.
  Result<std::vector<Row>> query(const std::string& sql) {
    auto rows = transaction_.connection().query(sql);
    if (!rows) return fail(fmt::format("{} | SQL: {}", rows.error().message, sql));
    return rows;
  }

  // The accounts and amounts of each document's lines, as one digest: read
  // after the documents, whose lock the accountant's change of a line
  // takes as well.
  Result<void> lines_add(const DocumentTable& table, std::map<std::int64_t, Facts>& found) {
    if (table.detail_table.empty() || found.empty() || !column_cache_has(columns_, table.detail_table, "AMOUNT"))
      return {};
    const bool account = column_cache_has(columns_, table.detail_table, "ACCOUNT");
    std::vector<std::int64_t> keys;
    for (const auto& [key, facts] : found) keys.push_back(key);
    std::map<std::int64_t, std::vector<std::string>> lines;
    for (const std::string& list : in_list_batches(keys)) {
      auto rows = query(fmt::format("SELECT CAST(DOCKEY AS BIGINT), {}, CAST(COALESCE(AMOUNT,0) AS DOUBLE PRECISION) "
                                    "FROM {} WHERE DOCKEY IN ({})",
                                    account ? "ACCOUNT" : "''", table.detail_table, list));
      if (!rows) return std::unexpected(rows.error());
      for (const Row& row : *rows) {
        lines[removal_integer(row, 0)].push_back(
            fmt::format("{} {}", trimmed(removal_text(row, 1)), money_cents(removal_number(row, 2))));
      }
    }
    for (auto& [key, facts] : found) {
      std::vector<std::string>& of_document = lines[key];
      std::sort(of_document.begin(), of_document.end());
      std::string all;
      for (const std::string& line : of_document) all += line + "\n";
      facts["lines"] = fmt::format("{} lines {}", of_document.size(), shared::sha256_hex(all).substr(0, 16));
    }
    return {};
  }

  Transaction& transaction_;
  const ColumnCache& columns_;
};

std::string facts_text(const Facts& facts) {
  Json object = Json::object();
  for (const auto& [name, value] : facts) object[name] = value;
  return object.dump();
}

// The record's own text, read as every JSON text from the database is;
// none when it is not the object of texts the posting wrote.
std::optional<Facts> facts_parse(const std::string& text) {
  const auto read = records::read_json_text(text);
  if (!read || !read->is_object()) return std::nullopt;
  Facts facts;
  for (const auto& [name, value] : read->items()) {
    if (!value.is_string()) return std::nullopt;
    facts[name] = value.get<std::string>();
  }
  return facts;
}

// ---- The record written ----

std::string payment_numbers_where(std::string_view bill_no) {
  return fmt::format("(DOCNO={} OR DOCNO STARTING WITH {})", sql_quote(bill_no),
                     sql_quote(fmt::format("{}-", bill_no)));
}

Result<std::vector<RecordRow>> rows_to_record(Transaction& transaction, const ColumnCache& columns,
                                              std::string_view bill_no, const BillDocumentSet& documents,
                                              const PostingRecordKeys& keys) {
  FactsReader reader(transaction, columns);
  std::vector<RecordRow> record;
  const auto add = [&](std::string_view table, const std::map<std::int64_t, Facts>& found) {
    for (const auto& [key, facts] : found) record.push_back({std::string(table), key, facts});
  };
  const DocumentTable* header = document_table(documents.header_table);
  const DocumentTable* receivable = document_table(documents.receivable_table);
  const DocumentTable* payment = document_table(documents.payment_table);
  const DocumentTable* cash_book = document_table("GL_CB");
  auto headers = reader.documents_by_key(*header, keys.headers, false);
  if (!headers) return std::unexpected(headers.error());
  add(header->table, *headers);
  auto stock = reader.stock_rows(keys.stock_rows, false);
  if (!stock) return std::unexpected(stock.error());
  for (const auto& [key, row] : *stock) record.push_back({std::string(stock_table), key, row.facts});
  auto knock_offs = reader.knock_offs(keys.knock_offs, false);
  if (!knock_offs) return std::unexpected(knock_offs.error());
  add(knock_off_table, *knock_offs);
  auto receivables = reader.documents_by_key(*receivable, keys.receivables, false);
  if (!receivables) return std::unexpected(receivables.error());
  add(receivable->table, *receivables);
  // The receivable's ledger pair: G with the bill's own lines, G + 1 with
  // its payments' lines.
  std::set<std::int64_t> groups;
  for (const std::int64_t first : keys.first_groups) {
    if (first > 0) groups.insert({first, first + 1});
  }
  if (groups.empty()) return record;
  const std::string group_list = fmt::format("{}", fmt::join(groups, ","));
  auto lines = reader.ledger_lines(fmt::format("GLTRANSID IN ({})", group_list), false);
  if (!lines) return std::unexpected(lines.error());
  std::vector<std::int64_t> reached;
  for (const auto& [key, line] : *lines) {
    record.push_back({std::string(ledger_table), key, line.facts});
    if (line.from_type == documents.cash_book_document_type) reached.push_back(line.from_key);
  }
  auto payments = reader.documents(
      *payment, fmt::format("{} AND GLTRANSID IN ({})", payment_numbers_where(bill_no), group_list), false);
  if (!payments) return std::unexpected(payments.error());
  add(payment->table, *payments);
  // A cash book line points at the cash book or at its line, both keys of
  // one generator: the keys that are cash books are the cash books.
  auto cash_books = reader.documents_by_key(*cash_book, reached, false);
  if (!cash_books) return std::unexpected(cash_books.error());
  add(cash_book->table, *cash_books);
  return record;
}

// ---- The take-back's judgement ----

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
FactWeight heavier(FactWeight first, FactWeight second) { return std::max(first, second); }

// What a changed fact weighs. The closure judges the amounts of the money
// documents and the receivable itself, with texts of their own: such a
// change refuses only once the closure has found nothing to refuse. A
// payment or cash book renumbered goes whole with the take-back, and a
// receivable or payment of another customer is refused by the closure:
// both are named only beside a change that refuses. A void takes a
// document the accountant cancelled as it is.
FactWeight fact_weight(std::string_view table, const std::string& name, bool voiding) {
  if (voiding && (name == "cancelled" || name == "status")) return FactWeight::beside;
  const bool money_document = table == "AR_PM" || table == "AR_CF" || table == "GL_CB";
  const bool receivable = table == "AR_IV" || table == "AR_CN";
  if ((money_document || receivable) && name == "amount") return FactWeight::after_closure;
  if (money_document && (name == "number" || name == "customer")) return FactWeight::beside;
  if (receivable && name == "customer") return FactWeight::beside;
  return FactWeight::refuses;
}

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

// Each fact that differs, by its name, as the refusal says it.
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

std::string refusal_text(std::string_view bill_no, const std::vector<ChangedDocument>& changed) {
  std::vector<std::string> entries;
  for (const ChangedDocument& document : changed) entries.push_back(entry_text(document));
  return refusal_text(bill_no, entries);
}

// A knock-off's side ("PM 123") as its table and key.
std::pair<std::string, std::int64_t> knock_off_side(const std::string& side) {
  const auto space = side.find(' ');
  if (space == std::string::npos) return {side, 0};
  try {
    return {"AR_" + side.substr(0, space), std::stoll(side.substr(space + 1))};
  } catch (const std::exception&) {
    return {side, 0};
  }
}

// Whether the flag `name` is set.
bool flag_set(const Facts& facts, const char* name) {
  const auto found = facts.find(name);
  return found != facts.end() && (found->second == "TRUE" || found->second == "1");
}

// The fact `name`, empty when there is none.
std::string fact_of(const Facts& facts, const char* name) {
  const auto found = facts.find(name);
  return found == facts.end() ? std::string() : found->second;
}

// A document as the refusal names it, by the number `shown`.
std::string document_name(const DocumentTable& table, const std::string& shown) {
  return table.type.empty() ? fmt::format("the {} {}", table.kind, shown)
                            : fmt::format("the {} {} {}", table.kind, table.type, shown);
}

std::string document_undo_action(const DocumentTable& table) {
  return fmt::format("undo the change or delete the {} in Ardeno-Account", table.kind);
}

// The change of one ledger line, added to its group's entry in `by_group`,
// weighing `weight`.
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
      if (!rows) return fail(fmt::format("{} | SQL: {}", rows.error().message, sql));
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
    if (auto proved = record_prove(*record); !proved) return std::unexpected(proved.error());
    std::map<std::string, std::map<std::int64_t, Facts>> by_table;
    for (RecordRow& row : *record) by_table[row.table][row.key] = std::move(row.facts);
    // Documents first, in the order the accountant's changes take them,
    // then the ledger lines.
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
    if (const auto found = by_table.find(std::string(ledger_table)); found != by_table.end()) {
      if (auto judged = ledger_lines_judge(found->second); !judged) return std::unexpected(judged.error());
    }
    FactWeight weight = FactWeight::beside;
    for (const ChangedDocument& changed : changed_) weight = heavier(weight, changed.weight);
    if (weight == FactWeight::refuses) return fail(refusal_text(bill_no_, changed_));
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
      if (!locked) return fail(fmt::format("{} | SQL: {}", locked.error().message, sql));
      by_number_.push_back(std::move(*locked));
    }
    return {};
  }

  // A row of the record holds only for a thing of the documents the bill's
  // numbers find (record_proof_check): a row that does not was not written
  // by this bill's posting, and nothing is taken back by it.
  Result<void> record_prove(const std::vector<RecordRow>& record) {
    std::vector<std::int64_t> lines;
    for (const RecordRow& row : record) {
      if (row.table == ledger_table) lines.push_back(row.key);
    }
    for (const std::string& list : in_list_batches(lines)) {
      auto part = reader_.ledger_lines(fmt::format("DOCKEY IN ({})", list), false);
      if (!part) return std::unexpected(part.error());
      ledger_now_.merge(*part);
    }
    RecordProof proof(transaction_, columns_, bill_no_);
    return proof.check(record, by_number_, ledger_now_);
  }

  Result<std::vector<RecordRow>> record_read() {
    const std::array<SqlParam, 1> bill = {SqlParam(std::string(bill_no_))};
    const std::string sql =
        "SELECT ROWTABLE, CAST(ROWKEY AS BIGINT), FACTS FROM VONTREL_POSTING_RECORD WHERE BILLNO=? ORDER BY 1, 2";
    auto rows = transaction_.connection().query(sql, bill);
    if (!rows) return fail(fmt::format("{} | SQL: {}", rows.error().message, sql));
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
    for (const auto& [key, facts] : posted) {
      const auto found = now->find(key);
      if (found == now->end()) continue;
      if (money_document) {
        const auto number = found->second.find("number");
        judgement_.money_documents.push_back(
            {std::string(table.table), key,
             fmt::format("the {} {}{}", table.kind, table.type.empty() ? "" : std::string(table.type) + " ",
                         number == found->second.end() ? std::to_string(key) : number->second)});
      }
      const auto changes = facts_changes(facts, found->second);
      if (changes.empty()) continue;
      const auto posted_number = facts.find("number");
      const std::string number = posted_number == facts.end() ? std::to_string(key) : posted_number->second;
      const auto current_number = found->second.find("number");
      const bool renumbered = current_number != found->second.end() && current_number->second != number;
      const std::string shown = renumbered ? current_number->second : number;
      ChangedDocument changed;
      changed.name = document_name(table, shown);
      changed.documents = {{std::string(table.table), key}};
      for (const auto& [name, text] : changes) {
        changed.changes.push_back(text);
        changed.weight = heavier(changed.weight, fact_weight(table.table, name, voiding_));
      }
      changed.action = renumbered ? fmt::format("change its number back to {} or delete the {} in Ardeno-Account",
                                                number, table.kind)
                                  : document_undo_action(table);
      changed_.push_back(std::move(changed));
    }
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
  // posting wrote. The lines are read after their documents' locks, which
  // the accountant's change of a document's lines takes first; they are
  // not locked themselves, so that a reconciliation meets the closure's
  // guard of its lines alone.
  Result<void> ledger_lines_judge(const std::map<std::int64_t, Facts>& posted) {
    // Read by the record's proof, under the same locks.
    const std::map<std::int64_t, FactsReader::LedgerLine>& now = ledger_now_;
    std::map<std::int64_t, ChangedDocument> by_group;
    for (const auto& [key, facts] : posted) {
      const auto found = now.find(key);
      if (found == now.end()) continue;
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

// ---- The fallback's judgement, for a bill without a record ----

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
    const BillDocumentSet& set = *earlier.documents;
    const std::pair<std::string_view, const std::vector<std::int64_t>*> tables[] = {
        {set.header_table, &earlier.header_keys},
        {set.receivable_table, &money.receivable_keys},
        {set.payment_table, &money.payment_keys},
        {"GL_CB", &money.cash_book_keys},
    };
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
    return fail(refusal_text(bill_no_, changed_));
  }

 private:
  struct Document {
    const DocumentTable* table = nullptr;
    std::int64_t key = 0;
    Facts facts;
  };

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

// Runs `step` in a read-committed transaction of its own that ends
// completely, so that the connection's next transaction starts afresh.
template <class Step>
Result<void> in_own_transaction(Connection& connection, Step step) {
  TransactionOptions options;
  options.isolation = TransactionOptions::Isolation::read_committed_record_version;
  options.fresh_context = true;
  auto transaction = Transaction::begin(connection, options);
  if (!transaction) return std::unexpected(transaction.error());
  auto done = step(*transaction);
  if (!done) {
    (void)transaction->rollback(false);
    return done;
  }
  return transaction->commit(false);
}

Result<std::int64_t> count_of(Transaction& transaction, std::string_view sql) {
  auto rows = removal_rows(transaction, std::string(sql));
  if (!rows) return std::unexpected(rows.error());
  return rows->empty() ? 0 : removal_integer(rows->front(), 0);
}

// Creates the object `create` when `count` finds none; when the creation
// fails, another counter may have created it meanwhile, which a second
// count tells.
Result<void> object_ensure(Connection& connection, std::string_view count, std::string_view create) {
  auto created = in_own_transaction(connection, [&](Transaction& transaction) -> Result<void> {
    auto found = count_of(transaction, count);
    if (!found) return std::unexpected(found.error());
    if (*found > 0) return {};
    if (auto done = transaction.connection().execute(create); !done) return std::unexpected(done.error());
    return {};
  });
  if (created) return {};
  std::int64_t present = 0;
  auto again = in_own_transaction(connection, [&](Transaction& transaction) -> Result<void> {
    auto found = count_of(transaction, count);
    if (!found) return std::unexpected(found.error());
    present = *found;
    return {};
  });
  if (again && present > 0) return {};
  return fail(fmt::format("The posting record table {} could not be created: {}. The accounting login must be "
                          "allowed to create it once (or an administrator creates it); nothing was posted.",
                          posting_record_table, created.error().message));
}

// The keys of the stock movements and knock-offs the bill's record names.
Result<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>> recorded_keys_read(Transaction& transaction,
                                                                                           std::string_view bill_no) {
  const std::array<SqlParam, 1> bill = {SqlParam(std::string(bill_no))};
  const std::string sql = "SELECT ROWTABLE, CAST(ROWKEY AS BIGINT) FROM VONTREL_POSTING_RECORD WHERE BILLNO=? AND "
                          "ROWTABLE IN ('ST_TR', 'AR_KNOCKOFF') ORDER BY 1, 2";
  auto rows = transaction.connection().query(sql, bill);
  if (!rows) return fail(fmt::format("{} | SQL: {}", rows.error().message, sql));
  std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> keys;
  for (const Row& row : *rows) {
    (trimmed(removal_text(row, 0)) == stock_table ? keys.first : keys.second).push_back(removal_integer(row, 1));
  }
  return keys;
}

}  // namespace

Result<void> posting_record_prepare(Connection& connection) {
  return object_ensure(connection, table_count_sql, create_table_sql);
}

Result<void> posting_record_write(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                                  const BillDocumentSet& documents, const PostingRecordKeys& given) {
  PostingRecordKeys keys = given;
  if (keys.earlier_kept) {
    auto kept = recorded_keys_read(transaction, bill_no);
    if (!kept) return std::unexpected(kept.error());
    keys.stock_rows = std::move(kept->first);
    keys.knock_offs = std::move(kept->second);
  }
  auto record = rows_to_record(transaction, columns, bill_no, documents, keys);
  if (!record) return std::unexpected(record.error());
  std::vector<std::string> blocks = {
      fmt::format("DELETE FROM VONTREL_POSTING_RECORD WHERE BILLNO={};\n", sql_quote(bill_no))};
  for (std::size_t i = 0; i < record->size(); ++i) {
    if (i % rows_per_insert_statement == 0 && i > 0) blocks.emplace_back();
    const RecordRow& row = (*record)[i];
    blocks.back() += fmt::format(
        "INSERT INTO VONTREL_POSTING_RECORD (BILLNO, ROWTABLE, ROWKEY, FACTS) VALUES ({}, {}, {}, {});\n",
        sql_quote(bill_no), sql_quote(row.table), row.key, sql_quote(facts_text(row.facts)));
  }
  for (const std::string& statements : blocks) {
    const std::string sql = fmt::format("EXECUTE BLOCK AS BEGIN\n{}END", statements);
    if (auto done = transaction.connection().execute(sql); !done) {
      return fail(fmt::format("{} | SQL: {}", done.error().message, sql));
    }
  }
  return {};
}

Result<RecordJudgement> posting_record_take_back_check(Transaction& transaction, const ColumnCache& columns,
                                                       std::string_view bill_no, bool voiding,
                                                       const PreviousPostingIdentity* previous) {
  return RecordJudge(transaction, columns, bill_no, voiding, previous).check();
}

std::optional<std::string> record_documents_left_refusal(std::string_view bill_no, const RecordJudgement& judgement,
                                                         const ClosureTaken& closure) {
  std::vector<std::string> left;
  for (const RecordJudgement::Document& document : judgement.money_documents) {
    const std::vector<std::int64_t>& taken = document.table == "GL_CB"           ? closure.cash_books
                                             : document.table == knock_off_table ? closure.knock_offs
                                                                                 : closure.payments;
    if (std::find(taken.begin(), taken.end(), document.key) == taken.end()) left.push_back(document.name);
  }
  if (left.empty()) return std::nullopt;
  return fmt::format("This Doc: {0}: {1} of this bill no longer stand with its documents in Ardeno-Account (no "
                     "longer under its numbers or in its ledger groups, or its sale and receivable are gone), and a "
                     "re-post would leave them beside the documents it writes. Nothing was written; give them back "
                     "their numbers or delete them in Ardeno-Account (with the sale and receivable gone, delete "
                     "them), then void/repost again.",
                     bill_no, fmt::join(left, ", "));
}

Result<void> unrecorded_take_back_check(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                                        const RecordJudgement& judgement, const EarlierPosting& earlier,
                                        const EarlierMoneyRows& money) {
  if (judgement.recorded) return {};
  return UnrecordedJudge(transaction, columns, bill_no, judgement).check(earlier, money);
}

ClosureTaken closure_taken(std::initializer_list<const EarlierMoneyRows*> money) {
  ClosureTaken taken;
  for (const EarlierMoneyRows* read : money) {
    if (read == nullptr) continue;
    taken.payments.insert(taken.payments.end(), read->payment_keys.begin(), read->payment_keys.end());
    taken.cash_books.insert(taken.cash_books.end(), read->cash_book_keys.begin(), read->cash_book_keys.end());
    for (const EarlierKnockOff& knock_off : read->knock_offs) taken.knock_offs.push_back(knock_off.key);
  }
  return taken;
}

std::optional<std::string> record_refusal_after_closure(std::string_view bill_no, const RecordJudgement& judgement) {
  if (judgement.after_closure.empty()) return std::nullopt;
  std::vector<std::string> entries;
  for (const RecordJudgement::Change& change : judgement.after_closure) entries.push_back(change.entry);
  return refusal_text(bill_no, entries);
}

Error record_refusal_beside(const RecordJudgement& judgement, const Error& closure, const ClosureRefusal& refusal) {
  if (!refusal.refused) return closure;
  const auto named = [](const auto& some, const auto& of) {
    return std::any_of(some.begin(), some.end(),
                       [&](const auto& one) { return std::find(of.begin(), of.end(), one) != of.end(); });
  };
  std::vector<std::string> entries;
  bool refuses = false;
  for (const RecordJudgement::Change& change : judgement.after_closure) {
    const bool answered = named(change.documents, refusal.documents) ||
                          named(change.knocked_off, refusal.knocked_off) ||
                          (change.group != 0 && std::find(refusal.groups.begin(), refusal.groups.end(), change.group) !=
                                                    refusal.groups.end());
    if (answered) continue;
    entries.push_back(change.entry);
    refuses = refuses || change.refuses;
  }
  if (!refuses) return closure;
  return Error(fmt::format("{} Beside it, this bill was changed in Ardeno-Account after it was posted: {}. Nothing "
                           "was written; do each of these too, then void/repost again.",
                           closure.message, fmt::join(entries, " | ")));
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
