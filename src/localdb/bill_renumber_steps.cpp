/*
 * Builds and runs SQL that changes a bill's number or posting state on databases whose columns
 * vary. table_columns reads a table's column names, and the expression builders and rewrite steps
 * consult that set through has_column to leave out optional columns. The steps open no transaction
 * themselves and stop at the first failing statement, which can leave earlier updates pending.
 * WriteTransaction is the matching frame: begin, run the steps, then commit, with its destructor
 * undoing the work on any other exit.
 */
#include "localdb/bill_renumber_steps.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <utility>

#include "shared/ascii.hpp"
#include "shared/utf8.hpp"

namespace vontrel::localdb {

namespace {

std::string joined_terms(const std::vector<std::string>& terms, std::string_view separator) {
  std::string text;
  for (const auto& term : terms) {
    if (!text.empty()) text += separator;
    text += term;
  }
  return text;
}

}  // namespace

Result<ColumnSet> table_columns(Connection& db, std::string_view table) {
  auto stmt = db.prepare(fmt::format("PRAGMA table_info(\"{}\")", table));
  if (!stmt) return std::unexpected(stmt.error());
  ColumnSet columns;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // Column 1 of table_info is the name; column 0 is its position. Lower-casing here and in
    // has_column is what makes lookups ignore case.
    columns.insert(shared::ascii_lower(stmt->column_text(1)));
  }
  return columns;
}

bool has_column(const ColumnSet& columns, std::string_view name) { return columns.contains(shared::ascii_lower(name)); }

// Starting from "0" keeps the result a valid expression even when no column matches. The CAST
// matters for flags stored as text: '0' compared with the number 0 would differ by type and count
// as set. The terms are joined with a bare OR, so callers must put parentheses around the result
// before combining it with other operators.
std::string any_flag_expression(const ColumnSet& columns, std::initializer_list<std::string_view> integer_columns,
                                std::initializer_list<std::string_view> text_columns) {
  std::vector<std::string> terms{"0"};
  for (auto name : integer_columns)
    if (has_column(columns, name)) terms.push_back(fmt::format("CAST(COALESCE({},0) AS INTEGER)<>0", name));
  for (auto name : text_columns)
    if (has_column(columns, name)) terms.push_back(fmt::format("TRIM(COALESCE({},''))<>''", name));
  return joined_terms(terms, " OR ");
}

// eiv_utc is set once a bill has gone to MyInvois even where the other
// columns were left empty, so it counts as submitted too.
std::string einvoice_flag_expression(const ColumnSet& sl_cs) {
  return any_flag_expression(sl_cs, {"irbm_status"}, {"irbm_uuid", "irbm_internalid", "irbm_longid", "eiv_utc"});
}

std::string voucher_flag_expression(const ColumnSet& sl_cs) { return any_flag_expression(sl_cs, {}, {"usc_freeqr"}); }

std::string posted_flag_expression(const ColumnSet& sl_cs) {
  return any_flag_expression(sl_cs, {"usc_posted", "usc_postedvoid"}, {});
}

std::string close_counter_expression(const ColumnSet& sl_cs) {
  return has_column(sl_cs, "usc_closecb_hd_id") ? "COALESCE(usc_closeCb_hd_Id,0)" : "0";
}

// The first update has already replaced docno when the second runs, so p_docno is compared with
// the old number the caller passed in. Renumbering "A1" to "A2" moves a p_docno of "A1" along and
// leaves one of "B7" alone.
Result<void> bill_docno_rewrite(Connection& db, const ColumnSet& sl_cs, std::int64_t dockey, std::string_view old_docno,
                                std::string_view new_docno) {
  if (auto done = execute_with_values(db, "UPDATE sl_cs SET docno=? WHERE dockey=?", {std::string(new_docno), dockey});
      !done)
    return done;
  if (!has_column(sl_cs, "p_docno")) return {};
  return execute_with_values(db, "UPDATE sl_cs SET p_docno=? WHERE dockey=? AND p_docno=?",
                             {std::string(new_docno), dockey, std::string(old_docno)});
}

