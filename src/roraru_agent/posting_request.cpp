/*
 * Runs one posting command against the counter's SQLite database and answers with JSON or a
 * refusal text. A list is answered straight from the open connection; the other operations share
 * one write transaction that starts with a purge. A snapshot stores a fingerprint of the data it
 * read, and renew and apply must name a "post" snapshot, rebuild it from the live tables and get
 * the same fingerprint before they extend leases or write rows. Apply also stores its reply under
 * its own request id, so sending it again returns that reply without a second write. The calls
 * therefore go snapshot, then renewals as needed, then apply.
 */
#include "roraru_agent/posting_request.hpp"

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "localdb/pos_db_sql.hpp"
#include "localdb/sqlite.hpp"
#include "records/json_text.hpp"
#include "roraru_agent/agent_paths.hpp"
#include "roraru_agent/counter_db.hpp"
#include "roraru_agent/posting_list.hpp"
#include "roraru_agent/posting_rows.hpp"
#include "roraru_agent/posting_snapshot.hpp"
#include "roraru_agent/posting_store.hpp"
#include "roraru_agent/roraru_messages.hpp"
#include "shared/sha256.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// The views point at the string literals of the static list below, so they stay valid for the life
// of the program.
struct AllowedPostingFields {
  std::string_view table;
  std::vector<std::string_view> columns;
};

// This list is the whole write permission of the center. Names are compared exactly, including
// case, and the table name goes unquoted into the UPDATE text, so an entry must be a plain SQL
// identifier.
const std::vector<AllowedPostingFields>& allowed_posting_fields() {
  static const std::vector<AllowedPostingFields> fields = {
      {"sl_cs",
       {"code", "companyname", "p_amount", "p_paidamount", "usc_posted", "usc_postedVoid", "usc_lastPostCount",
        "usc_lastPostDateTime"}},
      {"cb_hd", {"posted", "postedOn", "postDocNo", "usc_posted", "post_identity", "repost_required"}},
      {"sl_csdtl", {"rate", "sqty", "suomqty"}},
      {"payment_received", {"amount", "tender"}},
  };
  return fields;
}

// A missing member, a member of another type and a command that is no object all read as an empty
// string. {"purpose":1} is thus refused in the same way as a command without a purpose.
std::string command_text(const Json& command, const char* name) {
  if (!command.is_object()) return {};
  auto found = command.find(name);
  return found != command.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Returns a reference, either into the command or to one shared null, so the result must not
// outlive the command. Callers test the type of the result instead of testing first whether the
// member exists.
const Json& command_member(const Json& command, const char* name) {
  static const Json null_value;
  if (!command.is_object()) return null_value;
  auto found = command.find(name);
  return found != command.end() ? *found : null_value;
}

// Converts a JSON scalar into a bound SQL parameter: null stays null and booleans become 1 or 0.
// Arrays, objects and text over the limit reach the refusal at the end.
Result<localdb::ParamValue> posting_value_to_sql(const Json& value) {
  if (value.is_null()) return localdb::ParamValue{};
  if (value.is_boolean()) return localdb::ParamValue{std::int64_t{value.get<bool>() ? 1 : 0}};
  // True for signed and unsigned integers alike, so the float branch below sees only doubles.
  if (value.is_number_integer()) return localdb::json_to_param_value(value);
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number)) return fail("Invalid posting number");
    return localdb::ParamValue{number};
  }
  // The size counts UTF-8 bytes, not characters: 1,000 bytes pass and 1,001 are refused.
  if (value.is_string() && value.get_ref<const std::string&>().size() <= posting_text_value_limit) {
    return localdb::ParamValue{value.get<std::string>()};
  }
  return fail("Invalid posting field value");
}

// Accepts whole numbers from 1 to 9223372036854775807. A float such as 1.0 or a string such as "1"
// gives no rowid.
std::optional<std::int64_t> posting_rowid(const Json& value) {
  // Unsigned values go first because is_number_integer is true for them too: 9223372036854775808
  // read as a signed number would wrap to a negative one instead of being compared with the
  // maximum.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number < 1 || number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 1) return value.get<std::int64_t>();
  return std::nullopt;
}

