/*
 * Builds requests to MyInvois and turns the token exchange into either a token or a failure text.
 * A caller picks the API origin with myinvois_environment and hands it to lhdn_token_get, which
 * takes its request from myinvois_request, posts the credentials as a form and checks the reply in
 * stages: transport, status, JSON, then fields. A status outside 2xx gets its wording from
 * http_error_text. The functions share no state; what one needs from another travels in arguments
 * and return values.
 */
#include "einvoice/myinvois_client.hpp"

#include <fmt/format.h>

#include "http_api/form_encoding.hpp"
#include "records/json_answer.hpp"
#include "shared/percent_encoding.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::einvoice {

MyInvoisEnvironment myinvois_environment(const MyInvoisHosts& hosts, std::string_view einvoice_mode) {
  const bool production = einvoice_mode == "2";
  return MyInvoisEnvironment{
      "https://" + (production ? hosts.api_production : hosts.api_sandbox),
      "https://" + (production ? hosts.portal_production : hosts.portal_sandbox),
  };
}

http_api::ClientRequest myinvois_request(const MyInvoisSettings& settings, std::string method, std::string url,
                                         std::chrono::milliseconds timeout) {
  http_api::ClientRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = timeout;
  request.ca_file = settings.ca_file;
  request.connect_to = settings.connect_to;
  return request;
}

std::expected<std::string, std::string> lhdn_token_get(const MyInvoisSettings& settings, std::string_view api_base,
                                                       std::string_view client_id, std::string_view client_secret) {
  http_api::ClientRequest request = myinvois_request(settings, "POST", fmt::format("{}/connect/token", api_base),
                                                     settings.timeouts.access_token);
  request.headers.add("Content-Type", "application/x-www-form-urlencoded");
  // Trimming comes before the encoding, as blanks around a credential would otherwise be sent as
  // part of it.
  request.body = http_api::form_encode({
      {"client_id", shared::trim(client_id)},
      {"client_secret", shared::trim(client_secret)},
      {"grant_type", "client_credentials"},
      {"scope", "InvoicingAPI"},
  });

  auto reply = http_api::http_send_collect_status(request, myinvois_answer_limit);
  if (!reply) {
    if (!reply.error().client_built) return std::unexpected(reply.error().text);
    return std::unexpected(fmt::format("LHDN token request failed: {}", reply.error().text));
  }
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(fmt::format("LHDN token error: {}", http_error_text(reply->status, std::move(reply->text))));
  auto body = records::JsonAnswer::read(std::move(reply->text));
  if (!body) return std::unexpected(fmt::format("LHDN token invalid JSON: {}", body.error().text()));

  const records::JsonPlace token_type = body->root()["token_type"];
  const records::JsonPlace access_token = body->root()["access_token"];
  // The comparison is exact, so "bearer" in lower case is refused too.
  if (!token_type.is_string() || token_type.string_value() != "Bearer" || !access_token.is_string())
    return std::unexpected(std::string("LHDN token: unexpected response"));
  std::string token = access_token.string_value();
  // Only this check trims; the token itself is returned as received, outer blanks included.
  if (shared::trim(token).empty()) return std::unexpected(std::string("LHDN token: unexpected response"));
  return token;
}

std::string http_error_text(std::uint16_t status, std::string body) {
  // Trimmed where it lies, so the answer read takes the text without a copy.
  const std::string_view trimmed = shared::trim(body);
  // For " ab " start is 1 and trimmed holds 2 characters: the resize to 3 drops the tail, the
  // erase of 1 the head. The offset is taken first because trimmed points into body and no longer
  // fits once body changes.
  const auto start = static_cast<std::size_t>(trimmed.data() - body.data());
  body.resize(start + trimmed.size());
  body.erase(0, start);
  // A failed read has to leave the text in body, because the fallback below returns it.
  if (auto parsed = records::JsonAnswer::read(std::move(body)); parsed) {
    if (parsed->root().is_object()) {
      for (const char* key : {"error_description", "error", "message"}) {
        const records::JsonPlace found = parsed->root()[key];
        if (!found.exists()) continue;
        if (found.is_string()) {
          const std::string text = found.string_value();
          const std::string_view kept = shared::trim(text);
          if (!kept.empty()) return std::string(kept);
        }
        // The first key present decides even when its value is unusable: with an object under
        // "error", "message" is not tried and the whole trimmed body is returned.
        break;
      }
    }
    return std::string(parsed->text());
  }
  if (!body.empty()) return body;
  return fmt::format("HTTP {}", status);
}

std::string myinvois_path_segment(std::string_view text) {
  return shared::percent_encode(text, shared::PercentKept::unreserved);
}

std::string text_cut_chars(std::string_view text, std::size_t max_chars) {
  // The dots come on top of the limit: 501 characters cut at 500 give 503.
  if (shared::utf8_count(text) <= max_chars) return std::string(text);
  return std::string(shared::utf8_prefix(text, max_chars)) + "...";
}

}  // namespace vontrel::einvoice
