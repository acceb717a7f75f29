#pragma once
// The quantity on hand of the balance export's rows, summed from ST_TR for
// at most 100 item codes per statement so that progress moves and a cancel
// takes effect between statements.
#include <string>
#include <unordered_map>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "import_export/qoh_jobs.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

inline constexpr std::size_t qoh_codes_per_statement = 100;

// (item code, location) joined by a NUL byte, which neither text holds.
std::string qoh_pair_key(std::string_view item_code, std::string_view location);
// The same key written into `key`, whose memory is reused across rows.
void qoh_pair_key_into(std::string& key, std::string_view item_code, std::string_view location);

// Sum rows (ITEMCODE, LOCATION, QOH) as a map from the trimmed texts of
// item code and location to QOH as JSON (null when the row has none); a
// later row with the same pair replaces an earlier one.
std::unordered_map<std::string, Json> qoh_rows_by_item_location(const std::vector<accounting::Row>& rows);

// Fills the QOH of every balance row in place (0.0 where ST_TR has no
// movement for its item and location), within the export's transaction.
// With a job: total, processed after each statement, and the cancel checks.
Result<accounting::JsonRows> export_qoh_calculate(accounting::Connection& connection, const Json& body,
                                                  accounting::JsonRows rows, QohJob* job);

}  // namespace vontrel::import_export
