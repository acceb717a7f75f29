#include "mall_reporting/routes.hpp"

#include <utility>

#include "http_api/extract.hpp"

namespace vontrel::mall_reporting {

Result<void> add_routes(http_api::Router& router, TenantSubmitServices services) {
  // One store of known SFTP server keys for the program's run, so that its
  // checks take turns.
  if (!services.report_files.sftp_known_keys) {
    services.report_files.sftp_known_keys = SftpKnownHostKeys::in_user_data_folder();
  }
  // Blocking: the submission waits on the mall services.
  return router.add("POST", "/tenant_submit", [services = std::move(services)](const http_api::Request& request) {
    auto body = http_api::json_value_body(request);
    if (!body) return std::move(body.error());
    TenantSubmitReply reply = tenant_sales_submit(*body, services);
    return http_api::json_response(reply.status, reply.body, reply.passed_on);
  });
}

}  // namespace vontrel::mall_reporting
