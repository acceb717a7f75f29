/*
 * Sends one document to MyInvois and reads the outcome from the reply. myinvois_submission_body
 * wraps the document, myinvois_submission_send posts it with a token the caller already holds, and
 * submission_accepted_uuid and submission_rejection_text then search the reply for either result.
 * The send does not judge the HTTP status: it fails when no reply was obtained, and a reply with
 * an error status still comes back as a SubmissionReply.
 */
#include "einvoice/myinvois_submission.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "einvoice/myinvois_client.hpp"
#include "records/json_answer.hpp"
#include "shared/base64.hpp"
#include "shared/json_value_text.hpp"
#include "shared/sha256.hpp"

namespace vontrel::einvoice {
namespace {

// The first element of the array under `list`; absent when there is none.
records::JsonPlace submission_first_of(const records::JsonPlace& body, std::string_view list) {
  for (const records::JsonPlace& first : body[list].elements()) return first;
  return {};
}

}  // namespace

std::vector<Json> submission_request_rows(const Json& request, const char* key) {
  const Json* member = shared::find_member(request, key);
  // A missing member and one that is not an array are treated alike: no rows.
  if (member == nullptr || !member->is_array()) return {};
  return std::vector<Json>(member->begin(), member->end());
}

Json myinvois_submission_body(std::string_view document, std::string_view code_number) {
  Json entry = Json::object();
  entry["format"] = "XML";
  entry["document"] = shared::base64_encode(document);
  // The hash covers the document's own bytes, not the base64 text placed in the entry.
  entry["documentHash"] = shared::sha256_hex(document);
  entry["codeNumber"] = code_number;
  Json body = Json::object();
  body["documents"] = Json::array({std::move(entry)});
  return body;
}

std::expected<SubmissionReply, EinvoiceAnswer> myinvois_submission_send(const MyInvoisSettings& settings,
                                                                        std::string_view api_base,
                                                                        std::string_view token, const Json& body,
                                                                        std::chrono::milliseconds timeout) {
  http_api::ClientRequest request = myinvois_request(settings, "POST",
                                                     fmt::format("{}/api/v1.0/documentsubmissions", api_base), timeout);
  request.headers.add("Authorization", fmt::format("Bearer {}", token));
  request.headers.add("Content-Type", "application/json");
  // dump throws on strings that are not valid UTF-8, so the code number must be valid; the base64
  // document is plain ASCII.
  request.body = body.dump();
  auto sent = http_api::http_send_collect_status(request, myinvois_answer_limit);
  if (!sent) {
    if (!sent.error().client_built) return std::unexpected(einvoice_refused(sent.error().text, 500));
    return std::unexpected(einvoice_refused(fmt::format("LHDN submission request failed: {}", sent.error().text), 500));
  }
  auto parsed = records::JsonAnswer::read(std::move(sent->text));
  // A reply that is not JSON becomes an empty object: its status is kept, and later lookups find
  // neither an accepted nor a rejected document.
  return SubmissionReply{sent->status, parsed ? std::move(*parsed) : *records::JsonAnswer::read("{}")};
}

std::optional<std::string> submission_accepted_uuid(const SubmissionReply& reply) {
  // Other 2xx statuses do not count: a 201 that lists an accepted document gives no uuid.
  if (reply.status != 200 && reply.status != 202) return std::nullopt;
  const records::JsonPlace uuid = submission_first_of(reply.body.root(), "acceptedDocuments")["uuid"];
  if (!uuid.is_string()) return std::nullopt;
  return uuid.string_value();
}

std::optional<std::string> submission_rejection_text(const records::JsonPlace& body, RejectionDetails details) {
  const records::JsonPlace error = submission_first_of(body, "rejectedDocuments")["error"];
  // An empty result means no rejection was found; a rejection without a message text still gives
  // "Rejected".
  if (!error.exists()) return std::nullopt;
  const records::JsonPlace message = error["message"];
  const std::string text = message.is_string() ? message.string_value() : std::string("Rejected");

  std::vector<std::string> detail_texts;
  for (const records::JsonPlace& detail : error["details"].elements()) {
    records::JsonPlace taken = detail["message"];
    // propertyName stands in only where message is absent; a message that is present but not a
    // text adds nothing.
    if (!taken.exists() && details == RejectionDetails::messages_or_property_names) taken = detail["propertyName"];
    if (taken.is_string()) detail_texts.push_back(taken.string_value());
  }
  const std::string joined = fmt::format("{}", fmt::join(detail_texts, ", "));
  // With message "Invalid" and details "A" and "B" the result is "Invalid: A, B"; without usable
  // details the message stands alone, with no trailing colon.
  if (joined.empty()) return text;
  return fmt::format("{}: {}", text, joined);
}

}  // namespace vontrel::einvoice
