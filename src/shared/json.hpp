#pragma once
// The project's JSON data model. Member order is part of most replies, so
// every object keeps insertion order.
#include <nlohmann/json_fwd.hpp>

namespace vontrel {
using Json = nlohmann::ordered_json;
}  // namespace vontrel
