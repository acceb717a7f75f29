#pragma once
// The agent's memory of the center posting, kept in the counter database:
// the snapshots taken (roraru_posting_snapshot), the results applied
// (roraru_posting_apply) and the leases (roraru_posting_lease) that tell the
// desktop program and the database's triggers which bills and sessions are
// being posted. Lease keys are "bill:<dockey>", the selection's compact
// JSON text, and "close:<cb_hd id>" (never written here: the template's
// trigger counter_posting_closed_guard alone decides whether one may be
// stored).
//
// Every operation runs on the caller's connection and inside its immediate
// transaction; none begins or commits anything. Failures are worded by
// posting_db_error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "localdb/sqlite.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::roraru_agent {

inline constexpr std::int64_t posting_lease_seconds = 300;
inline constexpr std::int64_t posting_row_retention_seconds = 86'400;

inline constexpr std::string_view selection_leased_text =
    "This record is already being posted. Wait for its result before trying again.";
inline constexpr std::string_view bill_leased_text =
    "A bill in this session is already being posted. Wait for its result.";

Result<void> ensure_posting_tables(localdb::Connection& db);
// Expired leases; snapshot and apply rows older than a day.
Result<void> purge_posting_rows(localdb::Connection& db, std::int64_t now);

// A failed lookup counts as no holder.
std::optional<std::string> lease_holder_find(localdb::Connection& db, std::string_view key);
// Refuses with `conflict` when another request holds the key; otherwise
// takes it (or moves the expiry of this request's own lease).
Result<void> lease_acquire(localdb::Connection& db, std::string_view key, std::string_view request_id, std::int64_t now,
                           std::string_view conflict);
// "bill:<dockey>" for every bill row of the snapshot, in row order.
Result<void> bill_leases_acquire(localdb::Connection& db, const Json& snapshot, std::string_view request_id,
                                 std::int64_t now);
Result<void> leases_extend(localdb::Connection& db, std::string_view request_id, std::int64_t now);
Result<void> leases_release(localdb::Connection& db, std::string_view request_id);

struct StoredPostingSnapshot {
  std::string selection;
  std::string fingerprint;
  std::string purpose;
  std::int64_t created_at = 0;
};

// An existing row under the identifier stays as it is.
Result<void> snapshot_record_insert(localdb::Connection& db, std::string_view request_id, std::string_view selection,
                                    std::string_view fingerprint, std::string_view purpose, std::int64_t now);
Result<std::optional<std::string>> snapshot_fingerprint_find(localdb::Connection& db, std::string_view request_id);
// None when missing or unreadable: callers answer both alike.
std::optional<StoredPostingSnapshot> snapshot_find_timed(localdb::Connection& db, std::string_view request_id);
Result<void> snapshot_touch(localdb::Connection& db, std::string_view request_id, std::int64_t now);

struct StoredPostingApply {
  std::string command_hash;
  std::string result;
};
// A failed lookup counts as nothing stored.
std::optional<StoredPostingApply> apply_result_find(localdb::Connection& db, std::string_view request_id);
Result<void> apply_result_insert(localdb::Connection& db, std::string_view request_id, std::string_view command_hash,
                                 std::string_view result, std::int64_t now);

Result<std::int64_t> serial_table_exists(localdb::Connection& db);

}  // namespace vontrel::roraru_agent
