/*
 * Reads documents, ledger lines, stock movements and knock-offs of the accounting database into
 * maps from row key to named texts, the form in which the take-back compares what was posted with
 * what is there now. Each reader builds its SELECT, from the columns this database has where some
 * may be missing, and runs it through one query function. Amounts of money become whole cents and
 * texts lose their trailing blanks, so equal values give equal texts. Documents then gain a digest
 * of their detail lines in a second read. The free functions at the end turn such facts into JSON
 * and back, and take apart or look up single facts.
 */
#include "accounting/bill_posting/posting_record_rows.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "accounting/access/in_list_batches.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/posting_money.hpp"
#include "accounting/bill_posting/removal_reads.hpp"
#include "records/json_text.hpp"
#include "shared/ascii.hpp"
#include "shared/json.hpp"
#include "shared/sha256.hpp"

namespace vontrel::accounting::bill_posting::record_rows {
namespace {

// One fact of a document: its name in the refusal, and how it is read.
struct FactColumn {
  // Looked up in the column cache first: a table without the column yields no such fact, rather
  // than an empty one.
  std::string_view column;
  std::string_view name;
  std::string_view select;  // "{}" stands for the column
  // Read only for a payment, refund or cash book: their ledger group, which
  // their lines share as the posting wrote them.
  bool money_only = false;
};

// The names are more than wording: they are the keys in the stored record, and the take-back tests
// for "number", "amount" or "ledger group" by text. Renaming one would make bills already recorded
// look changed.
constexpr FactColumn fact_columns[] = {
    {"DOCNO", "number", "{}"},
    {"CODE", "customer", "{}"},
    {"CANCELLED", "cancelled", "CAST({} AS VARCHAR(10))"},
    {"STATUS", "status", "CAST({} AS VARCHAR(20))"},
    {"DOCAMT", "amount", "CAST(COALESCE({},0) AS DOUBLE PRECISION)"},
    {"DOCDATE", "date", "CAST({} AS VARCHAR(10))"},
    {"GLTRANSID", "ledger group", "CAST({} AS VARCHAR(20))", true},
};

bool money_table(std::string_view table) { return table == "AR_PM" || table == "AR_CF" || table == "GL_CB"; }

}  // namespace

// Matches the exact, case-sensitive name. The pointer is into a constant array, so it stays valid
// and is not to be freed; null means the table is not one of the document tables.
const DocumentTable* document_table(std::string_view table) {
  for (const DocumentTable& known : document_tables) {
    if (known.table == table) return &known;
  }
  return nullptr;
}

// Only spaces go, not tabs or line ends; a text of blanks alone becomes empty.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// `where` goes into the SQL as it stands, so the caller must have quoted its values. A document
// the condition does not find has no entry in the result, which the take-back reads as deleted.
Result<std::map<std::int64_t, Facts>> FactsReader::documents(const DocumentTable& table, const std::string& where,
                                                             bool lock) {
  // Filled in step with the SELECT: the fact at index i is read from result column i + 1, after
  // the key. Without CODE, for example, DOCNO is column 1 and CANCELLED column 2.
  std::vector<const FactColumn*> present;
  std::string select = "SELECT CAST(DOCKEY AS BIGINT)";
  for (const FactColumn& fact : fact_columns) {
    if (!column_cache_has(columns_, table.table, fact.column)) continue;
    if (fact.money_only && !money_table(table.table)) continue;
    present.push_back(&fact);
    select += ", " + fmt::format(fmt::runtime(fact.select), fact.column);
  }
  auto rows = query(fmt::format("{} FROM {} WHERE {}{}", select, table.table, where, lock ? " WITH LOCK" : ""));
  if (!rows) return std::unexpected(rows.error());
  std::map<std::int64_t, Facts> found;
  for (const Row& row : *rows) {
    Facts& facts = found[removal_integer(row, 0)];
    for (std::size_t i = 0; i < present.size(); ++i) {
      // An amount of 12.50 is kept as "1250", so no floating-point digits enter the comparison.
      const bool amount = present[i]->column == "DOCAMT";
      facts[std::string(present[i]->name)] = amount ? std::to_string(money_cents(removal_number(row, i + 1)))
                                                    : trimmed(removal_text(row, i + 1));
    }
  }
  if (auto lines = lines_add(table, found); !lines) return std::unexpected(lines.error());
  return found;
}

Result<std::map<std::int64_t, Facts>> FactsReader::documents_by_key(const DocumentTable& table,
                                                                    const std::vector<std::int64_t>& keys, bool lock) {
  std::map<std::int64_t, Facts> found;
  for (const std::string& list : in_list_batches(keys)) {
    auto part = documents(table, fmt::format("DOCKEY IN ({})", list), lock);
    if (!part) return std::unexpected(part.error());
    // Moves over only the entries whose key is not there yet: a key repeated in a later batch
    // keeps its first reading.
    found.merge(*part);
  }
  return found;
}

Result<std::map<std::int64_t, FactsReader::LedgerLine>> FactsReader::ledger_lines(const std::string& where, bool lock,
                                                                                  bool reconciliation) {
  std::string select = "SELECT CAST(DOCKEY AS BIGINT), CAST(GLTRANSID AS BIGINT), FROMDOCTYPE, CAST(FROMKEY AS "
                       "BIGINT), CODE, CAST(COALESCE(DR,0) AS DOUBLE PRECISION), CAST(COALESCE(CR,0) AS DOUBLE "
                       "PRECISION), CAST(DOCDATE AS VARCHAR(10))";
  // Each optional column shifts those after it: the fixed ones take 0 to 7, and POSTDATE, when
  // present, takes 8.
  const bool post_date = column_cache_has(columns_, ledger_table, "POSTDATE");
  if (post_date) select += ", CAST(POSTDATE AS VARCHAR(10))";
  // Without a RECONDATE column the request is dropped, and no line is reported as reconciled.
  reconciliation = reconciliation && column_cache_has(columns_, ledger_table, "RECONDATE");
  if (reconciliation) select += ", TABLETYPE, RECONDATE";
  auto rows = query(fmt::format("{} FROM GL_TRANS WHERE {}{}", select, where, lock ? " WITH LOCK" : ""));
  if (!rows) return std::unexpected(rows.error());
  std::map<std::int64_t, LedgerLine> found;
  for (const Row& row : *rows) {
    LedgerLine& line = found[removal_integer(row, 0)];
    line.group = removal_integer(row, 1);
    line.from_type = trimmed(removal_text(row, 2));
    line.from_key = removal_integer(row, 3);
    // Group and source document stay out of the facts, so a line moved to another group does not
    // differ from its record by that alone.
    line.facts = {{"account", trimmed(removal_text(row, 4))},
                  {"debit", std::to_string(money_cents(removal_number(row, 5)))},
                  {"credit", std::to_string(money_cents(removal_number(row, 6)))},
                  {"date", trimmed(removal_text(row, 7))}};
    if (post_date) line.facts["posting date"] = trimmed(removal_text(row, 8));
    // TABLETYPE is column 9 and RECONDATE 10 with a posting date, otherwise 8 and 9.
    // `reconciliation` must be tested first below: when it is false, neither column was selected.
    const std::size_t type = post_date ? 9 : 8;
    line.reconciled_receipt = reconciliation && line.from_type == "OR" && trimmed(removal_text(row, type)) == "M" &&
                              !row[type + 1].value.is_null();
  }
  return found;
}

Result<std::map<std::int64_t, FactsReader::StockRow>> FactsReader::stock_rows(const std::vector<std::int64_t>& keys,
                                                                              bool lock) {
  std::map<std::int64_t, StockRow> found;
  if (keys.empty() || !columns_.contains(std::string(stock_table))) return found;
  std::vector<std::string_view> exact;
  // QTY is read twice: here as a number for the movement, and below as text for the facts.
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
      // The type and key form one text, such as "CS 123", which the take-back compares whole with
      // the recorded one.
      stock.facts = {{"item", stock.movement.itemcode},
                     {"document", fmt::format("{} {}", stock.movement.document_type, removal_integer(row, 3))}};
      for (std::size_t i = 0; i < exact.size(); ++i) {
        const std::string name = exact[i] == "QTY" ? std::string("quantity") : shared::ascii_lower(exact[i]);
        // The exact texts follow the five fixed columns: with LOCATION missing, QTY is column 5
        // and COST column 6.
        stock.facts[name] = trimmed(removal_text(row, 5 + i));
      }
    }
  }
  return found;
}

