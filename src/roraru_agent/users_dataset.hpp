#pragma once
// The users data set: the counter's users, their own rights, the catalogue
// of right settings and the user right groups with their rights. Downloads
// and uploads pass the five tables through one normalization, so a copy
// the agent uploads is shaped and checked exactly like one it accepts.
#include <cstdint>
#include <string_view>

#include "records/json_answer.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::roraru_agent {

// A normalized copy of a "tables" object, or the first refusal. Group names
// are trimmed and compared in Unicode lower case; group rights for the user
// flags isPromoter and isCashier go; a user in a group keeps no rights of
// its own. Never touches the database.
Result<Json> normalize_users_tables(const Json& tables);

// Applies {"tables": {...}} in the apply frame under the marker "users"
// (lenient checksum rule), over the payload as received: each row is read
// from the text when it is looked at, so the rows are never all held as
// values.
Result<void> apply_users_dataset(records::JsonPlace payload, std::int64_t revision, std::string_view checksum);

// The five tables read from the counter database, normalized, in the order
// users, user_right, setting_user_right, user_right_group_list,
// user_Right_Group.
Result<Json> read_users_snapshot();

}  // namespace vontrel::roraru_agent
