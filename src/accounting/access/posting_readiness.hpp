#pragma once
// Makes a connected accounting database ready for the point of sale's
// postings (generators, STATUS and IDTYPE values) and reports what it found
// and changed. It never fails: problems become warnings in the report.
#include <string_view>

#include "accounting/access/connection.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting {

// The report: dbversionNumber, docKeys {existing, created, warnings},
// statusUpdates, warnings, defaultCustomerControlAccount, controlAccount.
Json ardenoacc_posting_schema_prepare(Connection& connection, std::string_view db_version,
                                      std::string_view control_account);

// The digits of a version text read as one number (0 when none or too large).
std::int64_t db_version_number(std::string_view version);

}  // namespace vontrel::accounting