Result<std::map<std::int64_t, Facts>> FactsReader::knock_offs(const std::vector<std::int64_t>& keys, bool lock) {
  std::map<std::int64_t, Facts> found;
  if (keys.empty()) return found;
  for (const std::string& list : in_list_batches(keys)) {
    auto rows = query(fmt::format("SELECT CAST(DOCKEY AS BIGINT), FROMDOCTYPE, CAST(FROMDOCKEY AS BIGINT), "
                                  "TODOCTYPE, CAST(TODOCKEY AS BIGINT), CAST(COALESCE(KOAMT,0) AS DOUBLE PRECISION) "
                                  "FROM AR_KNOCKOFF WHERE DOCKEY IN ({}){}",
                                  list, lock ? " WITH LOCK" : ""));
    if (!rows) return std::unexpected(rows.error());
    for (const Row& row : *rows) {
      // The sides are written as "PM 123", the form knock_off_side takes apart again.
      found[removal_integer(row, 0)] = {
          {"from", fmt::format("{} {}", trimmed(removal_text(row, 1)), removal_integer(row, 2))},
          {"to", fmt::format("{} {}", trimmed(removal_text(row, 3)), removal_integer(row, 4))},
          {"amount", std::to_string(money_cents(removal_number(row, 5)))}};
    }
  }
  return found;
}

