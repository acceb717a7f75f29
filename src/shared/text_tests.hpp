#pragma once
// Small recognisers of texts that several subsystems share.
#include <string_view>

namespace vontrel::shared {

// Exactly ten bytes: digits, with "-" at the fifth and eighth (YYYY-MM-DD).
// Only the shape is checked, not the calendar.
bool is_iso_date_text(std::string_view text);

// Whether an accounting database error text reports a duplicate value in the
// named unique index (compared with ASCII letters folded to lower case).
bool unique_value_insert(std::string_view error_text, std::string_view index_name);

}  // namespace vontrel::shared
