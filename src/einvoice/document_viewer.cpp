/*
 * Turns a requested web address into a page shown under the program's own origin. The address is
 * first reduced to a checked ViewerAddress; its path then decides between a share link, whose JSON
 * summary is fetched from an API host and rendered, and a plain page, which is fetched and handed
 * on. Both ways go through viewer_fetch, which checks redirect targets but not its starting URL,
 * so the address check has to come first. No state is kept between requests, and failures reported
 * by the helpers become error pages.
 */
#include "einvoice/document_viewer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "einvoice/document_page.hpp"
#include "einvoice/myinvois_client.hpp"
#include "http_api/extract.hpp"
#include "http_api/http_client.hpp"
#include "http_api/url_parts.hpp"
#include "records/json_answer.hpp"
#include "records/query_records.hpp"
#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::einvoice {
namespace {

// Counts redirects, not requests: the first request comes on top, so one page costs nine requests
// at most.
constexpr int viewer_redirect_limit = 8;
constexpr const char* viewer_user_agent = "Vontrel Desktop";
constexpr const char* viewer_html_type = "text/html; charset=utf-8";

using http_api::Url;
using http_api::UrlPart;

// Compares exactly, so callers must lower both sides first. An empty host is refused whatever the
// list holds.
bool viewer_host_in(const std::vector<std::string>& hosts, std::string_view host) {
  return !host.empty() && std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

// The API hosts are added for redirects only, as share summaries are fetched from them. They stay
// out of viewer_accepted_hosts, so an address naming an API host is still refused and frames on it
// are not rerouted.
std::vector<std::string> viewer_redirect_hosts(const MyInvoisHosts& hosts) {
  std::vector<std::string> allowed = viewer_accepted_hosts(hosts);
  for (const std::string* host : {&hosts.api_production, &hosts.api_sandbox})
    if (!host->empty()) allowed.push_back(shared::ascii_lower(*host));
  return allowed;
}

// The script that routes the page's frames on the accepted hosts back
// through this route, those present at load and those added later.
std::string viewer_frame_script(const std::vector<std::string>& accepted_hosts) {
  // A JSON array of strings is also a JavaScript array literal, so the dump can stand directly
  // inside new Set(...).
  std::string hosts = Json(accepted_hosts).dump();
  // The list stands inside a script element: no "</" may end it early.
  for (std::size_t at = hosts.find("</"); at != std::string::npos; at = hosts.find("</", at + 3))
    hosts.replace(at, 2, "<\\/");
  // Doubled braces are literal ones for fmt; the single {} takes the host list. Each src is
  // resolved against document.baseURI, so relative frames count too. Setting src wakes the
  // observer again; the second pass leaves the new address alone as long as the program's own host
  // is not in the list, and so the rewriting ends.
  return fmt::format(
      "<script>(function(){{var allowed=new Set({});"
      "function rewrite(v){{try{{var u=new URL(v,document.baseURI);"
      "if(u.protocol==='https:'&&allowed.has(u.hostname.toLowerCase()))"
      "return location.origin+'/einvoice-view?url='+encodeURIComponent(u.href);}}catch(e){{}}return v;}}"
      "function one(f){{var s=f.getAttribute('src');if(s){{var r=rewrite(s);if(r!==s)f.setAttribute('src',r);}}}}"
      "function walk(n){{if(n.tagName==='IFRAME')one(n);"
      "if(n.querySelectorAll)n.querySelectorAll('iframe[src]').forEach(one);}}"
      "new MutationObserver(function(ms){{ms.forEach(function(m){{if(m.type==='attributes')walk(m.target);"
      "else m.addedNodes.forEach(function(a){{if(a.nodeType===1)walk(a);}});}});}})"
      ".observe(document.documentElement,{{childList:true,subtree:true,attributes:true,attributeFilter:['src']}});"
      "document.addEventListener('DOMContentLoaded',function(){{walk(document.documentElement);}});}})();</script>",
      hosts);
}

// The content type passed on: the server's when every byte is printable
// ASCII or a tab, else HTML.
std::string viewer_content_type(const http_api::HeaderList& headers) {
  auto given = headers.find("content-type");
  if (!given) return viewer_html_type;
  // The value goes into the program's own reply, so one unfit byte discards all of it instead of
  // being filtered out.
  for (unsigned char c : *given)
    if (c != '\t' && (c < 32 || c > 126)) return viewer_html_type;
  return std::string(*given);
}

bool viewer_redirect_status(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// GET with the redirects followed by hand, each hop checked: only https to
// one of `allowed` is followed, so that nothing outside the settings' hosts
// is ever read and served under the program's origin.
std::expected<http_api::CollectedReply, http_api::ClientFailure> viewer_fetch(const MyInvoisSettings& settings,
                                                                              std::string url,
                                                                              const std::vector<std::string>& allowed) {
  // hop is the number of redirects followed so far. Requests run from hop 0 to hop 8; a redirect
  // answered at hop 8 would be the ninth and ends in the failure below.
  for (int hop = 0;; ++hop) {
    // Built anew for each hop, so the user agent is added each time and the timeout setting is
    // given to each request, not to the chain as a whole.
    http_api::ClientRequest request = myinvois_request(settings, "GET", url, settings.timeouts.document_viewer);
    request.headers.add("User-Agent", viewer_user_agent);
    auto reply = http_api::http_send_collect(request, myinvois_answer_limit);
    if (!reply) return reply;
    auto location = reply->headers.find("location");
    // A redirect status without a Location is no failure here; the caller judges the reply by its
    // status.
    if (!viewer_redirect_status(reply->status) || !location) return reply;
    if (hop >= viewer_redirect_limit)
      return std::unexpected(
          http_api::ClientFailure{.text = fmt::format("Maximum ({}) redirects followed", viewer_redirect_limit)});
    // A Location may be relative, so it is followed from the current URL first and scheme and host
    // are read from the result: "/landing-here" keeps those of the page that sent it. target stays
    // empty when parsing, following or a check fails, so one refusal covers all of these.
    auto next = Url::parse(url);
    std::string target;
    if (next && next->follow(std::string(*location)) && next->part(UrlPart::scheme) == "https" &&
        viewer_host_in(allowed, shared::ascii_lower(next->part(UrlPart::host).value_or(""))))
      target = next->part(UrlPart::url).value_or("");
    if (target.empty())
      return std::unexpected(http_api::ClientFailure{.text = fmt::format("Redirect refused: {}", *location)});
    url = std::move(target);
  }
}

// The members of a share link's summary that the page shows, and only
// those that are texts, numbers or booleans (no other kind is shown): the
// summary itself is never built.
Json viewer_summary_shown(const records::JsonPlace& summary) {
  Json shown = Json::object();
  for (const std::string_view key : einvoice_page_summary_keys) {
    const records::JsonPlace value = summary[key];
    if (value.is_string() || value.is_number() || value.is_boolean()) shown[std::string(key)] = value.to_json();
  }
  return shown;
}

http_api::Response viewer_share_page(const MyInvoisSettings& settings, const ViewerAddress& address,
                                     const ShareLink& link) {
  // The two identifiers enter the path unescaped, which holds because viewer_share_link admits
  // only letters, digits, hyphens and underscores.
  const std::string url = fmt::format("https://{}/admin/api/v1/public/documents/{}/share/{}",
                                      viewer_api_host(settings.hosts, address.host), link.uuid, link.long_id);
  auto reply = viewer_fetch(settings, url, viewer_redirect_hosts(settings.hosts));
  if (!reply) {
    // The order matters: without the 2xx case ahead of the plain after_head one, a body that broke
    // off after a 200 would be reported as a refusal with HTTP 200. Failures before the reply's
    // head fall through to the last message.
    if (!reply.error().client_built)
      return viewer_error_page(500, fmt::format("Viewer setup failed: {}", reply.error().text));
    if (reply.error().after_head && reply.error().status >= 200 && reply.error().status <= 299)
      return viewer_error_page(502,
                               fmt::format("Validated e-invoice response could not be read: {}", reply.error().text));
    if (reply.error().after_head)
      return viewer_error_page(
          502, fmt::format("LHDN could not return this validated e-invoice (HTTP {}).", reply.error().status));
    return viewer_error_page(502, fmt::format("Validated e-invoice load failed: {}", reply.error().text));
  }
  if (reply->status < 200 || reply->status > 299)
    return viewer_error_page(502,
                             fmt::format("LHDN could not return this validated e-invoice (HTTP {}).", reply->status));
  auto summary = records::JsonAnswer::read(std::move(reply->text));
  if (!summary) {
    return viewer_error_page(502,
                             fmt::format("Validated e-invoice response could not be read: {}", summary.error().text()));
  }
  return einvoice_document_page(viewer_summary_shown(summary->root()), address.host);
}

// Hands on status, content type and body; the site's other headers are not copied. A 404 reaches
// the user with its own page, whereas viewer_share_page turns each status outside 2xx into a 502.
http_api::Response viewer_passed_on_page(const MyInvoisSettings& settings, const ViewerAddress& address) {
  auto reply = viewer_fetch(settings, address.url, viewer_redirect_hosts(settings.hosts));
  if (!reply) {
    if (!reply.error().client_built)
      return viewer_error_page(500, fmt::format("Viewer setup failed: {}", reply.error().text));
    if (reply.error().after_head)
      return viewer_error_page(502, fmt::format("Viewer response read failed: {}", reply.error().text));
    return viewer_error_page(502, fmt::format("Viewer load failed: {}", reply.error().text));
  }
  http_api::Response response;
  response.status = reply->status;
  response.content_type = viewer_content_type(reply->headers);
  response.body = std::move(reply->text);
  // Tested after the fallback, so a reply without a content type is injected too. Other types,
  // such as text/css, keep their bytes even when they contain "<head>".
  if (shared::ascii_lower(response.content_type).find("text/html") != std::string::npos)
    response.body = viewer_injected_html(response.body, address, viewer_accepted_hosts(settings.hosts));
  return response;
}

bool viewer_share_piece(std::string_view piece) {
  return !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

// The list feeds the address check, the redirect hosts and the frame script, so a host added here
// is opened in all three.
std::vector<std::string> viewer_accepted_hosts(const MyInvoisHosts& hosts) {
  std::vector<std::string> accepted;
  for (const std::string* host : {&hosts.portal_production, &hosts.portal_sandbox, &hosts.taxpayer_portal_production,
                                  &hosts.taxpayer_portal_sandbox})
    if (!host->empty()) accepted.push_back(shared::ascii_lower(*host));
  return accepted;
}

std::expected<ViewerAddress, std::string> viewer_address_check(std::string_view text, const MyInvoisHosts& hosts) {
  const std::string trimmed(shared::trim(text));
  // The parser takes any scheme so that an http or file address gets the message about share URLs;
  // only empty or unparsable text counts as invalid.
  auto url = trimmed.empty() ? std::nullopt : Url::parse(trimmed, Url::Schemes::any);
  if (!url) return std::unexpected("Invalid e-invoice viewer URL.");
  ViewerAddress address;
  address.host = shared::ascii_lower(url->part(UrlPart::host).value_or(""));
  const std::string scheme = shared::ascii_lower(url->part(UrlPart::scheme).value_or(""));
  if (scheme != "https" || !viewer_host_in(viewer_accepted_hosts(hosts), address.host))
    return std::unexpected("Only LHDN MyInvois share URLs can be viewed here.");
  address.port = url->part(UrlPart::port).value_or("");
  // An explicit 443 is dropped from both the port and the URL, so it gives the same address as no
  // port. Another port, such as 8443, is kept.
  if (address.port == "443") {
    address.port.clear();
    url->clear(UrlPart::port);
  }
  url->set(UrlPart::host, address.host);
  address.path = url->part(UrlPart::path).value_or("");
  // Read last, when the URL already has the lower-case host and no default port.
  address.url = url->part(UrlPart::url).value_or("");
  return address;
}

std::optional<ShareLink> viewer_share_link(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is closed without a trailing slash. For
  // "/U1/share/L1" pieces are taken at n = 3, 9 and 12; the slash at 0 gives an empty piece, which
  // is dropped.
  for (std::size_t n = 0; n <= path.size(); ++n) {
    if (n < path.size() && path[n] != '/') continue;
    if (n > start) pieces.push_back(path.substr(start, n - start));
    start = n + 1;
  }
  // A percent escape fails the character test, so such a path is no share link and its page is
  // passed on instead.
  if (pieces.size() != 3 || !shared::eq_ignore_ascii_case(pieces[1], "share") || !viewer_share_piece(pieces[0]) ||
      !viewer_share_piece(pieces[2]))
    return std::nullopt;
  return ShareLink{std::string(pieces[0]), std::string(pieces[2])};
}

// page_host must already be lower case, as only the setting is lowered here. The sandbox taxpayer
// portal does not match and so gets the production API.
std::string viewer_api_host(const MyInvoisHosts& hosts, std::string_view page_host) {
  return page_host == shared::ascii_lower(hosts.portal_sandbox) ? hosts.api_sandbox : hosts.api_production;
}

std::string viewer_injected_html(std::string_view body, const ViewerAddress& address,
                                 const std::vector<std::string>& accepted_hosts) {
  const std::string base = address.port.empty() ? fmt::format("https://{}/", address.host)
                                                : fmt::format("https://{}:{}/", address.host, address.port);
  const std::string injection = fmt::format("<base href=\"{}\">{}", html_attribute_escape(base),
                                            viewer_frame_script(accepted_hosts));
  // The search runs on a lowered copy, whose offsets fit the original because lowering ASCII
  // changes no lengths. Only the bare six-character tag matches, not one with attributes. Placed
  // right after it, the base element precedes one of the page's own, and browsers use the first.
  const std::size_t head = shared::ascii_lower(body).find("<head>");
  std::string out(body);
  if (head == std::string::npos) return injection + out;
  out.insert(head + 6, injection);
  return out;
}

// The message can carry a server's text, such as a refused Location, so it is escaped before it
// enters the page.
http_api::Response viewer_error_page(std::uint16_t status, std::string_view message) {
  http_api::Response response;
  response.status = status;
  response.content_type = viewer_html_type;
  response.body = fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>E-invoice viewer</title>\n"
      "<style>body{{font-family:Arial,sans-serif;color:#111;margin:24px}}"
      ".box{{border:1px solid #ddd;border-radius:8px;padding:16px;max-width:760px}}</style>\n</head>\n"
      "<body>\n<div class=\"box\">{}</div>\n</body>\n</html>\n",
      html_escape(message));
  return response;
}

// A refused address ends here with 400, before a request goes out.
http_api::Response einvoice_view_page(const MyInvoisSettings& settings, std::string_view url) {
  auto address = viewer_address_check(url, settings.hosts);
  if (!address) return viewer_error_page(400, address.error());
  if (auto link = viewer_share_link(address->path)) return viewer_share_page(settings, *address, *link);
  return viewer_passed_on_page(settings, *address);
}

Result<void> add_viewer_routes(http_api::Router& router, MyInvoisSettingsSource settings) {
  // settings is captured by value because the handler runs after this function has returned.
  return router.add("GET", "/einvoice-view", [settings](const http_api::Request& request) -> http_api::Response {
    auto query = http_api::query_record<records::EinvoiceViewQuery>(request);
    if (!query) return std::move(query.error());
    auto current = settings();
    if (!current) return viewer_error_page(500, fmt::format("Viewer setup failed: {}", current.error().message));
    return einvoice_view_page(*current, query->url);
  });
}

}  // namespace vontrel::einvoice
