#pragma once
// The steps the bill maintenance operations share: which columns a table
// has, flag predicates built from them, rewriting a bill's number in the bill
// and its deposit lines, and setting its posting status with that of its
// close-counter session.
//
// Every step runs on the caller's connection inside the caller's
// transaction, which the caller holds the shared connection lock for and
// rolls back when a step fails. Older databases lack some columns: each step
// uses an optional column only when the table has it.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "localdb/pos_db_sql.hpp"
#include "localdb/sqlite.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::localdb {

// A table's column names in ASCII lower case; empty for a missing table.
using ColumnSet = std::set<std::string, std::less<>>;

// `table` is one of this library's fixed table names, never outside input.
Result<ColumnSet> table_columns(Connection& db, std::string_view table);
// Looks `name` up ignoring ASCII case.
bool has_column(const ColumnSet& columns, std::string_view name);

// An SQL predicate that is true when any listed column that the table has is
// set: a non-zero integer column or a non-blank text column. "0" when none
// of them is present.
std::string any_flag_expression(const ColumnSet& columns, std::initializer_list<std::string_view> integer_columns,
                                std::initializer_list<std::string_view> text_columns);

// The bill flags, from the columns `sl_cs` has.
std::string einvoice_flag_expression(const ColumnSet& sl_cs);
std::string voucher_flag_expression(const ColumnSet& sl_cs);
std::string posted_flag_expression(const ColumnSet& sl_cs);
// The bill's close-counter session id, 0 for none.
std::string close_counter_expression(const ColumnSet& sl_cs);

// The bill's number; its payment document number follows only where it
// equalled the old number exactly. The template's trigger carries the new
// number into the bill's stock rows.
Result<void> bill_docno_rewrite(Connection& db, const ColumnSet& sl_cs, std::int64_t dockey, std::string_view old_docno,
                                std::string_view new_docno);

// Deposit lines of the bill whose description ends in " / Bill #" and the old
// number get that ending rewritten; nothing else changes.
Result<void> deposit_line_rewrite(Connection& db, const ColumnSet& sl_csdtl, std::int64_t dockey,
                                  std::string_view old_docno, std::string_view new_docno);

inline constexpr const char* posting_status_unavailable_text = "Posting status is unavailable in this database.";

// Marks the bill posted (with `time_text`) or not posted, its void with it,
// then gives its closed session the posted state "every bill is posted".
Result<void> posting_status_repair(Connection& db, const ColumnSet& sl_cs, std::int64_t dockey, std::int64_t session_id,
                                   bool posted, std::string_view time_text);

// Whether the text holds a code point 0 to 31 or 127 to 159, or "%" when
// `percent_too`: such bill numbers and codes are refused.
bool holds_control_characters(std::string_view text, bool percent_too);

// Whole seconds since 1970-01-01 UTC.
std::int64_t unix_seconds(std::chrono::system_clock::time_point when);

// The first column of the one result row as a boolean (no row: false).
// `stmt` is reset first, so a prepared statement can be reused.
Result<bool> step_bool(Statement& stmt, const std::vector<ParamValue>& values);
Result<bool> query_exists(Connection& db, std::string_view sql, const std::vector<ParamValue>& values);

// The audit row's `extra` object up to `masterAuthorized` (always true: the
// operations refuse anything else); callers add their own keys after it.
struct AuditChange {
  std::int64_t dockey;
  const char* old_key;
  std::string_view old_value;
  const char* new_key;
  std::string_view new_value;
  std::string_view authorizer_id;
  std::string_view authorizer_name;
};
Json audit_extra(const AuditChange& change);

// Rolls back an open transaction when it leaves scope uncommitted, so that
// every early return of an operation leaves nothing behind.
class WriteTransaction {
 public:
  // Runs "BEGIN IMMEDIATE": SQLite's write lock is taken at once.
  static Result<WriteTransaction> begin(Connection& db);
  WriteTransaction(WriteTransaction&& other) noexcept;
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  ~WriteTransaction();
  // A failed commit is rolled back and answers its error text.
  Result<void> commit();

 private:
  explicit WriteTransaction(Connection& db) : db_(&db) {}
  Connection* db_;
};

}  // namespace vontrel::localdb
