#include "einvoice/validate.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "einvoice/myinvois_client.hpp"
#include "einvoice/status_rows.hpp"
#include "records/json_text.hpp"
#include "shared/json_fields.hpp"
#include "shared/json_readers.hpp"
#include "shared/utf8.hpp"
#include "shared/json_value_text.hpp"

namespace vontrel::einvoice {
namespace {

std::string validate_text(const Json& object, const char* key) {
  const Json* member = shared::find_member(object, key);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

// The first present of the three spellings decides, and only a text counts.
std::string raw_long_id(const Json& raw) {
  for (const char* key : {"longID", "longId", "longid"}) {
    if (const Json* member = shared::find_member(raw, key)) return member->is_string() ? member->get<std::string>() : "";
  }
  return {};
}

std::string validation_error_lines(const Json& raw) {
  const Json* results = shared::find_member(raw, "validationResults");
  const Json* steps = results != nullptr ? shared::find_member(*results, "validationSteps") : nullptr;
  if (steps == nullptr) steps = results;
  std::vector<std::string> lines;
  if (steps != nullptr && steps->is_array()) {
    for (const Json& step : *steps) {
      const Json* status = shared::find_member(step, "status");
      if (status == nullptr || !status->is_string()) continue;
      const auto& status_text = status->get_ref<const std::string&>();
      if (status_text != "Error" && status_text != "Invalid") continue;
      const Json* error = shared::find_member(step, "error");
      if (error == nullptr) continue;
      if (const Json* message = shared::find_member(*error, "message"); message != nullptr && message->is_string())
        lines.push_back(message->get<std::string>());
      if (const Json* details = shared::find_member(*error, "details"); details != nullptr && details->is_array()) {
        for (const Json& detail : *details) {
          if (const Json* message = shared::find_member(detail, "message"); message != nullptr && message->is_string())
            lines.push_back("  - " + message->get<std::string>());
        }
      }
    }
  }
  if (!lines.empty()) return fmt::format("{}", fmt::join(lines, "\n"));
  const std::string whole = results != nullptr ? results->dump() : raw.dump();
  return std::string(shared::utf8_prefix(whole, 1000));
}

// A bill's own member when it has one, else the request's, else null.
Json bill_or_request(const Json& bill, const Json& request, const char* key) {
  if (const Json* own = shared::find_member(bill, key)) return *own;
  if (const Json* shared_value = shared::find_member(request, key)) return *shared_value;
  return nullptr;
}

Json validation_bill_row(const Json& bill, const Json& request, const std::string& uuid) {
  Json row = Json::object();
  row["docno"] = bill_or_request(bill, request, "docno");
  row["uuid"] = uuid;
  row["irbm_internalid"] = bill_or_request(bill, request, "irbm_internalid");
  const Json type = bill_or_request(bill, request, "submissiontype");
  row["submissiontype"] = shared::json_int_get(&type).value_or(17);
  if (const Json* cloud = shared::find_member(request, "ardenoapi")) {
    row["ardenoapi"] = *cloud;
  } else {
    row["ardenoapi"] = nullptr;
  }
  return row;
}

void validation_write_back(const StatusWritebackServices& services, const accounting::HeaderList& headers,
                           const Json& body, const std::string& uuid, Json& reply) {
  std::vector<Json> bills;
  if (const Json* listed = shared::find_member(body, "bills"); listed != nullptr && listed->is_array() && !listed->empty())
    bills.assign(listed->begin(), listed->end());
  else
    bills.push_back(body);
  std::vector<Json> rows;
  for (const Json& bill : bills) {
    if (auto row = einvoice_status_rows_from_response("/validate_einvoice", validation_bill_row(bill, body, uuid), reply))
      rows.push_back(std::move(*row));
  }
  const bool consolidated = rows.size() == 1 && shared::json_int_get(&rows.front()["submissiontype"]) == 18;
  if (rows.size() == 1 && !consolidated) {
    einvoice_status_writeback(services, headers, rows.front(), reply);
  } else {
    einvoice_status_check(services, headers, rows, reply);
  }
}

}  // namespace

Json einvoice_raw_document_judged(const Json& raw, std::string_view portal_base, std::string_view uuid) {
  const std::string long_id = raw_long_id(raw);
  const std::string status = validate_text(raw, "status");
  int judged = long_id.empty() ? 1 : 2;
  if (status == "Invalid") judged = 3;
  if (status == "Cancelled") judged = 4;
  Json judged_members = Json::object();
  judged_members["irbm_status"] = judged;
  judged_members["irbm_longid"] = long_id;
  judged_members["viewUrl"] =
      !long_id.empty() && status != "Invalid" ? fmt::format("{}/{}/share/{}", portal_base, uuid, long_id) : "";
  judged_members["validationErrors"] = judged == 3 ? validation_error_lines(raw) : "";
  return judged_members;
}

EinvoiceAnswer einvoice_validate(const MyInvoisSettings& settings, const StatusWritebackServices& services,
                                 const accounting::HeaderList& headers, const Json& body) {
  const std::string uuid = shared::json_text_field(body, "uuid");
  const std::string docno = shared::json_text_field(body, "docno");
  const std::string client_id = shared::json_text_field(body, "irbmClientId");
  const std::string client_secret = shared::json_text_field(body, "irbmClientSecret");
  const bool write_back = einvoice_writeback_requested(body);
  if (uuid.empty()) return einvoice_refused("uuid required");
  if (client_id.empty() || client_secret.empty()) return einvoice_refused("IRBM credentials required");
  const MyInvoisEnvironment environment =
      myinvois_environment(settings.hosts, shared::json_text_field(body, "einvoiceMode"));

  auto token = lhdn_token_get(settings, environment.api_base, client_id, client_secret);
  if (!token) return einvoice_refused(token.error());
  http_api::ClientRequest request =
      myinvois_request(settings, "GET",
                       fmt::format("{}/api/v1.0/documents/{}/raw", environment.api_base, myinvois_path_segment(uuid)),
                       settings.timeouts.raw_document);
  request.headers.add("Authorization", fmt::format("Bearer {}", *token));
  request.headers.add("Accept", "application/json");
  auto sent = http_api::http_send_collect_status(request, myinvois_answer_limit);
  if (!sent) {
    if (!sent.error().client_built) return einvoice_refused(sent.error().text, 500);
    return einvoice_refused(fmt::format("LHDN check request failed: {}", sent.error().text), 500);
  }
  if (sent->status == 429) {
    Json limited = einvoice_refusal("LHDN rate limited. Please wait a moment and try again.");
    limited["retryable"] = true;
    return {200, std::move(limited)};
  }
  if (sent->status < 200 || sent->status > 299)
    return einvoice_refused(fmt::format("LHDN check failed: {}", sent->status));

  Json raw = nullptr;
  if (auto parsed = records::read_json_text(sent->text)) raw = std::move(*parsed);
  const Json judged = einvoice_raw_document_judged(raw, environment.portal_base, uuid);
  Json reply = Json::object();
  reply["ok"] = true;
  reply["irbm_status"] = judged["irbm_status"];
  reply["irbm_longid"] = judged["irbm_longid"];
  reply["irbm_uuid"] = uuid;
  reply["viewUrl"] = judged["viewUrl"];
  reply["validationErrors"] = judged["validationErrors"];
  reply["lhdnRaw"] = std::move(raw);
  if (write_back && !docno.empty()) validation_write_back(services, headers, body, uuid, reply);
  return {200, std::move(reply)};
}

}  // namespace vontrel::einvoice
