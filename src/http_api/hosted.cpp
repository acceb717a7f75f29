/*
 * Sends a request on to the hosted server API as one JSON POST and turns the outcome into a status
 * with a JSON body. hosted_handler_run calls hosted_server_call, which picks the base URL from the
 * request's headers and hands it to server_api_forward for the sending and judging. Failures
 * travel back as text, and each layer puts its own context in front, until hosted_handler_run
 * makes a 500 answer of them. The functions share no state: settings, headers and body are passed
 * down by reference for the length of the call.
 */
#include "http_api/hosted.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http_api/answer_budget.hpp"
#include "http_api/http_client.hpp"
#include "http_api/url_parts.hpp"
#include "records/json_answer.hpp"
#include "shared/ascii.hpp"
#include "shared/http_headers.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::http_api {
namespace {

// The result is a view into the caller's text, which must outlive it. Text made of slashes alone
// becomes empty.
std::string_view trailing_slashes_removed(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

bool is_dotted_ipv4(std::string_view host) {
  int parts = 0;
  while (true) {
    auto dot = host.find('.');
    auto part = host.substr(0, dot);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    // The length and digit checks above come first, so std::stoi cannot throw here.
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// The message of a failed hosted reply: the first of these keys that the
// body holds decides; a text value is the message, anything else the whole
// body as compact JSON, as it came.
std::string failure_message(const records::JsonPlace& body) {
  for (const char* key : {"error_message", "error", "message"}) {
    const records::JsonPlace found = body[key];
    if (!found.exists()) continue;
    if (found.is_string()) return found.string_value();
    break;
  }
  std::string message;
  shared::append_checked_json_compact(message, body.text());
  return message;
}

// A reply made here, kept as the server's answers are.
records::JsonAnswer made_answer(const Json& value) {
  // The read is dereferenced without a check. Both callers pass a flat object of two fields, so
  // nesting depth plays no part.
  return *records::JsonAnswer::read(shared::to_compact_json(value));
}

}  // namespace

// Names are compared without regard to case. The content-type and accept-encoding that
// server_api_forward sets itself are not in the list, so the caller's values cannot join them.
bool forward_header_allowed(std::string_view name) {
  static constexpr std::array<std::string_view, 7> allowed = {
      "accept", "accept-language", "user-agent", "authorization", "productid", "counterid", "x-ardenoacc-db-in",
  };
  return std::any_of(allowed.begin(), allowed.end(),
                     [&](std::string_view a) { return shared::eq_ignore_ascii_case(a, name); });
}

// Falls back to the default base when the header is absent or empty, does not parse as a URL, or
// names a host that is not configured.
std::string hosted_base_resolve(const HostedSettings& settings, const HeaderList& headers) {
  const std::string default_base(trailing_slashes_removed(settings.default_base));
  std::string value(
      trailing_slashes_removed(shared::text_or_default(shared::http_header_text(headers, "x-vontrel-cloud-base"), "")));
  if (value.empty()) return default_base;
  if (value.find("://") == std::string::npos) {
    std::string_view host_part = value;
    host_part = host_part.substr(0, host_part.find('/'));
    host_part = host_part.substr(0, host_part.find(':'));
    std::string host = shared::ascii_lower(host_part);
    value = fmt::format("{}://{}", (host == "localhost" || is_dotted_ipv4(host)) ? "http" : "https", value);
  }
  auto url = url_parts(value);
  if (!url) return default_base;
  auto def = url_parts(default_base);
  bool configured = def && url->host == def->host;
  for (const auto& host : settings.hosts) configured = configured || shared::eq_ignore_ascii_case(host, url->host);
  if (!configured) return default_base;
  // On the default base's own host these four ports lead back to the default base; another port
  // there is followed. A host known only from `hosts` is followed on these ports too.
  if (def && url->host == def->host &&
      (url->port == 3005 || url->port == 3006 || url->port == 3268 || url->port == 3269)) {
    return default_base;
  }
  return url->normalized;
}

// The base is used as given; holding it to the configured hosts is the work of
// hosted_base_resolve, which hosted_server_call runs first.
Result<HostedReply> server_api_forward(const HostedSettings& settings, std::string_view base, std::string_view path,
                                       const HeaderList& headers, const Json& body) {
  ClientRequest request;
  request.method = "POST";
  // The base loses its trailing slashes, so the path has to bring its own leading one.
  request.url = fmt::format("{}{}", trailing_slashes_removed(base), path);
  request.timeout = settings.timeout;
  request.ca_file = settings.ca_file;
  request.headers.add("content-type", "application/json");
  request.headers.add("accept-encoding", "identity");
  for (const auto& [name, value] : headers) {
    if (forward_header_allowed(name)) request.headers.add(name, value);
  }
  request.body = shared::to_compact_json(body);

  auto reply = http_send_collect(request, hosted_answer_limit);
  if (!reply) {
    const auto& failure = reply.error();
    // Once the head has arrived the server was plainly reached, so the client's text stands
    // without a "Cannot connect" in front.
    if (failure.after_head) return fail(failure.text);
    auto parsed = url_parts(request.url);
    long port = parsed ? parsed->port : 0;
    switch (failure.kind) {
      case ClientFailureKind::timed_out:
        return fail(fmt::format(
            "Cannot connect to Vontrel server API at {}. The request timed out; check that port {} is open and "
            "forwarded.",
            request.url, port));
      case ClientFailureKind::connect:
        return fail(fmt::format(
            "Cannot connect to Vontrel server API at {}. Check that the server is running and TCP port {} is "
            "reachable.",
            request.url, port));
      case ClientFailureKind::too_large:
        return fail(failure.text);
      case ClientFailureKind::other:
        return fail(fmt::format("Cannot connect to Vontrel server API at {}: {}", request.url, failure.text));
    }
  }
  // The answer holds its share of the budget of answer bytes as long as it
  // holds the text. A reply that is not JSON, or nests too deep to be
  // handled, is kept as its text.
  auto parsed = answer_read_in_place(std::move(reply->text), std::move(reply->answer_bytes));
  // The fallback uses reply->text after the move above, so it relies on answer_read_in_place
  // leaving the text there when it fails. A plain "OK" with status 200 becomes
  // {"status":200,"body":"OK"}.
  if (!parsed) {
    Json kept = Json::object();
    kept["status"] = reply->status;
    kept["body"] = std::move(reply->text);
    parsed = made_answer(kept);
  }
  HostedReply out{reply->status, std::move(*parsed)};
  // The status is judged after the body is read, because the failure message is taken from the
  // body. Redirects fail here as well, since the client does not follow them.
  if (out.status < 200 || out.status > 299) {
    return fail(fmt::format("HTTP {} {}: {}", out.status, status_reason(out.status), failure_message(out.body.root())));
  }
  return out;
}

Result<HostedReply> hosted_server_call(const HostedSettings& settings, std::string_view path, const HeaderList& headers,
                                       const Json& body) {
  std::string base = hosted_base_resolve(settings, headers);
  auto reply = server_api_forward(settings, base, path, headers, body);
  if (!reply) {
    // The base is trimmed as in the forward, so the text names the URL that was called.
    return fail(fmt::format("hosted server {}{}: {}", trailing_slashes_removed(base), path, reply.error().message));
  }
  return reply;
}

HostedReply hosted_handler_run(const HostedSettings& settings, std::string_view path, const HeaderList& headers,
                               const Json& body) {
  auto reply = hosted_server_call(settings, path, headers, body);
  // A success keeps the hosted server's own status, 201 for instance.
  if (reply) return std::move(*reply);
  Json failed = Json::object();
  failed["ok"] = false;
  failed["error"] = fmt::format("{} hosted handler failed: {}", path, reply.error().message);
  return HostedReply{500, made_answer(failed)};
}

}  // namespace vontrel::http_api
