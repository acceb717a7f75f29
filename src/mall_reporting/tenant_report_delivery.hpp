#pragma once
// Report files for malls that take a file instead of a service: the file is
// written into the export folder and, when asked, sent by FTP (then
// optionally archived into "Sent") or by SFTP.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "mall_reporting/ftp_upload.hpp"
#include "mall_reporting/sftp_upload.hpp"
#include "mall_reporting/tenant_submit_request.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::mall_reporting {

// The request's file and transfer members after reading. password is a
// secret: it goes to the mall's server and nowhere else.
struct TenantReportDelivery {
  std::string report_type;
  std::string export_folder;
  std::string file_name;
  std::string content;   // byte for byte as the front end sent it
  std::string protocol;  // lower case; "none" when blank
  std::string server;
  std::uint16_t port = 21;
  std::string username;
  std::string password;
  std::string remote_path;
  bool archive_after_upload = false;
};

struct DeliveredReport {
  std::string local_path;
  std::string remote_path;  // empty when nothing was uploaded
};

// Only what the file channel needs besides the request: the transfer limits
// (tests lower them) and the known SFTP server keys (without a store, the
// one in the user's data folder).
struct TenantReportOptions {
  FtpTimeLimits ftp_limits;
  SftpTimeLimits sftp_limits;
  std::shared_ptr<SftpKnownHostKeys> sftp_known_keys;
};

// True for a plain file name: not blank, no "/" or "\", its own last path
// component, and not drive-relative (C:r.txt).
bool is_bare_file_name(std::string_view text);

// Writes the file, runs the FTP upload when the protocol is "ftp", and
// archives after it when asked. Blocking.
Result<DeliveredReport> tenant_report_write_ftp(TenantReportDelivery delivery, const TenantReportOptions& options);

// Checks, writes, uploads; every outcome is a reply.
TenantSubmitReply tenant_report_deliver(const Json& body, const TenantReportOptions& options = {});

}  // namespace vontrel::mall_reporting
