/*
 * Sends the receipts of a request one by one and builds a single reply from two JSON arrays, one
 * of accepted receipts and one of failure lines. The request is checked before the settings are
 * read, so a request without a key or receipts causes no settings read. Each receipt then lands in
 * one of the arrays, unless the first one finds no client, which ends the run with status 500. A
 * completed run answers 200 even when receipts failed; its "ok" field tells the difference.
 */
#include "mall_reporting/one_utama_receipts_submit.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mall_reporting/mall_service_call.hpp"
#include "mall_reporting/reply_text_clip.hpp"
#include "shared/ascii.hpp"
#include "shared/json_fields.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::mall_reporting {
namespace {

// Both limits count characters without the added dots: a failed answer of 300 letters is quoted as
// 160 letters and "...".
constexpr std::size_t one_utama_result_clip = 200;
constexpr std::size_t one_utama_failure_clip = 160;

// get_ref throws on a value that is not a string, so `lines` must hold text only; the caller fills
// it solely with formatted lines.
std::string failure_lines_joined(const Json& lines) {
  std::string joined;
  for (const Json& line : lines) {
    if (!joined.empty()) joined += " | ";
    joined += line.get_ref<const std::string&>();
  }
  return joined;
}

}  // namespace

std::string one_utama_authorization(std::string_view auth_key) {
  // The trailing space is part of the test: "Basic" alone is too short and becomes "Basic Basic".
  if (auth_key.size() >= 6 && shared::ascii_lower(auth_key.substr(0, 6)) == "basic ") return std::string(auth_key);
  return fmt::format("Basic {}", auth_key);
}

TenantSubmitReply one_utama_receipts_submit(const TenantSubmitRequest& request,
                                            const MallSettingsSource& settings_source) {
  // The array check matters because a non-empty object would otherwise be looped over by its
  // values.
  const bool has_receipts = request.receipts && request.receipts->is_array() && !request.receipts->empty();
  if (request.auth_key.empty() || !has_receipts)
    return tenant_submit_failure(200, "Missing One Utama authorization key or receipts");
  auto read = mall_settings_for_call(settings_source);
  if (!read) return std::move(read.error());
  const MallServiceSettings& settings = *read;
  if (settings.one_utama.empty()) return tenant_submit_failure(500, "No One Utama receipts service address is set");

  const std::string authorization = one_utama_authorization(request.auth_key);
  Json submitted = Json::array();
  Json failed = Json::array();
  for (const Json& receipt : *request.receipts) {
    const std::string docno = shared::json_text_field(receipt, "docno");
    const std::string kind = shared::json_text_field(receipt, "kind");
    // A default Json is null, so a receipt without a payload, or one that is no object, is still
    // sent, with the body "null".
    Json payload;
    if (receipt.is_object()) {
      if (const auto found = receipt.find("payload"); found != receipt.end()) payload = *found;
    }

    http_api::ClientRequest call;
    call.method = "PUT";
    call.url = settings.one_utama + one_utama_receipts_path;
    call.headers.add("Content-Type", "application/jsonrequest");
    call.headers.add("Authorization", authorization);
    call.body = shared::to_compact_json(payload);
    auto answer = mall_service_call(settings, std::move(call));
    if (!answer) {
      // No client at all before anything went out: the run cannot start.
      // Later on, receipts already sent must stay in the reply.
      const bool nothing_sent = submitted.empty() && failed.empty();
      if (!answer.error().client_built && nothing_sent) return tenant_submit_failure(500, answer.error().text);
      failed.push_back(fmt::format("{}: {}", docno, answer.error().text));
      continue;
    }
    if (!status_is_success(answer->status)) {
      failed.push_back(
          fmt::format("{}: HTTP {} {}", docno, answer->status, reply_text_clip(answer->text, one_utama_failure_clip)));
      continue;
    }
    Json result = Json::object();
    result["docno"] = docno;
    result["kind"] = kind;
    result["message"] = reply_text_clip(answer->text, one_utama_result_clip);
    submitted.push_back(std::move(result));
  }

  const bool all_accepted = failed.empty();
  Json reply = Json::object();
  reply["ok"] = all_accepted;
  reply["submitted"] = std::move(submitted);
  // Copied, not moved like `submitted`, because failure_lines_joined still reads it below.
  reply["failed"] = failed;
  reply["message"] = all_accepted ? "One Utama receipts submitted successfully"
                                  : "One Utama submission completed with errors";
  reply["error"] = all_accepted ? Json() : Json(failure_lines_joined(failed));
  return {200, std::move(reply)};
}

}  // namespace vontrel::mall_reporting
