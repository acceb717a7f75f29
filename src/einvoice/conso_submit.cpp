#include "einvoice/conso_submit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "einvoice/myinvois_client.hpp"
#include "einvoice/myinvois_submission.hpp"
#include "einvoice/status_rows.hpp"
#include "einvoice/ubl/ubl_conso_invoice.hpp"
#include "einvoice/ubl/ubl_text.hpp"
#include "shared/json_fields.hpp"
#include "shared/json_value_text.hpp"

namespace vontrel::einvoice {
namespace {

std::string without_dashes(std::string text) {
  std::erase(text, '-');
  return text;
}

// A selection that cannot go out as one consolidated document: none chosen,
// or a bill large enough to need an e-invoice of its own.
std::optional<EinvoiceAnswer> conso_bills_refusal(const std::vector<Json>& bills) {
  if (bills.empty()) return einvoice_refused("No bills selected");
  for (const Json& bill : bills) {
    if (shared::json_number_field(bill, "docamt") >= 10000) {
      return einvoice_refused(fmt::format("Bill {} is RM10,000 or more and requires an individual e-Invoice.",
                                          shared::json_text_field(bill, "docno")));
    }
  }
  return std::nullopt;
}

// One status row for each bill the accepted document consolidates.
std::vector<Json> conso_status_rows(const Json& body, const std::vector<Json>& bills, const Json& answer) {
  const Json* cloud = shared::find_member(body, "ardenoapi");
  std::vector<Json> rows;
  for (const Json& bill : bills) {
    Json per_bill = Json::object();
    const Json* docno = shared::find_member(bill, "docno");
    per_bill["docno"] = docno != nullptr ? *docno : Json(nullptr);
    per_bill["ardenoapi"] = cloud != nullptr ? *cloud : Json(nullptr);
    if (auto row = einvoice_status_rows_from_response("/submit_conso_einvoice", per_bill, answer))
      rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace

std::string conso_document_number(const Json& body) {
  std::string docno = shared::json_text_field(body, "docno");
  if (!docno.empty()) return xml_forbidden_removed(docno);
  return xml_forbidden_removed(fmt::format("CONSO-{}-{}", without_dashes(shared::json_text_field(body, "dateFrom")),
                                           without_dashes(shared::json_text_field(body, "dateTo"))));
}

EinvoiceAnswer einvoice_conso_submit(const MyInvoisSettings& settings, const StatusWritebackServices& services,
                                     const accounting::HeaderList& headers, const Json& body) {
  const std::vector<Json> bills = submission_request_rows(body, "bills");
  if (auto refused = conso_bills_refusal(bills)) return std::move(*refused);
  const std::string client_id = shared::json_text_field(body, "irbmClientId");
  const std::string client_secret = shared::json_text_field(body, "irbmClientSecret");
  const MyInvoisEnvironment environment = myinvois_environment(settings.hosts,
                                                               shared::json_text_field(body, "einvoiceMode"));

  const std::vector<Json> details = submission_request_rows(body, "details");
  const Json* company = shared::find_member(body, "companyInfo");
  const std::string date_from = shared::json_text_field(body, "dateFrom");
  const std::string date_to = shared::json_text_field(body, "dateTo");
  const std::string number = conso_document_number(body);
  const std::string document = ubl_conso_invoice_xml_build(bills, details, company ? *company : Json::object(),
                                                           date_from, date_to, number);
  if (document.size() > conso_document_limit) {
    return einvoice_refused(fmt::format("Consolidated e-invoice exceeds the 300 KB document limit ({} bytes). Select "
                                        "fewer bills or a shorter period and submit again.",
                                        document.size()));
  }
  if (client_id.empty() || client_secret.empty())
    return einvoice_refused("IRBM Client ID and Secret required. Configure in E-Invoice settings.");
  const Json submission = myinvois_submission_body(document, number);

  auto token = lhdn_token_get(settings, environment.api_base, client_id, client_secret);
  if (!token) return einvoice_refused(token.error());
  auto reply = myinvois_submission_send(settings, environment.api_base, *token, submission,
                                        settings.timeouts.consolidated_submission);
  if (!reply) return std::move(reply.error());

  if (auto uuid = submission_accepted_uuid(*reply)) {
    Json answer = Json::object();
    answer["ok"] = true;
    answer["uuid"] = *uuid;
    answer["irbm_internalid"] = number;
    if (einvoice_writeback_requested(body)) {
      einvoice_status_check(services, headers, conso_status_rows(body, bills, answer), answer);
    }
    return {200, std::move(answer)};
  }
  if (auto rejected = submission_rejection_text(reply->body.root(), RejectionDetails::messages_or_property_names))
    return einvoice_refused(std::move(*rejected));
  return einvoice_refused(fmt::format("Submission failed: HTTP {}", reply->status));
}

}  // namespace vontrel::einvoice
