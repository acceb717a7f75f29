#pragma once
// The backup upload proxy: the front end posts a database backup to the
// local API, which forwards it unchanged, with a few of its headers, to the
// upload endpoint of the cloud backup service or of a backup service on the
// shop's NAS, and relays that service's answer.
//
// The front end may name the service's base address in a header. Such a base
// is followed only when it is an https address, or an http address of a
// loopback or private-network host, and carries no user information; the
// service's redirects are not followed.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "http_api/http_types.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"

namespace vontrel::http_api {

// The maker's cloud upload service (HTTPS, port 3006): the hosted server's
// base.
std::string upload_proxy_base();

struct UploadProxySettings {
  // The cloud upload service's base, used when the request names none.
  std::string default_base = upload_proxy_base();
  // Sending the body and receiving the answer.
  std::chrono::milliseconds timeout{90'000};
  std::string ca_file;  // extra trust anchors (PEM); empty: the system's store
};

// The most the upload service's answer may hold.
inline constexpr std::size_t upload_answer_limit = 1024 * 1024;
inline constexpr std::string_view cloud_base_header = "x-vontrel-cloud-base";
inline constexpr std::string_view backup_base_header = "x-vontrel-backup-base";

// The upload URL: the base header's trimmed value (else the default base)
// without trailing "/", followed by "/upload_database".
std::string upload_target_url(const UploadProxySettings& settings, const HeaderList& headers,
                              std::string_view base_header);

// Whether the proxy may send to this URL (see above); the refusal names the
// rule, never the URL, which may carry a password.
Result<void> upload_target_check(const std::string& url);

// Forwards the request's body and headers to the target and answers the
// service's status, content type and body, or the proxy's error reply.
Response cloud_upload_proxy(const UploadProxySettings& settings, const std::string& target_url, const Request& request);

// POST /upload_database and POST /upload_vontrel_nas_backup.
Result<void> add_upload_proxy_routes(Router& router, UploadProxySettings settings);

}  // namespace vontrel::http_api