Result<std::vector<Row>> FactsReader::query(const std::string& sql) {
  auto rows = transaction_.connection().query(sql);
  // Adds the statement to the message but keeps the error's kind, so callers can still tell errors
  // apart by it.
  if (!rows) return std::unexpected(Error(fmt::format("{} | SQL: {}", rows.error().message, sql), rows.error().kind));
  return rows;
}

Result<void> FactsReader::lines_add(const DocumentTable& table, std::map<std::int64_t, Facts>& found) {
  // When this returns early, the documents carry no "lines" fact at all.
  if (table.detail_table.empty() || found.empty() || !column_cache_has(columns_, table.detail_table, "AMOUNT"))
    return {};
  const bool account = column_cache_has(columns_, table.detail_table, "ACCOUNT");
  std::vector<std::int64_t> keys;
  for (const auto& [key, facts] : found) keys.push_back(key);
  std::map<std::int64_t, std::vector<std::string>> lines;
  for (const std::string& list : in_list_batches(keys)) {
    // The empty literal stands in for a missing ACCOUNT, so that the amount stays column 2.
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
    // Creates an empty list for a document without detail lines, which thus still gets a fact
    // beginning "0 lines".
    std::vector<std::string>& of_document = lines[key];
    // The query sets no order, so the lines are sorted: the same lines read in another order must
    // give the same digest.
    std::sort(of_document.begin(), of_document.end());
    std::string all;
    for (const std::string& line : of_document) all += line + "\n";
    // The digest shows that some line changed, not which one. Its layout is part of the stored
    // record: another separator or length would make unchanged documents differ.
    facts["lines"] = fmt::format("{} lines {}", of_document.size(), shared::sha256_hex(all).substr(0, 16));
  }
  return {};
}

std::string facts_text(const Facts& facts) {
  Json object = Json::object();
  for (const auto& [name, value] : facts) object[name] = value;
  return object.dump();
}

// An empty object gives empty facts, not none. The take-back refuses the whole bill when it gets
// none.
std::optional<Facts> facts_parse(const std::string& text) {
  const auto read = records::read_json_text(text);
  if (!read || !read->is_object()) return std::nullopt;
  Facts facts;
  for (const auto& [name, value] : read->items()) {
    // One value that is not a text rejects the whole object, rather than leaving a fact out
    // unnoticed.
    if (!value.is_string()) return std::nullopt;
    facts[name] = value.get<std::string>();
  }
  return facts;
}

// For bill INV7 this selects INV7 and numbers beginning "INV7-"; the dash keeps INV70 out. The
// parentheses hold the OR together when a caller adds further conditions.
std::string payment_numbers_where(std::string_view bill_no) {
  return fmt::format("(DOCNO={} OR DOCNO STARTING WITH {})", sql_quote(bill_no),
                     sql_quote(fmt::format("{}-", bill_no)));
}

// "PM 123" gives AR_PM and 123. A side without a space comes back unchanged with key 0.
std::pair<std::string, std::int64_t> knock_off_side(const std::string& side) {
  const auto space = side.find(' ');
  if (space == std::string::npos) return {side, 0};
  try {
    return {"AR_" + side.substr(0, space), std::stoll(side.substr(space + 1))};
  } catch (const std::exception&) {
    // std::stoll throws when no number follows the space or it is too large; the side then comes
    // back whole, without the AR_ prefix.
    return {side, 0};
  }
}

// Flags are read as text, hence the two spellings; a missing fact or any other text counts as not
// set.
bool flag_set(const Facts& facts, const char* name) {
  const auto found = facts.find(name);
  return found != facts.end() && (found->second == "TRUE" || found->second == "1");
}

// An empty result does not tell a missing fact from one recorded as empty.
std::string fact_of(const Facts& facts, const char* name) {
  const auto found = facts.find(name);
  return found == facts.end() ? std::string() : found->second;
}

}  // namespace vontrel::accounting::bill_posting::record_rows
