#pragma once
// The local HTTP API route of tenant reporting: POST /tenant_submit. The
// body is taken as JSON (the extraction answers a body that is not JSON);
// the route answers the status and object of the submission.
#include "http_api/router.hpp"
#include "mall_reporting/tenant_sales_submit.hpp"
#include "shared/error.hpp"

namespace vontrel::mall_reporting {

Result<void> add_routes(http_api::Router& router, TenantSubmitServices services);

}  // namespace vontrel::mall_reporting
