#pragma once
// A stock group's fields changed through the cloud API: the record is read,
// written back whole with the changes applied, and read again to prove each
// change. The request check is the master-data library's; this file gets
// the checked code and changes.
#include <string>
#include <string_view>

#include "accounting/cloud_api/ardeno_api.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::cloud_api {

// One signed GET of `path`, and the first row of its answer whose "code"
// equals `code` byte for byte; "Stock group could not be found through
// Ardeno API" when none does.
Result<Json> stock_group_cloud_get(const ArdenoApi& api, std::string_view path, std::string_view code,
                                   const ArdenoApiCredentials& credentials);

// `changes`: editable field -> trimmed text, or the costing method as a
// number, in request order. Fails with the message the route answers with
// 400; a PUT that was applied but reads back different is not undone.
Result<void> stock_group_cloud_save(const ArdenoApi& api, const std::string& code, const Json& changes,
                                    const ArdenoApiCredentials& credentials);

}  // namespace vontrel::accounting::cloud_api
