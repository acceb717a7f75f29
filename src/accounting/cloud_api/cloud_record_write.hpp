#pragma once
// What the writes of master-data records through the cloud API share: the
// body of a PUT built from the record as it was read, and the judging of a
// POST or PUT answer that came back with a successful status.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shared/json.hpp"

namespace vontrel::accounting::cloud_api {

// The record's members whose names, ASCII letters folded to lower case, are
// in `carried`, under the folded name and in the record's order (a later
// spelling of one name replaces the value in place); then each member of
// `changes`, in place when present, else appended. Every other member of the
// record is left out: the service keeps time stamps and remarks itself.
Json cloud_put_body(const Json& record, std::span<const std::string_view> carried, const Json& changes);

// The refusal told by an answer: "success" (or, without it, "Success") is
// the JSON value false. Its message is the answer's own text, else
// `fallback`. Any other answer (no such member, true, a text, no JSON at
// all) is an acceptance: none.
std::optional<std::string> cloud_write_refusal(const Json& answer, std::string_view fallback);

}  // namespace vontrel::accounting::cloud_api