// Limits a change to rows the center was shown. It relies on the snapshot giving each row's SQLite
// rowid as "__roraru_rowid"; a row without it never matches. The snapshot must have a "tables"
// member, since operator[] on a const object does not tolerate a missing key.
bool snapshot_has_row(const Json& snapshot, const std::string& table, std::int64_t rowid) {
  const Json& tables = snapshot["tables"];
  if (!tables.contains(table) || !tables[table].is_object() || !tables[table].contains("rows")) return false;
  for (const Json& row : tables[table]["rows"]) {
    auto found = row.find("__roraru_rowid");
    if (found != row.end() && found->is_number_integer() && found->get<std::int64_t>() == rowid) return true;
  }
  return false;
}

// Turns one change into one UPDATE. For table "sl_cs", rowid 1 and values
// {"p_amount":12.5,"usc_posted":1} the text is UPDATE sl_cs SET "p_amount"=?,"usc_posted"=? WHERE
// rowid=? with 12.5, 1 and 1 bound. The checks come before any SQL runs, so a refused change has
// written nothing itself.
Result<void> apply_posting_change(localdb::Connection& db, const Json& snapshot, const Json& change) {
  const std::string table = command_text(change, "table");
  const auto rowid = posting_rowid(command_member(change, "rowid"));
  if (!rowid) return fail("Invalid posting row");
  if (!snapshot_has_row(snapshot, table, *rowid)) return fail("Posting change is outside the original snapshot");
  const Json& values = command_member(change, "values");
  // An empty object would leave the SET clause without an assignment, which is not valid SQL.
  if (!values.is_object() || values.empty()) return fail("Missing posting values");
  std::string assignments;
  PostingParams bound;
  for (const auto& [column, value] : values.items()) {
    if (!posting_field_allowed(table, column)) return fail("Posting field is not allowed");
    // The placeholder and its value are added in the same pass, which keeps the nth question mark
    // matched to the nth parameter.
    assignments += fmt::format("{}\"{}\"=?", assignments.empty() ? "" : ",", column);
    auto converted = posting_value_to_sql(value);
    if (!converted) return std::unexpected(converted.error());
    bound.push_back(std::move(*converted));
  }
  // Must be added last, because the rowid placeholder ends the statement.
  bound.emplace_back(*rowid);
  // The table and every column come from the allowed list above, never
  // from the command as such.
  auto written = localdb::pos_db_execute_sql(db, fmt::format("UPDATE {} SET {} WHERE rowid=?", table, assignments),
                                             bound);
  if (!written) return std::unexpected(posting_db_failure(written.error().message));
  // A rowid names at most one row, so another count means that the intended row was not written.
  // The error makes the caller roll back the earlier changes of the command too.
  if (written->changes != 1) return fail("Posting source row was not updated");
  return {};
}

// Builds the snapshot, records its fingerprint and returns both together. Purpose "check" takes no
// leases but is recorded as well; renew and apply later refuse such a record because of its
// purpose.
Result<Json> posting_snapshot_operation(localdb::Connection& db, const std::string& request_id, const Json& command,
                                        std::int64_t now) {
  const std::string purpose = command_text(command, "purpose");
  if (purpose != "post" && purpose != "check") return fail("Invalid posting purpose");
  const Json& selection = command_member(command, "selection");
  const std::string selection_text = compact_json_text(selection);
  if (purpose == "post") {
    // The compact selection text is the lease key. Taking it before the build refuses a selection
    // held by another request without reading the bills.
    if (auto taken = lease_acquire(db, selection_text, request_id, now, selection_leased_text); !taken) {
      return std::unexpected(taken.error());
    }
  }
  auto snapshot = build_posting_snapshot(db, selection);
  if (!snapshot) return std::unexpected(snapshot.error());
  if (purpose == "post") {
    // Which bills are involved is known only from the built snapshot. A bill already held through
    // a different selection fails here, and the rollback then also gives up the selection lease
    // taken above.
    if (auto taken = bill_leases_acquire(db, *snapshot, request_id, now); !taken) return std::unexpected(taken.error());
  }
  // Computed before the "fingerprint" member is added below. A later rebuild has no such member,
  // so hashing afterwards would make each comparison fail.
  const std::string fingerprint = posting_fingerprint(*snapshot);
  if (auto stored = snapshot_record_insert(db, request_id, selection_text, fingerprint, purpose, now); !stored) {
    return std::unexpected(stored.error());
  }
  // The stored value is read back and compared, so a request id whose record holds another
  // fingerprint is refused instead of being answered with different data.
  auto stored = snapshot_fingerprint_find(db, request_id);
  if (!stored) return std::unexpected(stored.error());
  if (*stored != fingerprint) return fail("Posting source changed since this request");
  (*snapshot)["fingerprint"] = fingerprint;
  return std::move(*snapshot);
}

