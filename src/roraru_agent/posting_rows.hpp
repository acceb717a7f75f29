#pragma once
// The small readers that the center posting shares: the row collector that
// turns one SELECT into a table of JSON rows under the posting limits, the
// counter setting reader, the calendar date check, the case-blind readers
// of row members, the wording of database failures and the compact text
// that both the transfer limit and the fingerprints are taken over.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "localdb/pos_db_sql.hpp"
#include "localdb/sqlite.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::roraru_agent {

inline constexpr std::size_t posting_row_limit = 10'000;
inline constexpr std::size_t posting_transfer_limit = 2'700'000;

// Texts and signed 64-bit integers, bound in order.
using PostingParams = std::vector<localdb::ParamValue>;

// "Counter database needs the Ardeno Posting update: {}".
std::string posting_db_error(std::string_view database_text);
inline Error posting_db_failure(std::string_view database_text) { return Error{posting_db_error(database_text)}; }

// The one JSON writer of the agent, with no white space.
std::string compact_json_text(const Json& value);

// {"columns":[...],"rows":[{...}]}: every value by its storage class (BLOB
// as lossy text like TEXT); the 10,001st row fails the statement.
Result<Json> query_posting_rows(localdb::Connection& db, std::string_view sql, const PostingParams& params);

// The value trimmed of white space, then of every leading and trailing "["
// and "]"; empty when the setting is missing or anything fails.
std::string read_counter_setting(localdb::Connection& db, std::string_view code);

bool is_iso_date(std::string_view text);

// The first member named `name` ignoring ASCII case, or null.
Json posting_field(const Json& value, std::string_view name);
// A number, or a text parsing as one; 0 for anything else.
double posting_number(const Json& value, std::string_view name);
// A text member; "" for anything else.
std::string posting_text(const Json& value, std::string_view name);

// Toward zero, saturating at the limits, NaN as 0.
std::int64_t posting_integer(double value);

// The first 10 bytes of a date and time when they end at a character
// boundary (and, when `must_be_date`, pass is_iso_date); otherwise
// `fallback` as a whole.
std::string posting_day_or(const std::string& date_time, const std::string& fallback, bool must_be_date);

}  // namespace vontrel::roraru_agent
