// The accountant play's reading of the books: every table by key, the
// bookkeeper's checks, the balances' gaps, and what a posting step changed
// beside the bill's own documents; the log of the accountant's changes and
// their undo.
#include "accounting/bill_posting_routes/accountant_play.hpp"

namespace vontrel::accounting::bill_posting_routes::accountant_play {

// Every user table of the database and its primary key's columns.
auto AccountantPlay::user_tables() -> const std::vector<std::pair<std::string, std::vector<std::string>>>& {
  if (!tables_read.empty()) return tables_read;
  auto tables = connection->query(
      "SELECT TRIM(R.RDB$RELATION_NAME), TRIM(S.RDB$FIELD_NAME) FROM RDB$RELATIONS R LEFT JOIN "
      "RDB$RELATION_CONSTRAINTS C ON C.RDB$RELATION_NAME=R.RDB$RELATION_NAME AND C.RDB$CONSTRAINT_TYPE='PRIMARY KEY' "
      "LEFT JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME=C.RDB$INDEX_NAME WHERE COALESCE(R.RDB$SYSTEM_FLAG,0)=0 AND "
      "R.RDB$VIEW_BLR IS NULL ORDER BY 1, S.RDB$FIELD_POSITION");
  EXPECT_TRUE(tables) << tables.error().message;
  if (!tables) return tables_read;
  for (const Row& row : *tables) {
    const std::string table = column_text(row[0]);
    if (tables_read.empty() || tables_read.back().first != table) tables_read.push_back({table, {}});
    if (!row[1].value.is_null()) tables_read.back().second.push_back(column_text(row[1]));
  }
  return tables_read;
}

// A posting through the program's routes, a write to the books.
auto AccountantPlay::post(std::string_view path, const Json& body) -> std::pair<int, Json> {
  const BooksWrite writing(*this);
  return test::LayoutPostingApi::post(path, body);
}

auto AccountantPlay::keyed_tables() -> KeyedTables {
  return books_read_once(kept_tables, [this] { return keyed_tables_read(); });
}

auto AccountantPlay::keyed_tables_read() -> KeyedTables {
  KeyedTables keyed;
  for (const auto& [table, key_columns] : user_tables()) {
    auto rows = connection->query("SELECT * FROM " + table);
    EXPECT_TRUE(rows) << table << ": " << rows.error().message;
    if (!rows) continue;
    auto& by_key = keyed[table];
    for (const Row& row : *rows) {
      auto& columns = by_key[row_key(row, key_columns)];
      for (const Column& column : row) columns.emplace_back(column.name, column_text(column));
    }
  }
  return keyed;
}

// Per customer its outstanding amount less what its receivables leave
// open, per item its balance less its movements, in the database's exact
// arithmetic: a posting adjusts the balances with its documents, so it
// changes neither gap, whatever the accountant left there before.
auto AccountantPlay::balance_gaps() -> std::string {
  return books_read_once(kept_gaps, [this] { return balance_gaps_read(); });
}

auto AccountantPlay::balance_gaps_read() -> std::string {
  return rows(
      "SELECT C.CODE, COALESCE(C.OUTSTANDING,0)-("
      "(SELECT COALESCE(SUM(V.DOCAMT),0) FROM AR_IV V WHERE V.CODE=C.CODE AND COALESCE(V.CANCELLED,FALSE)=FALSE) "
      "-(SELECT COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K JOIN AR_IV V ON V.DOCKEY=K.TODOCKEY "
      "WHERE K.TODOCTYPE='IV' AND V.CODE=C.CODE AND COALESCE(V.CANCELLED,FALSE)=FALSE) "
      "-(SELECT COALESCE(SUM(N.DOCAMT),0) FROM AR_CN N WHERE N.CODE=C.CODE AND COALESCE(N.CANCELLED,FALSE)=FALSE) "
      "+(SELECT COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K JOIN AR_CN N ON N.DOCKEY=K.FROMDOCKEY "
      "WHERE K.FROMDOCTYPE='CN' AND N.CODE=C.CODE AND COALESCE(N.CANCELLED,FALSE)=FALSE) "
      "+(SELECT COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K JOIN AR_CN N ON N.DOCKEY=K.TODOCKEY "
      "WHERE K.TODOCTYPE='CN' AND N.CODE=C.CODE AND COALESCE(N.CANCELLED,FALSE)=FALSE)) FROM AR_CUSTOMER C "
      "UNION ALL SELECT I.CODE, COALESCE(I.BALSQTY,0)-(SELECT COALESCE(SUM(T.QTY),0) FROM ST_TR T WHERE "
      "T.ITEMCODE=I.CODE) FROM ST_ITEM I ORDER BY 1");
}

// The tables whose rows a posting only adjusts or adds to, never as a
// bill's own document.
auto AccountantPlay::shared_table(const std::string& table) -> bool {
  static const std::set<std::string> shared = {"AR_CUSTOMER", "ST_ITEM", "GL_ACC", "ST_TR_CALC"};
  return shared.contains(table);
}

// After a posting answered "Posted": the bill's closure is what it kept of
// the closure before and the rows it added, each as it was written.
// Whether it wrote the bill anew (a void of a bill voided already, or a
// refresh, adds nothing and leaves what the accountant did in place).
auto AccountantPlay::closure_record(const std::string& bill, const KeyedTables& before, const KeyedTables& after)
    -> bool {
  bool wrote = false;
  std::map<std::string, Columns>& closure = written[bill];
  std::map<std::string, Columns> kept;
  for (const auto& [table, after_rows] : after) {
    if (shared_table(table)) continue;
    const auto before_table = before.find(table);
    for (const auto& [key, columns] : after_rows) {
      const std::string id = table + "|" + key;
      const bool added = before_table == before.end() || !before_table->second.contains(key);
      if (added || closure.contains(id)) kept.emplace(id, columns);
      wrote = wrote || added;
    }
  }
  closure = std::move(kept);
  return wrote;
}

// A row of the closure the step deleted although the accountant had
// changed what it means to the books since it was written (its amounts,
// accounts and customer, its cancelled flag and status unless the
// step voids the bill, the number of a sale or receivable): the posting
// took for its own what it no longer is. A payment or cash book
// renumbered, or a row re-saved under a new group, is still the
// posting's. The dates of the bill's documents and ledger lines count as
// their amounts do.
auto AccountantPlay::changed_document_taken(const std::string& bill, const KeyedTables& after, bool voiding)
    -> std::optional<std::string> {
  static const std::set<std::string> meaning = {"DOCAMT",  "DR",     "CR",   "LOCALDR",
                                                "LOCALCR", "AMOUNT", "CODE", "ACCOUNT"};
  static const std::set<std::string> flags = {"CANCELLED", "STATUS"};
  static const std::set<std::string> numbered = {"SL_CS", "SL_CN", "AR_IV", "AR_CN"};
  static const std::set<std::string> dates = {"DOCDATE", "POSTDATE"};
  static const std::set<std::string> dated = {"SL_CS", "SL_CN", "AR_IV", "AR_CN",
                                              "AR_PM", "AR_CF", "GL_CB", "GL_TRANS"};
  for (const auto& [id, columns] : written[bill]) {
    const std::string table = id.substr(0, id.find('|'));
    const auto judged = [&](const std::string& column) {
      return meaning.contains(column) || (!voiding && flags.contains(column)) ||
             (column == "DOCNO" && numbered.contains(table)) || (dates.contains(column) && dated.contains(table));
    };
    const auto after_table = after.find(table);
    if (after_table != after.end() && after_table->second.contains(id.substr(id.find('|') + 1))) continue;
    const auto now = last_tables.find(table);
    if (now == last_tables.end()) continue;
    const auto was = now->second.find(id.substr(id.find('|') + 1));
    if (was == now->second.end()) continue;
    for (std::size_t column = 0; column < columns.size() && column < was->second.size(); ++column) {
      if (judged(columns[column].first) && columns[column] != was->second[column]) {
        return fmt::format("{} was taken back although its {} changed from {} to {} since it was posted", id,
                           columns[column].first, columns[column].second, was->second[column].second);
      }
    }
  }
  return std::nullopt;
}

// A re-post or kind change that wrote the bill anew takes back every
// document of its earlier posting: one still there, under whatever
// number, stands beside the new set and bills the customer twice.
auto AccountantPlay::earlier_set_kept_beside(const PlayStep& step, const KeyedTables& after)
    -> std::optional<std::string> {
  static const std::set<std::string> documents = {"SL_CS", "SL_CN", "AR_IV", "AR_CN", "AR_PM", "AR_CF", "GL_CB"};
  if (!step.body.value("repost", false) || step.body["sl_cs"].value("cancelled", false)) return std::nullopt;
  for (const auto& [id, columns] : written[step.number]) {
    const std::string table = id.substr(0, id.find('|'));
    if (!documents.contains(table)) continue;
    const auto after_table = after.find(table);
    if (after_table == after.end() || !after_table->second.contains(id.substr(id.find('|') + 1))) continue;
    const auto before_table = last_tables.find(table);
    if (before_table == last_tables.end() || !before_table->second.contains(id.substr(id.find('|') + 1))) continue;
    return fmt::format("{} of the earlier posting was kept beside the re-posted documents", id);
  }
  return std::nullopt;
}

// What changed outside `closure` but the balances, outstanding amounts
// and points a posting adjusts and the rows of the tables it only adds
// to (its stock recalculation marks and the customer's debtor account).
// With `posted` false (a refusal), every change counts.
auto AccountantPlay::changed_outside(const KeyedTables& before, const KeyedTables& after,
                                     const std::set<std::string>& closure, bool posted) -> std::vector<std::string> {
  static const std::set<std::string> posting_adjusted = {"AR_CUSTOMER.OUTSTANDING", "ST_ITEM.BALSQTY"};
  static const std::set<std::string> posting_added_to = {"ST_TR_CALC", "GL_ACC"};
  static const std::set<std::string> none;
  const std::set<std::string>& adjusted = posted ? posting_adjusted : none;
  const std::set<std::string>& added_to = posted ? posting_added_to : none;
  std::vector<std::string> changes;
  for (const auto& [table, after_rows] : after) {
    const auto before_table = before.find(table);
    std::set<std::string> keys;
    for (const auto& entry : after_rows) keys.insert(entry.first);
    if (before_table != before.end())
      for (const auto& entry : before_table->second) keys.insert(entry.first);
    for (const std::string& key : keys) {
      if (closure.contains(table + "|" + key)) continue;
      const auto was = before_table == before.end() ? nullptr : &before_table->second;
      const bool existed = was && was->contains(key);
      const bool exists = after_rows.contains(key);
      if (!existed || !exists) {
        if (!existed && added_to.contains(table)) continue;
        const auto& columns = existed ? was->at(key) : after_rows.at(key);
        std::vector<std::string> values;
        for (const auto& [name, value] : columns) values.push_back(name + "=" + value);
        changes.push_back(
            fmt::format("{} {} {}: {}", table, key, existed ? "deleted" : "added", fmt::join(values, " ")));
        continue;
      }
      const auto& old_columns = was->at(key);
      const auto& new_columns = after_rows.at(key);
      for (std::size_t column = 0; column < old_columns.size() && column < new_columns.size(); ++column) {
        if (old_columns[column] == new_columns[column]) continue;
        if (adjusted.contains(table + "." + old_columns[column].first)) continue;
        changes.push_back(fmt::format("{} {} {}: {} -> {}", table, key, old_columns[column].first,
                                      old_columns[column].second, new_columns[column].second));
      }
    }
  }
  return changes;
}

// Each broken invariant with everything it reports, except that a check
// of an amount against what it should be ("is not", "exceed") reports its
// gap: a right posting moves both amounts of a row the accountant left
// wrong, and keeps the gap; any further break of that row changes it.
auto AccountantPlay::violations() -> std::set<std::string> {
  return books_read_once(kept_violations, [this] { return violations_read(); });
}

auto AccountantPlay::violations_read() -> std::set<std::string> {
  std::set<std::string> found;
  const std::vector<std::string> reported = connection->in_transaction()
                                                ? testing::accounting_invariant_violations(*connection)
                                                : testing::accounting_invariant_violations(db->settings());
  for (const std::string& violation : reported) {
    const std::size_t values_at = violation.find("): ");
    const bool compared = violation.find(" is not ") < values_at || violation.find(" are not ") < values_at ||
                          violation.find(" exceed ") < values_at;
    const std::size_t last = violation.rfind(", ");
    const std::size_t before_last = last == std::string::npos || last == 0 ? std::string::npos
                                                                           : violation.rfind(", ", last - 1);
    if (!compared || values_at == std::string::npos || before_last == std::string::npos || before_last < values_at) {
      found.insert(violation);
      continue;
    }
    char* end = nullptr;
    const std::string first_text = violation.substr(before_last + 2, last - before_last - 2);
    const double first = std::strtod(first_text.c_str(), &end);
    const bool first_number = end && *end == '\0' && !first_text.empty();
    const double second = std::strtod(violation.c_str() + last + 2, &end);
    if (!first_number || !end || *end != '\0') {
      found.insert(violation);
      continue;
    }
    found.insert(fmt::format("{}, gap {:.4f}", violation.substr(0, before_last), first - second));
  }
  return found;
}

// A void that answered "Posted" while a sale, return or receivable its
// bill's postings wrote stands uncancelled, whichever kind the void named.
auto AccountantPlay::document_left_live(const std::string& bill, const KeyedTables& after)
    -> std::optional<std::string> {
  static const std::set<std::string> documents = {"SL_CS", "SL_CN", "AR_IV", "AR_CN"};
  for (const auto& [id, columns] : written[bill]) {
    const std::string table = id.substr(0, id.find('|'));
    if (!documents.contains(table)) continue;
    const auto after_table = after.find(table);
    if (after_table == after.end()) continue;
    const auto row = after_table->second.find(id.substr(id.find('|') + 1));
    if (row == after_table->second.end()) continue;
    for (const auto& [column, value] : row->second) {
      if (column == "CANCELLED" && value != "true" && value != "1") {
        return fmt::format("the void answered \"Posted\" while {} of the bill stands uncancelled", id);
      }
    }
  }
  return std::nullopt;
}

// The checks that count every document under a number, whoever's.
auto AccountantPlay::counted_under_number(const std::string& violation) -> bool {
  return violation.starts_with("document number written twice") ||
         violation.starts_with("cash sale without exactly one receivable") ||
         violation.starts_with("sales return without exactly one receivable");
}

// The same checks on the bill's own documents under its number (those
// its postings wrote and this step added; not the accountant's): each
// written once, and a sale or return with its one receivable.
auto AccountantPlay::own_documents_miscounted(const std::string& number, const KeyedTables& after)
    -> std::optional<std::string> {
  const auto count = [&](const std::string& table) {
    int found = 0;
    const auto rows = after.find(table);
    if (rows == after.end()) return found;
    const auto before = last_tables.find(table);
    for (const auto& [key, columns] : rows->second) {
      const bool numbered = std::ranges::any_of(
          columns, [&](const auto& column) { return column.first == "DOCNO" && column.second == number; });
      const bool bills = written[number].contains(table + "|" + key) || before == last_tables.end() ||
                         !before->second.contains(key);
      if (numbered && bills) ++found;
    }
    return found;
  };
  const int sales = count("SL_CS");
  const int returns = count("SL_CN");
  const int invoices = count("AR_IV");
  const int credits = count("AR_CN");
  if (sales > 1 || returns > 1 || invoices > 1 || credits > 1 || (sales == 1 && invoices != 1) ||
      (returns == 1 && credits != 1)) {
    return fmt::format(
        "the bill's own documents under {} are miscounted beside another customer's: {} sales, {} returns, {} "
        "receivables IV, {} receivables CN",
        number, sales, returns, invoices, credits);
  }
  return std::nullopt;
}

// Whether a broken invariant names the bill's number among its values.
auto AccountantPlay::names_bill(const std::string& violation, const std::string& number) -> bool {
  const std::size_t values = violation.find("): ");
  if (values == std::string::npos) return false;
  const std::string listed = violation.substr(values + 3) + ", ";
  return listed.starts_with(number + ", ") || listed.find(", " + number + ", ") != std::string::npos;
}

auto AccountantPlay::changes_add(const std::string& number, const KeyedTables& before, const KeyedTables& after)
    -> void {
  std::vector<RowChange>& changes = changes_since_posted[number];
  const int change = ++changes_made;
  static const KeyedTables::mapped_type none;
  for (const auto& [table, after_rows] : after) {
    const auto found = before.find(table);
    const auto& before_rows = found == before.end() ? none : found->second;
    std::set<std::string> keys;
    for (const auto& entry : after_rows) keys.insert(entry.first);
    for (const auto& entry : before_rows) keys.insert(entry.first);
    for (const std::string& key : keys) {
      const auto was = before_rows.find(key);
      const auto is = after_rows.find(key);
      Columns old_row = was == before_rows.end() ? Columns{} : was->second;
      Columns new_row = is == after_rows.end() ? Columns{} : is->second;
      const bool bills = written[number].contains(table + "|" + key);
      if (old_row != new_row) changes.push_back({change, table, std::move(old_row), std::move(new_row), bills});
    }
  }
}

// The columns of a row that find it: its primary key's (all of them
// where its table has none).
auto AccountantPlay::key_part(const std::string& table, const Columns& row) -> Columns {
  std::vector<std::string> key_columns;
  for (const auto& [name, key] : user_tables()) {
    if (name == table) key_columns = key;
  }
  Columns part;
  for (const auto& column : row) {
    if (key_columns.empty() || std::ranges::find(key_columns, column.first) != key_columns.end())
      part.push_back(column);
  }
  return part;
}

// A row's key in `keyed_tables`, from its columns.
auto AccountantPlay::columns_key(const std::string& table, const Columns& row) -> std::string {
  std::vector<std::string> values;
  for (const auto& [column, value] : key_part(table, row)) values.push_back(value);
  return fmt::format("{}", fmt::join(values, "|"));
}

// The accountant's changes that deleted nothing and every row of which
// stands in `after` as the change left it (a balance a posting adjusts
// aside: its undo moves it back by what the change moved it).
auto AccountantPlay::changes_standing(const std::vector<RowChange>& changes, const KeyedTables& after)
    -> std::vector<RowChange> {
  std::set<int> broken;
  for (const RowChange& change : changes) {
    const Columns& row = change.after.empty() ? change.before : change.after;
    const Columns* now = nullptr;
    if (const auto table = after.find(change.table); table != after.end()) {
      const auto found = table->second.find(columns_key(change.table, row));
      if (found != table->second.end()) now = &found->second;
    }
    // A row it deleted is moot once the bill is written anew, and
    // written back it would stand beside the new documents.
    const bool stands = !change.after.empty() && now && (shared_table(change.table) || *now == change.after);
    if (!stands) broken.insert(change.change);
  }
  std::vector<RowChange> standing;
  for (const RowChange& change : changes) {
    if (!broken.contains(change.change)) standing.push_back(change);
  }
  return standing;
}

auto AccountantPlay::sql_literal(const std::string& value) -> std::string {
  if (value == "NULL") return value;
  std::string quoted = "'";
  for (char c : value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// The row found by its primary key's columns (by all of them where its
// table has none).
auto AccountantPlay::row_found(const std::string& table, const Columns& row) -> std::string {
  std::vector<std::string> terms;
  for (const auto& [column, value] : key_part(table, row)) {
    terms.push_back(value == "NULL" ? column + " IS NULL" : column + "=" + sql_literal(value));
  }
  return fmt::format("{}", fmt::join(terms, " AND "));
}

// The accountant's changes to the bill (those since it last posted, or
// those before), undone in
// Ardeno-Account: rows added deleted, rows deleted written back, rows
// changed set back; an outstanding amount or a stock balance moved back
// by what the change moved it, as other bills' postings have moved it
// since.
auto AccountantPlay::undo_script(const std::vector<RowChange>& changes) -> std::string {
  // The last change undone first.
  std::vector<std::string> statements;
  for (auto end = changes.end(); end != changes.begin();) {
    auto start = end;
    while (start != changes.begin() && std::prev(start)->change == std::prev(end)->change) --start;
    const std::vector<std::string> undone = change_undone({start, end});
    statements.insert(statements.end(), undone.begin(), undone.end());
    end = start;
  }
  return fmt::format("{}", fmt::join(statements, "\n"));
}

// One change of the accountant's undone.
auto AccountantPlay::change_undone(const std::vector<RowChange>& rows) -> std::vector<std::string> {
  static const std::set<std::string> adjusted = {"AR_CUSTOMER.OUTSTANDING", "ST_ITEM.BALSQTY"};
  // Rows set back first, then the added ones deleted (a cash book's lines
  // before the cash book), then the deleted ones written back (a cash
  // book before its lines).
  std::vector<std::string> statements;
  std::vector<std::string> deletes;
  std::vector<std::string> inserts;
  for (const RowChange& change : rows) {
    if (!change.after.empty()) continue;
    std::vector<std::string> names;
    std::vector<std::string> values;
    for (const auto& [column, value] : change.before) {
      names.push_back(column);
      values.push_back(sql_literal(value));
    }
    inserts.push_back(
        fmt::format("INSERT INTO {} ({}) VALUES ({});", change.table, fmt::join(names, ", "), fmt::join(values, ", ")));
  }
  for (auto change = rows.rbegin(); change != rows.rend(); ++change) {
    const std::string& table = change->table;
    if (change->after.empty()) continue;
    if (change->before.empty()) {
      deletes.push_back(fmt::format("DELETE FROM {} WHERE {};", table, row_found(table, change->after)));
      continue;
    }
    std::vector<std::string> sets;
    for (std::size_t column = 0; column < change->before.size() && column < change->after.size(); ++column) {
      const auto& [name, old_value] = change->before[column];
      const std::string& new_value = change->after[column].second;
      if (old_value == new_value) continue;
      if (adjusted.contains(table + "." + name) && old_value != "NULL" && new_value != "NULL") {
        sets.push_back(fmt::format("{0}={0}-(CAST({1} AS NUMERIC(18,4))-CAST({2} AS NUMERIC(18,4)))", name,
                                   sql_literal(new_value), sql_literal(old_value)));
      } else {
        sets.push_back(name + "=" + sql_literal(old_value));
      }
    }
    statements.push_back(
        fmt::format("UPDATE {} SET {} WHERE {};", table, fmt::join(sets, ", "), row_found(table, change->after)));
  }
  statements.insert(statements.end(), deletes.begin(), deletes.end());
  statements.insert(statements.end(), inserts.begin(), inserts.end());
  return statements;
}

}  // namespace vontrel::accounting::bill_posting_routes::accountant_play
