#pragma once
// GET "/einvoice-view": shows a validated e-invoice, or another page of the
// tax authority's sites, inside the program's web view. A share link
// becomes the program's own document page; any other address on the
// accepted hosts is fetched and passed on with a base element and a script
// that routes the page's frames on those hosts back through this route.
// Only hosts named in the settings are ever read, redirects included.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "einvoice/myinvois_settings.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"

namespace vontrel::einvoice {

// An address that passed the check: https on one of the four accepted hosts.
struct ViewerAddress {
  std::string url;   // as parsed, the whole address
  std::string host;  // ASCII lower case
  std::string port;  // empty: the default 443
  std::string path;  // as written, percent escapes kept
};

// The four accepted hosts (the two portal hosts and the two taxpayer
// portal hosts), lower case, empty ones left out.
std::vector<std::string> viewer_accepted_hosts(const MyInvoisHosts& hosts);

// The address trimmed and checked; the error is the page's message:
// "Invalid e-invoice viewer URL." or "Only LHDN MyInvois share URLs can be
// viewed here.", the status 400 either way.
std::expected<ViewerAddress, std::string> viewer_address_check(std::string_view text, const MyInvoisHosts& hosts);

struct ShareLink {
  std::string uuid;
  std::string long_id;
};

// Three non-empty pieces, the middle one "share" in any case, the outer two
// of ASCII letters, digits, "-" and "_" only.
std::optional<ShareLink> viewer_share_link(std::string_view path);

// The API host a share link on `page_host` is summarised by: the sandbox
// one for the sandbox portal host only.
std::string viewer_api_host(const MyInvoisHosts& hosts, std::string_view page_host);

// The passed-on HTML with the base element and the frame script put after
// the first "<head>" (any case), or in front when there is none.
std::string viewer_injected_html(std::string_view body, const ViewerAddress& address,
                                 const std::vector<std::string>& accepted_hosts);

// The error page: an HTML document with the message escaped in one box.
http_api::Response viewer_error_page(std::uint16_t status, std::string_view message);

// The route handler.
http_api::Response einvoice_view_page(const MyInvoisSettings& settings, std::string_view url);

// Binds GET "/einvoice-view"; `settings` is asked on every request.
Result<void> add_viewer_routes(http_api::Router& router, MyInvoisSettingsSource settings);

}  // namespace vontrel::einvoice