// The stored snapshot rebuilt; its fingerprint compared with the stored one.
Result<Json> rebuilt_source_snapshot(localdb::Connection& db, const StoredPostingSnapshot& stored,
                                     std::string_view changed_text) {
  auto selection = records::read_json_text(stored.selection);
  if (!selection) return fail("Invalid original posting selection");
  auto snapshot = build_posting_snapshot(db, *selection);
  if (!snapshot) return std::unexpected(snapshot.error());
  // The hash covers the whole snapshot text, so a changed value in one bill is enough to refuse,
  // even if the command does not write to that bill.
  if (posting_fingerprint(*snapshot) != stored.fingerprint) return fail(std::string(changed_text));
  return snapshot;
}

// Prolongs the leases of a "post" snapshot while its source data is unchanged. A command without a
// fingerprint reads as empty text and fails the comparison with the stored one.
Result<Json> posting_renew_operation(localdb::Connection& db, const Json& command, std::int64_t now) {
  const std::string source = command_text(command, "snapshotRequestId");
  if (!is_roraru_request_id(source)) return fail("Invalid source posting request");
  const auto stored = snapshot_find_timed(db, source);
  if (!stored) return fail("Original posting snapshot is missing");
  if (stored->purpose != "post" || command_text(command, "fingerprint") != stored->fingerprint) {
    return fail("Original posting snapshot is invalid");
  }
  // The lease must still be there and still belong to the named snapshot; another request may have
  // taken the selection since.
  const auto holder = lease_holder_find(db, stored->selection);
  if (!holder || *holder != source) {
    return fail("Posting reservation expired or was replaced. Check Ardeno Account before retrying.");
  }
  auto snapshot = rebuilt_source_snapshot(db, *stored, "Local bill data changed after the snapshot");
  if (!snapshot) return std::unexpected(snapshot.error());
  if (auto moved = leases_extend(db, source, now); !moved) return std::unexpected(moved.error());
  if (auto moved = snapshot_touch(db, source, now); !moved) return std::unexpected(moved.error());
  return Json{{"renewed", true}};
}

// `answered_from_store`: the reply (or refusal) came from a stored result
// and nothing is to be committed.
Result<Json> posting_apply_operation(localdb::Connection& db, const std::string& request_id, const Json& command,
                                     std::int64_t now, bool& answered_from_store) {
  // Covers the whole command, not just its changes. The stored result is looked up before any
  // other check because a successful apply has released its leases, so a repeat could no longer
  // pass the tests further down.
  const std::string command_hash = posting_fingerprint(command);
  if (const auto saved = apply_result_find(db, request_id)) {
    answered_from_store = true;
    if (saved->command_hash != command_hash) return fail("Posting apply request was changed");
    auto result = records::read_json_text(saved->result);
    if (!result) return fail("Invalid saved posting result");
    return std::move(*result);
  }
  const std::string source = command_text(command, "snapshotRequestId");
  if (!is_roraru_request_id(source)) return fail("Invalid source posting request");
  const auto stored = snapshot_find_timed(db, source);
  if (!stored) return fail("Original posting snapshot is missing");
  // An age of exactly 600 seconds still passes: a snapshot from 1000 can be applied at 1600 but
  // not at 1601.
  if (stored->purpose != "post" || now - stored->created_at > posting_apply_window_seconds ||
      command_text(command, "fingerprint") != stored->fingerprint) {
    return fail("Original posting snapshot is invalid or expired");
  }
  auto snapshot = rebuilt_source_snapshot(
      db, *stored, "Local bill data changed after the snapshot. Ardeno Account may be posted; check before reposting.");
  if (!snapshot) return std::unexpected(snapshot.error());
  const auto holder = lease_holder_find(db, stored->selection);
  if (!holder || *holder != source) {
    return fail("Posting reservation expired or was replaced. Ardeno Account may be posted; check before reposting.");
  }
  const Json& changes = command_member(command, "changes");
  if (!changes.is_array() || changes.size() > posting_change_limit) return fail("Invalid posting changes");
  // The first failure ends the loop and leaves earlier updates to the caller's rollback. An empty
  // array is valid and is recorded as applied. The rows are checked against the snapshot built
  // before the loop, not against rows already changed by it.
  for (const Json& change : changes) {
    if (auto written = apply_posting_change(db, *snapshot, change); !written) return std::unexpected(written.error());
  }
  Json reply{{"applied", true}};
  // Saved in the same transaction as the row updates, so the writes and the reply that guards
  // against repeating them are kept or lost together.
  if (auto saved = apply_result_insert(db, request_id, command_hash, compact_json_text(reply), now); !saved) {
    return std::unexpected(saved.error());
  }
  if (auto released = leases_release(db, source); !released) return std::unexpected(released.error());
  return reply;
}

