/*
 * Looks up a taxpayer by QR code, searches for a TIN by ID, or validates a TIN against an ID, as
 * the request body's action says. taxpayer_lookup_url checks the input and builds the address
 * without any network call; taxpayer_lookup then obtains a token, sends the GET and turns the
 * reply into an answer. Input is checked before credentials and credentials before the token, so a
 * faulty request is refused without a call. The action is read from the body again after the
 * reply, because it also decides what is kept of it.
 */
#include "einvoice/einvoice_taxpayer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "http_api/answer_budget.hpp"
#include "http_api/form_encoding.hpp"
#include "http_api/url_parts.hpp"
#include "einvoice/myinvois_client.hpp"
#include "einvoice/refusal.hpp"
#include "records/json_answer.hpp"
#include "shared/ascii.hpp"
#include "shared/base64.hpp"
#include "shared/json_fields.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::einvoice {
namespace {

// Compared after the input is put in upper case, so entries must be upper case to match.
constexpr std::array id_types{"NRIC", "PASSPORT", "ARMY", "BRN"};

// The member under exactly this key when it is a JSON text, trimmed; any
// other kind, a missing member or a body that is no object reads as empty.
std::string exact_text(const Json& body, const char* key) {
  if (!body.is_object()) return {};
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return {};
  return std::string(shared::trim(found->get_ref<const std::string&>()));
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Checks the form 8-4-4-4-12, which is 32 hex digits and 4 hyphens, 36 characters in all. Digits
// may be in either case, and no version or variant is checked.
bool is_uuid_text(std::string_view text) {
  constexpr std::array<std::size_t, 5> groups{8, 4, 4, 4, 12};
  std::size_t at = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) {
      if (at >= text.size() || text[at] != '-') return false;
      ++at;
    }
    // The subtraction cannot wrap: at moves only over characters already found to exist, so it
    // never exceeds the size.
    if (text.size() - at < groups[g]) return false;
    if (!std::all_of(text.begin() + at, text.begin() + at + groups[g], is_hex_digit)) return false;
    at += groups[g];
  }
  // Refuses text that goes on after the last group.
  return at == text.size();
}

// Empty text is refused explicitly, as all_of would accept it.
bool is_ascii_alphanumeric(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// A QR code text may come Base64-encoded (canonical, padded, no white
// space, UTF-8 inside); otherwise it stands as read.
std::string qr_code_text(const Json& body) {
  std::string text = exact_text(body, "qrCodeText");
  // Both conditions are needed: text that decodes to bytes that are not UTF-8 was probably not
  // meant as Base64 and is kept as read. The result is trimmed again below, since white space may
  // also stand inside the encoded text.
  if (auto decoded = shared::base64_decode(text); decoded && shared::utf8_is_valid(*decoded))
    text = std::move(*decoded);
  return std::string(shared::trim(text));
}

// The base URL with the path set on it and the form-encoded query after it
// (appended as it stands: the URL parser would rewrite its escapes).
Result<std::string> url_with(std::string_view base, const std::string& path, const std::string& query) {
  const auto invalid = [] { return fail("Invalid MyInvois API URL."); };
  auto url = http_api::Url::parse(std::string(base));
  // The given path replaces the one in the base URL; it is not appended to it.
  if (!url || !url->set(http_api::UrlPart::path, path, http_api::UrlEscape::percent)) return invalid();
  url->clear(http_api::UrlPart::query);
  // A fragment left in place would end up before the appended query, which would then be part of
  // the fragment and not be sent.
  url->clear(http_api::UrlPart::fragment);
  auto whole = url->part(http_api::UrlPart::url);
  if (!whole) return invalid();
  if (!query.empty()) *whole += "?" + query;
  return *whole;
}

bool base_url_parses(std::string_view base) { return http_api::Url::parse(std::string(base)).has_value(); }

std::string not_found_text(std::string_view action) {
  if (action == "qr") return "Taxpayer QR code was not found.";
  if (action == "validate") return "TIN number is invalid for this ID number.";
  return "No TIN was found for this ID number.";
}

}  // namespace