Result<void> deposit_line_rewrite(Connection& db, const ColumnSet& sl_csdtl, std::int64_t dockey,
                                  std::string_view old_docno, std::string_view new_docno) {
  if (!has_column(sl_csdtl, "dockey") || !has_column(sl_csdtl, "itemcode") || !has_column(sl_csdtl, "description"))
    return {};
  // The ending is compared with its " / Bill #" prefix included, so old number "1" does not match
  // a line ending in "#11", and comparing by SUBSTR rather than LIKE keeps "%" and "_" literal.
  // For "Deposit / Bill #A1" the 11-character ending is cut from 18 characters, leaving "Deposit",
  // and the new ending is appended.
  return execute_with_values(
      db,
      "UPDATE sl_csdtl SET description=SUBSTR(description,1,LENGTH(description)-LENGTH(?1)) || ?2\n"
      "        WHERE dockey=?3 AND itemcode='-DP' AND SUBSTR(description,-LENGTH(?1))=?1",
      {fmt::format(" / Bill #{}", old_docno), fmt::format(" / Bill #{}", new_docno), dockey});
}

Result<void> posting_status_repair(Connection& db, const ColumnSet& sl_cs, std::int64_t dockey, std::int64_t session_id,
                                   bool posted, std::string_view time_text) {
  // Checked before any write, so a refusal changes nothing.
  if (!has_column(sl_cs, "usc_posted")) return fail(posting_status_unavailable_text);
  // Only a cancelled bill's void takes the new flag; any other bill gets 0. The void time below
  // repeats this whole expression because the right-hand sides of an UPDATE read the row as it was
  // before, not the usc_postedVoid being set beside it.
  const std::string void_posted =
      has_column(sl_cs, "cancelled") ? "CASE WHEN COALESCE(cancelled,0)<>0 THEN ?1 ELSE 0 END" : "0";
  std::vector<std::string> bill_sets{"usc_posted=?1"};
  if (has_column(sl_cs, "usc_postedon")) bill_sets.emplace_back("usc_postedOn=?2");
  if (has_column(sl_cs, "usc_postedvoid")) bill_sets.push_back(fmt::format("usc_postedVoid={}", void_posted));
  if (has_column(sl_cs, "usc_postedvoidon"))
    bill_sets.push_back(fmt::format("usc_postedVoidOn=CASE WHEN ({})<>0 THEN ?2 ELSE '' END", void_posted));
  const std::int64_t flag = posted ? 1 : 0;
  // Marking as not posted binds an empty text as ?2, which clears the times. All three values can
  // be bound even when no time column put ?2 into the SQL, because ?3 fixes the parameter count at
  // three.
  if (auto done = execute_with_values(db,
                                      fmt::format("UPDATE sl_cs SET {} WHERE dockey=?3", joined_terms(bill_sets, ",")),
                                      {flag, posted ? std::string(time_text) : std::string(), dockey});
      !done)
    return done;

  // A session id of 0 stands for no close-counter session, so only the bill is updated.
  if (session_id < 1) return {};
  auto cb_hd = table_columns(db, "cb_hd");
  if (!cb_hd) return std::unexpected(cb_hd.error());
  if (!has_column(*cb_hd, "id") || !has_column(*cb_hd, "closed")) return {};
  // A cancelled bill whose void was posted counts as finished even when usc_posted is not 1.
  // Without both columns this is "0", and every bill must then have usc_posted at 1.
  const char* void_done = has_column(sl_cs, "cancelled") && has_column(sl_cs, "usc_postedvoid")
                              ? "(COALESCE(cancelled,0)<>0 AND COALESCE(usc_postedVoid,0)=1)"
                              : "0";
  // Runs after the bill's own update, so it sees the state just written. One unfinished bill in
  // the session makes it false.
  auto all_posted = query_exists(
      db,
      fmt::format("SELECT NOT EXISTS(SELECT 1 FROM sl_cs WHERE usc_closeCb_hd_Id=? AND COALESCE(usc_posted,0)<>1 AND "
                  "NOT {})",
                  void_done),
      {session_id});
  if (!all_posted) return std::unexpected(all_posted.error());

  std::vector<std::string> session_sets;
  for (const char* name : {"posted", "usc_posted"})
    if (has_column(*cb_hd, name)) session_sets.push_back(fmt::format("{}=?1", name));
  // Spelled as the template spells them.
  for (const char* name : {"postedOn", "usc_postedOn"})
    if (has_column(*cb_hd, name))
      session_sets.push_back(
          fmt::format("{0}=CASE WHEN ?1=0 THEN '' WHEN TRIM(COALESCE({0},''))='' THEN ?2 ELSE {0} END", name));
  if (session_sets.empty()) return {};
  // The session's time is filled only while blank, so later repairs keep the first one, and it is
  // cleared as soon as a bill is unposted. The closed=1 condition leaves an open session
  // untouched.
  return execute_with_values(
      db, fmt::format("UPDATE cb_hd SET {} WHERE id=?3 AND closed=1", joined_terms(session_sets, ",")),
      {std::int64_t{*all_posted ? 1 : 0}, std::string(time_text), session_id});
}

