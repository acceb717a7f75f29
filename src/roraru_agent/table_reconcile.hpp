#pragma once
// Making a local table hold exactly the rows the center sent, matched by one
// key column, and the reverse: a local table as JSON rows (one object per
// row, one member per column in column order). Both run on a connection the
// caller owns; the reconcile runs inside the caller's transaction and never
// begins, commits or rolls back.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "localdb/sqlite.hpp"
#include "records/json_answer.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::roraru_agent {

// A name that goes into SQL text: non-empty, an ASCII letter or "_" first,
// then only ASCII letters, digits and "_". Otherwise "unsafe snapshot
// identifier: {}" with the name unchanged.
Result<std::string> safe_snapshot_identifier(std::string_view name);

// The text under which a JSON value serves as a key: none for null,
// "true"/"false", a number's compact text, a string trimmed of Unicode white
// space, an array or object's compact text.
std::optional<std::string> json_key_text(const Json& value);

// One incoming row as the reconcile sees it: the JSON value (rows that are
// not objects are passed over), or the checked JSON text it is read from
// each time it is looked at, with at most one member set over it, as
// `row[set_name] = *set_value` would: it takes the value of the member of
// exactly that name, or comes after the row's own members. Lets a caller
// that adjusts rows hand them over without copying them, and a received
// data set be written without holding all its rows as values at once.
struct ReconcileRow {
  const Json* row = nullptr;  // none: read from `text`
  std::string_view text;
  std::string_view set_name;
  const Json* set_value = nullptr;  // none: nothing is set
};

// The rows of a table as sent, each as the reconcile takes it: the elements
// of a JSON array, or the texts of a received array's elements. None when
// the table is missing or is no array.
std::optional<std::vector<ReconcileRow>> sent_rows(const Json* table);
std::optional<std::vector<ReconcileRow>> sent_rows(records::JsonPlace table);

// The row's value: itself, or read from its text into `scratch`.
const Json& reconcile_row_value(const ReconcileRow& row, Json& scratch);
// The same for a reader that looks only at the members whose names `wanted`
// accepts: a row read from text is read only that far.
const Json& reconcile_row_members(const ReconcileRow& row, Json& scratch,
                                  const std::function<bool(std::string_view)>& wanted);

// Makes the table hold exactly the rows, which the caller owns and which
// outlive the call. Rows that are not objects or whose key is missing or
// blank are passed over, and of two rows with one key the later wins.
// Stored rows whose key the rows do not name are deleted. Every table and
// column name must be safe and one the table has. The promotion header
// tables mixnmatch_hd and buy1free1_hd first gain the period and condition
// columns they lack, and rows lacking one get its default (timeto "23:59",
// pricetags "", ...).
Result<void> reconcile_roraru_rows(localdb::Connection& db, std::string_view table, std::span<const ReconcileRow> rows,
                                   std::string_view key_column);

// Every row of a table the caller names (a fixed name, not checked here), in
// SQLite's unordered order: NULL null, INTEGER integer, REAL number (NaN and
// infinities null), TEXT string (invalid UTF-8 as U+FFFD), BLOB an array of
// byte values.
Result<Json> read_table_rows(localdb::Connection& db, std::string_view table);

}  // namespace vontrel::roraru_agent
