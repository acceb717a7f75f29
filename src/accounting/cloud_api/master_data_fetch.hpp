#pragma once
// One whole master-data list from the cloud API: the endpoint spellings are
// tried in order until one gives rows, and that endpoint is paged with an
// offset until a short page, an empty page or a page seen before.
#include <string>
#include <string_view>
#include <vector>

#include "accounting/cloud_api/ardeno_api.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::cloud_api {

using EndpointList = std::vector<std::string_view>;

// The endpoint lists of the data sets read this way.
extern const EndpointList tax_endpoints;
extern const EndpointList account_endpoints;
extern const EndpointList customer_endpoints;
extern const EndpointList stock_item_endpoints;
extern const EndpointList stock_item_uom_endpoints;
extern const EndpointList price_tag_endpoints;
extern const EndpointList stock_group_endpoints;

// The rows of the first endpoint that gives any (a failure after its first
// page keeps the rows taken). No rows anywhere: an empty list when some
// endpoint answered, else the failures "{path}: {error}" joined with " | ".
Result<std::vector<Json>> api_master_data_fetch(const ArdenoApi& api, const EndpointList& endpoints,
                                                const ArdenoApiCredentials& credentials);

}  // namespace vontrel::accounting::cloud_api
