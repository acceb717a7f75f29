#pragma once
// Price tags (a short code and its name, the "description") created and
// renamed by the front end: the request check both back ends share, the
// normalisation of a new code, and the writes through the cloud API with
// their read-back. The accounting database back end is the master-data
// library's.
#include <string>
#include <string_view>

#include "accounting/cloud_api/ardeno_api.hpp"
#include "records/json_answer.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::cloud_api {

// The code and description as accepted: trimmed of white space.
struct PriceTagPair {
  std::string code;
  std::string description;
};

// A JSON object with no members but "code", "description" and "ardenoapi";
// a code of 1 to 10 characters without control characters that is not
// "----"; a description of 1 to 80 characters without NUL.
Result<PriceTagPair> price_tag_request_validate(const Json& value);

// The request of a create: the code in upper case (full Unicode, so it may
// grow past its limit and be refused), the description trimmed, every other
// member as it was.
Result<Json> price_tag_from_json(const Json& value);

// Whether the answer of the read-back holds a row with exactly this code and
// description.
Result<void> price_tag_result_verify(records::JsonPlace answer, std::string_view code, std::string_view description);

// The cloud path's reply: {"status":"OK","code","description","verified"}
// and, when verification failed, a "warning" (masked) after them.
Json price_tag_verify_warning(const PriceTagPair& pair, const Result<void>& outcome);

// The cloud writes. `request` is the working request (normalised for a
// create). The reply object, or the message that the route answers with 400.
Result<Json> price_tag_cloud_create(const ArdenoApi& api, const Json& request);
Result<Json> price_tag_cloud_save(const ArdenoApi& api, const Json& request);

// The credentials of a cloud write: both keys must be non-blank.
Result<ArdenoApiCredentials> ardenoapi_write_credentials(const Json& request);

}  // namespace vontrel::accounting::cloud_api