Result<std::string> taxpayer_lookup_url(std::string_view api_base, const Json& body) {
  const std::string action = exact_text(body, "action");
  // Checked ahead of the action, so a bad base URL gives its own message even when the rest of the
  // input is wrong too.
  if (!base_url_parses(api_base)) return fail("Invalid MyInvois API URL.");
  if (action == "qr") {
    const std::string qr = qr_code_text(body);
    // The text goes straight into the path, so the strict form also keeps slashes and question
    // marks out of it.
    if (!is_uuid_text(qr)) return fail("Invalid taxpayer QR code text. Scan or paste the MyInvois taxpayer QR code.");
    return url_with(api_base, "/api/v1.0/taxpayers/qrcodeinfo/" + qr, "");
  }
  if (action != "search" && action != "validate") return fail("Invalid taxpayer action.");

  // "nric" is accepted and sent as "NRIC"; the ID value keeps its case.
  const std::string id_type = shared::ascii_upper(exact_text(body, "idType"));
  const std::string id_value = exact_text(body, "idValue");
  if (std::ranges::find(id_types, id_type) == id_types.end()) return fail("Please select an ID type.");
  if (id_value.empty()) return fail("Please fill in the ID number.");
  std::string path = "/api/v1.0/taxpayer/search/tin";
  // A search needs only the ID; validation also puts the TIN into the path, hence the limit to
  // letters and digits.
  if (action == "validate") {
    const std::string tin = exact_text(body, "tin");
    if (!is_ascii_alphanumeric(tin)) return fail("Please fill in a valid TIN.");
    path = "/api/v1.0/taxpayer/validate/" + tin;
  }
  // The ID value is free text, so encoding is what keeps a character such as "&" from starting
  // another parameter.
  return url_with(api_base, path, http_api::form_encode({{"idType", id_type}, {"idValue", id_value}}));
}

EinvoiceAnswer taxpayer_lookup(const MyInvoisSettings& settings, const Json& body) {
  const MyInvoisEnvironment environment = myinvois_environment(settings.hosts,
                                                               shared::json_text_field(body, "einvoiceMode"));
  // Built before the token is asked for, so that invalid input costs no call.
  auto url = taxpayer_lookup_url(environment.api_base, body);
  if (!url) return einvoice_refused(url.error().message);

  const std::string client_id = shared::json_text_field(body, "irbmClientId");
  const std::string client_secret = shared::json_text_field(body, "irbmClientSecret");
  if (client_id.empty() || client_secret.empty())
    return einvoice_refused("Please configure the IRBM Client ID and Client Secret in E-Invoice Settings.");
  auto token = lhdn_token_get(settings, environment.api_base, client_id, client_secret);
  if (!token) return einvoice_refused(token.error());

  http_api::ClientRequest request = myinvois_request(settings, "GET", *url, settings.timeouts.taxpayer_lookup);
  request.headers.add("Authorization", "Bearer " + *token);
  request.headers.add("Accept", "application/json");
  auto reply = http_api::http_send_collect_status(request, myinvois_answer_limit);
  if (!reply) {
    // A client that could not be set up reports its own text; other transport failures share one
    // general message.
    if (!reply.error().client_built) return einvoice_refused(reply.error().text);
    return einvoice_refused("Cannot connect to MyInvois. Please try again.");
  }

  const std::string action = exact_text(body, "action");
  switch (reply->status) {
    case 200: {
      // For a validation the status 200 is the whole result, and the reply's body is not read.
      if (action == "validate") return {200, Json{{"ok", true}, {"valid", true}}};
      // A QR taxpayer is passed on whole and never built; a search keeps its
      // TIN only.
      auto taxpayer = http_api::answer_read_in_place(std::move(reply->text), std::move(reply->answer_bytes));
      if (!taxpayer) return einvoice_refused("MyInvois returned an invalid taxpayer response.");
      const records::JsonPlace tin = taxpayer->root()["tin"];
      // Also required for a QR lookup, although its answer carries the whole taxpayer: one without
      // a usable TIN is refused.
      if (!tin.is_string() || shared::trim(tin.string_value()).empty())
        return einvoice_refused("MyInvois returned no TIN.");
      if (action != "qr") return {200, Json{{"ok", true}, {"tin", tin.to_json()}}};
      // The null holds the place of the member that passed_on names with the same key. The reply
      // is moved only here, after the last use of tin, which was read from it.
      EinvoiceAnswer answer{200, Json{{"ok", true}, {"taxpayer", nullptr}}};
      answer.passed_on = http_api::PassedOnAnswer{"taxpayer", std::move(*taxpayer)};
      return answer;
    }
    case 404:
      return einvoice_refused(not_found_text(action));
    case 429:
      return einvoice_refused("MyInvois request limit reached. Please wait before trying again.");
    // Takes in all remaining codes, including success codes other than 200.
    default:
      return einvoice_refused(fmt::format(
          "MyInvois taxpayer lookup failed (HTTP {}). Please check the supplied details and IRBM credentials.",
          reply->status));
  }
}

}  // namespace vontrel::einvoice