// The flags leave out SQLITE_OPEN_CREATE, so SQLite does not make a new file for a missing
// database. A refused open passes its own text on; other failures get the wording of
// posting_db_failure.
Result<localdb::Connection> open_posting_db(const std::filesystem::path& database) {
  auto db = localdb::shop_database_open(counter_db_first_opens(), database,
                                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!db && db.error().refused) return fail(db.error().text);
  if (!db) return std::unexpected(posting_db_failure(db.error().text));
  if (auto set = db->set_busy_timeout(static_cast<int>(posting_busy_timeout.count())); !set) {
    return std::unexpected(posting_db_failure(set.error().message));
  }
  return std::move(*db);
}

}  // namespace

// Equal hashes need byte-equal compact text, so a change to how JSON is written would invalidate
// the fingerprints already stored.
std::string posting_fingerprint(const Json& value) { return shared::sha256_hex(compact_json_text(value)); }

// A column counts only under its own table: "postedOn" is allowed for cb_hd but not for sl_cs, and
// an unknown table allows nothing.
bool posting_field_allowed(std::string_view table, std::string_view column) {
  for (const AllowedPostingFields& entry : allowed_posting_fields()) {
    if (entry.table != table) continue;
    for (std::string_view allowed : entry.columns) {
      if (allowed == column) return true;
    }
  }
  return false;
}

Result<Json> roraru_posting_request(const std::filesystem::path& database, std::string_view edition,
                                    const std::string& request_id, const Json& command, std::int64_t now) {
  // The edition is tested without opening the database. The separate string test is needed because
  // a missing edition reads as empty text, which would equal an empty edition argument.
  if (!is_roraru_request_id(request_id) || command_text(command, "edition") != edition ||
      !command_member(command, "edition").is_string()) {
    return fail("Unsupported counter edition or posting request");
  }
  auto db = open_posting_db(database);
  if (!db) return std::unexpected(db.error());
  const std::string operation = command_text(command, "operation");
  // Leaves before the posting tables are ensured, so a list creates no tables and opens no
  // transaction here.
  if (operation == "list") return build_posting_list(*db, command);
  // Runs ahead of BEGIN, so tables made here remain even if the command itself is rolled back.
  if (auto made = ensure_posting_tables(*db); !made) return std::unexpected(made.error());
  // IMMEDIATE takes SQLite's write lock at once, so two requests cannot both find a lease free and
  // then both take it.
  if (auto begun = db->exec("BEGIN IMMEDIATE"); !begun)
    return std::unexpected(posting_db_failure(begun.error().message));

  bool answered_from_store = false;
  // The lambda lets each operation return early while the commit or rollback decision stays in one
  // place below.
  Result<Json> outcome = [&]() -> Result<Json> {
    if (auto purged = purge_posting_rows(*db, now); !purged) return std::unexpected(purged.error());
    if (operation == "snapshot") return posting_snapshot_operation(*db, request_id, command, now);
    if (operation == "renew") return posting_renew_operation(*db, command, now);
    if (operation == "apply") return posting_apply_operation(*db, request_id, command, now, answered_from_store);
    return fail("Unsupported counter posting operation");
  }();
  // An answer from the store is a success, yet it is rolled back too, which also undoes the purge
  // made for it.
  if (!outcome || answered_from_store) {
    (void)db->exec("ROLLBACK");
    return outcome;
  }
  if (auto committed = db->exec("COMMIT"); !committed) {
    (void)db->exec("ROLLBACK");
    return std::unexpected(posting_db_failure(committed.error().message));
  }
  return outcome;
}

// Takes both arguments by value, so the call owns its data while it runs on another thread.
Result<Json> run_roraru_posting_blocking(std::string request_id, Json command) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t now = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  auto path = counter_db_path();
  if (!path) return std::unexpected(posting_db_failure(path.error().message));
  return roraru_posting_request(*path, counter_edition, request_id, command, now);
}

}  // namespace vontrel::roraru_agent