// Tests decoded code points rather than bytes: "À" is stored as C3 80, and its second byte alone
// would fall in the refused range 127 to 159.
bool holds_control_characters(std::string_view text, bool percent_too) {
  for (char32_t c : shared::utf8_decode(text)) {
    if (c <= 31 || (c >= 127 && c <= 159)) return true;
    if (percent_too && c == U'%') return true;
  }
  return false;
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point when) {
  // floor rounds toward the earlier second even before 1970: half a second before the epoch gives
  // -1, where a plain cast would give 0.
  return std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
}

Result<bool> step_bool(Statement& stmt, const std::vector<ParamValue>& values) {
  stmt.reset();
  if (auto bound = bind_param_values(stmt, values); !bound) return std::unexpected(bound.error());
  auto row = stmt.step();
  if (!row) return std::unexpected(row.error());
  // The row is tested first because there is no column to read without one, and the value is
  // copied out before the reset discards the row.
  const bool value = *row && stmt.column_int64(0) != 0;
  stmt.reset();
  return value;
}

Result<bool> query_exists(Connection& db, std::string_view sql, const std::vector<ParamValue>& values) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  return step_bool(*stmt, values);
}

Json audit_extra(const AuditChange& change) {
  Json extra = Json::object();
  extra["dockey"] = change.dockey;
  extra[change.old_key] = change.old_value;
  extra[change.new_key] = change.new_value;
  extra["authorizedBy"] = change.authorizer_id;
  extra["authorizedByName"] = change.authorizer_name;
  extra["masterAuthorized"] = true;
  return extra;
}

Result<WriteTransaction> WriteTransaction::begin(Connection& db) {
  // Fails when a transaction is already open. No WriteTransaction is made then, so the destructor
  // cannot roll back work that belongs to someone else.
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  return WriteTransaction(db);
}

// The source is left with a null pointer, so destroying it does not roll back the transaction that
// has moved on.
WriteTransaction::WriteTransaction(WriteTransaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

WriteTransaction::~WriteTransaction() {
  // SQLite ends the transaction by itself after some errors; autocommit is then on again and a
  // ROLLBACK would only fail.
  if (db_ && !db_->autocommit()) (void)db_->exec("ROLLBACK");
}

Result<void> WriteTransaction::commit() {
  // Giving up the pointer first leaves the destructor nothing to do. It also means commit may be
  // called once only, and not on a moved-from object.
  Connection* db = std::exchange(db_, nullptr);
  if (auto committed = db->exec("COMMIT"); !committed) {
    // A failed COMMIT, for instance on a busy database, can leave the transaction open. The
    // rollback's own result is dropped so that the caller gets the commit's error.
    if (!db->autocommit()) (void)db->exec("ROLLBACK");
    return committed;
  }
  return {};
}

}  // namespace vontrel::localdb
