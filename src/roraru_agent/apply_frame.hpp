#pragma once
// The frame every marker-keeping data set apply runs in: open the counter
// database, make sure the marker table exists, skip a revision already
// applied, do the data set's work and record the revision inside one
// BEGIN IMMEDIATE transaction, commit, and roll back on any failure, so no
// part of a data set is ever committed without the rest.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::roraru_agent {

enum class ChecksumRule {
  strict,   // the stored checksum must equal the incoming one
  lenient,  // an empty stored checksum is not compared
};

struct DatasetFrame {
  std::string_view name;  // the row of vontrel_roraru_applied, e.g. "users"
  std::string_view word;  // what the failure texts call it ("open users database: {}")
  ChecksumRule checksum_rule = ChecksumRule::strict;
  // The refusal of a known revision under another checksum.
  std::string_view different_checksum_text = "Local applied revision has a different checksum";
};

struct AppliedMarker {
  std::int64_t revision = 0;
  std::string checksum;
};

// The stored revision and checksum; none when there is no row, the read
// fails or the checksum is NULL.
std::optional<AppliedMarker> read_applied_marker(localdb::Connection& db, std::string_view dataset);

// CREATE TABLE IF NOT EXISTS of vontrel_roraru_applied.
Result<void> create_applied_marker_table(localdb::Connection& db);

// Replaces the data set's marker row with the revision, the checksum as
// received and the current UTC time.
Result<void> record_applied_marker(localdb::Connection& db, std::string_view dataset, std::int64_t revision,
                                   std::string_view checksum);

// The data set's own work inside the transaction.
using DatasetWork = std::function<Result<void>(localdb::Connection&)>;

// Success also when the revision is already applied and nothing was written.
Result<void> apply_in_frame(const DatasetFrame& frame, std::int64_t revision, std::string_view checksum,
                            const DatasetWork& work);

}  // namespace vontrel::roraru_agent
