#pragma once
// A submission of one UBL document to MyInvois: the body (the document's
// UTF-8 bytes in Base64 with their SHA-256), the one POST, and the reading
// of the reply shared by the single-bill and the consolidated submission.
// The POST is sent exactly once on a connection of its own: a submission
// that may have reached MyInvois is never sent again.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "einvoice/myinvois_settings.hpp"
#include "einvoice/refusal.hpp"
#include "records/json_answer.hpp"
#include "shared/json.hpp"

namespace vontrel::einvoice {

// The elements of the request's array under exactly `key`; none when the
// member is missing or not an array.
std::vector<Json> submission_request_rows(const Json& request, const char* key);

// {"documents": [{"format": "XML", "document", "documentHash",
// "codeNumber"}]}.
Json myinvois_submission_body(std::string_view document, std::string_view code_number);

struct SubmissionReply {
  std::uint16_t status = 0;
  records::JsonAnswer body;  // an empty object when the reply was not JSON
};

// POST {api_base}/api/v1.0/documentsubmissions with the bearer token. A
// client that cannot be built answers 500 with its own text; a request not
// sent or not answered 500 "LHDN submission request failed: {}".
std::expected<SubmissionReply, EinvoiceAnswer> myinvois_submission_send(const MyInvoisSettings& settings,
                                                                        std::string_view api_base,
                                                                        std::string_view token, const Json& body,
                                                                        std::chrono::milliseconds timeout);

// The first accepted document's uuid text, only for status 200 or 202.
std::optional<std::string> submission_accepted_uuid(const SubmissionReply& reply);

enum class RejectionDetails {
  messages,                    // each detail's text "message"
  messages_or_property_names,  // its "message", else its "propertyName"
};

// The first rejected document's error as "{message}: {details}" or the
// message alone ("Rejected" without a text message); none when there is no
// rejected document with an "error".
std::optional<std::string> submission_rejection_text(const records::JsonPlace& body, RejectionDetails details);

}  // namespace vontrel::einvoice
