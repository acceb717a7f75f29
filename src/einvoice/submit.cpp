/*
 * Turns one request body into a UBL invoice, sends it to MyInvois and maps the outcome to an
 * answer. The document number and credentials are checked first, so an incomplete request is
 * refused before a token is requested. The token then goes with the one submission, and its reply
 * is read in a fixed order: accepted UUID, rejection text, raw body.
 */
#include "einvoice/submit.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "einvoice/myinvois_client.hpp"
#include "einvoice/myinvois_submission.hpp"
#include "einvoice/status_rows.hpp"
#include "einvoice/ubl/ubl_invoice.hpp"
#include "einvoice/ubl/ubl_text.hpp"
#include "shared/json_fields.hpp"
#include "shared/json_writer.hpp"
#include "shared/white_space.hpp"

namespace vontrel::einvoice {
namespace {

// A body that is not an object, or that lacks the key, gives an empty object, so the builder gets
// a value either way. A member that is present is passed on whatever its type, null included.
Json submit_member_or_object(const Json& body, const char* key) {
  if (!body.is_object()) return Json::object();
  const auto found = body.find(key);
  return found == body.end() ? Json::object() : *found;
}

}  // namespace

EinvoiceAnswer einvoice_submit(const MyInvoisSettings& settings, const StatusWritebackServices& services,
                               const accounting::HeaderList& headers, const Json& body) {
  const std::string docno = shared::json_text_field(body, "docno");
  if (docno.empty()) return einvoice_refused("docno required");
  const std::string client_id = shared::json_text_field(body, "irbmClientId");
  const std::string client_secret = shared::json_text_field(body, "irbmClientSecret");
  if (client_id.empty() || client_secret.empty())
    return einvoice_refused("IRBM Client ID and Secret required. Configure in E-Invoice settings.");
  const MyInvoisEnvironment environment = myinvois_environment(settings.hosts,
                                                               shared::json_text_field(body, "einvoiceMode"));

  const std::vector<Json> details = submission_request_rows(body, "details");
  const std::vector<Json> payments = submission_request_rows(body, "payments");
  const std::string document = ubl_invoice_xml_build(submit_member_or_object(body, "bill"), details, payments,
                                                     submit_member_or_object(body, "companyInfo"));
  // Cleaned as the document's cbc:ID is, so that both give one number.
  const Json submission = myinvois_submission_body(document, xml_forbidden_removed(docno));

  auto token = lhdn_token_get(settings, environment.api_base, client_id, client_secret);
  if (!token) return einvoice_refused(token.error());
  auto reply = myinvois_submission_send(settings, environment.api_base, *token, submission,
                                        settings.timeouts.submission);
  // This error is already a complete answer and is returned as it stands, while the token's error
  // above is only text and needs einvoice_refused around it.
  if (!reply) return std::move(reply.error());

  if (auto uuid = submission_accepted_uuid(*reply)) {
    Json answer = Json::object();
    answer["ok"] = true;
    answer["uuid"] = *uuid;
    // The status row is derived from the answer, so ok and uuid must be set before this point.
    // When no row comes back the writeback is skipped and the accepted submission is still
    // answered with 200.
    if (einvoice_writeback_requested(body)) {
      if (auto row = einvoice_status_rows_from_response("/submit_einvoice", body, answer))
        einvoice_status_writeback(services, headers, *row, answer);
    }
    return {200, std::move(answer)};
  }
  if (auto rejected = submission_rejection_text(reply->body.root(), RejectionDetails::messages))
    return einvoice_refused(std::move(*rejected));
  // The body is shown as it came, white space between tokens left out: it
  // is never built.
  std::string shown;
  shared::append_checked_json_compact(shown, reply->body.root().text());
  return einvoice_refused(fmt::format("Submission failed: {} {}", reply->status, text_cut_chars(shown, 500)));
}

}  // namespace vontrel::einvoice
