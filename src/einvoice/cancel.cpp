#include "einvoice/cancel.hpp"

#include <fmt/format.h>

#include <string>

#include <nlohmann/json.hpp>

#include "einvoice/myinvois_client.hpp"
#include "einvoice/status_rows.hpp"
#include "records/json_answer.hpp"
#include "shared/json_fields.hpp"

namespace vontrel::einvoice {

std::string cancel_refusal_text(std::string reply_body) {
  const auto parsed = records::JsonAnswer::read(std::move(reply_body));
  if (!parsed || !parsed->root().is_object()) return "Cancel failed";
  records::JsonPlace found = parsed->root()["error"]["message"];
  if (!found.exists()) found = parsed->root()["message"];
  if (!found.is_string()) return "Cancel failed";
  return found.string_value();
}

EinvoiceAnswer einvoice_cancel(const MyInvoisSettings& settings, const StatusWritebackServices& services,
                               const accounting::HeaderList& headers, const Json& body) {
  const std::string uuid = shared::json_text_field(body, "uuid");
  const std::string docno = shared::json_text_field(body, "docno");
  const std::string reason = shared::json_text_field(body, "reason");
  const std::string client_id = shared::json_text_field(body, "irbmClientId");
  const std::string client_secret = shared::json_text_field(body, "irbmClientSecret");
  const bool write_back = einvoice_writeback_requested(body);
  if (uuid.empty()) return einvoice_refused("uuid required");
  if (reason.empty()) return einvoice_refused("Cancellation reason is required");
  if (client_id.empty() || client_secret.empty()) return einvoice_refused("IRBM credentials required");
  const MyInvoisEnvironment environment = myinvois_environment(settings.hosts,
                                                               shared::json_text_field(body, "einvoiceMode"));

  auto token = lhdn_token_get(settings, environment.api_base, client_id, client_secret);
  if (!token) return einvoice_refused(token.error());
  http_api::ClientRequest request = myinvois_request(
      settings, "PUT",
      fmt::format("{}/api/v1.0/documents/state/{}/state", environment.api_base, myinvois_path_segment(uuid)),
      settings.timeouts.cancellation);
  request.headers.add("Authorization", fmt::format("Bearer {}", *token));
  request.headers.add("Content-Type", "application/json");
  Json state = Json::object();
  state["status"] = "cancelled";
  state["reason"] = reason;
  request.body = state.dump();
  auto sent = http_api::http_send_collect_status(request, myinvois_answer_limit);
  if (!sent) {
    if (!sent.error().client_built) return einvoice_refused(sent.error().text, 500);
    return einvoice_refused(fmt::format("LHDN cancel request failed: {}", sent.error().text), 500);
  }
  if (sent->status < 200 || sent->status > 299) return einvoice_refused(cancel_refusal_text(std::move(sent->text)));
  // A 2xx reply is not read: the cancellation was carried out even when its
  // body broke off, and the write-back must follow it.

  Json reply = Json::object();
  reply["ok"] = true;
  reply["irbm_status"] = 4;
  if (write_back && !docno.empty()) {
    Json row = Json::object();
    row["docno"] = docno;
    row["irbm_uuid"] = uuid;
    row["irbm_status"] = 4;
    row["irbm_longid"] = "";
    row["submissiontype"] = 17;
    einvoice_status_writeback(services, headers, row, reply, StatusWriteScope::cancellation);
  }
  return {200, std::move(reply)};
}

}  // namespace vontrel::einvoice
