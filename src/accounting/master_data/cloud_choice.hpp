#pragma once
// Whether a request asks for the accounting cloud API instead of the
// accounting database, and the answer to give while this program has no
// cloud API client: the routes that offer both answer a refusal in the
// shape of their cloud failure, and never fall back to the database the
// request did not ask for.
#include <string_view>

#include "shared/json.hpp"

namespace vontrel::accounting::master_data {

// The body's member "ardenoapi" (exact name) with "enabled" reading true
// (a boolean, a non-zero integer, or "true", "yes", "1", "t", "y").
bool cloud_api_requested(const Json& body);

inline constexpr std::string_view cloud_api_unavailable =
    "Ardeno API is not available in this version of Vontrel. Use a direct Ardeno Account connection.";

}  // namespace vontrel::accounting::master_data
