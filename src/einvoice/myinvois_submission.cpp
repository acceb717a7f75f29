#include "einvoice/myinvois_submission.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "einvoice/myinvois_client.hpp"
#include "records/json_text.hpp"
#include "shared/base64.hpp"
#include "shared/json_value_text.hpp"
#include "shared/sha256.hpp"

namespace vontrel::einvoice {
namespace {

const Json* submission_first_of(const Json& body, const char* list) {
  const Json* documents = shared::find_member(body, list);
  if (documents == nullptr || !documents->is_array() || documents->empty()) return nullptr;
  return &documents->front();
}

const Json* submission_text_member(const Json& object, const char* key) {
  const Json* member = shared::find_member(object, key);
  return member != nullptr && member->is_string() ? member : nullptr;
}

}  // namespace

std::vector<Json> submission_request_rows(const Json& request, const char* key) {
  const Json* member = shared::find_member(request, key);
  if (member == nullptr || !member->is_array()) return {};
  return std::vector<Json>(member->begin(), member->end());
}

Json myinvois_submission_body(std::string_view document, std::string_view code_number) {
  Json entry = Json::object();
  entry["format"] = "XML";
  entry["document"] = shared::base64_encode(document);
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
  http_api::ClientRequest request =
      myinvois_request(settings, "POST", fmt::format("{}/api/v1.0/documentsubmissions", api_base), timeout);
  request.headers.add("Authorization", fmt::format("Bearer {}", token));
  request.headers.add("Content-Type", "application/json");
  request.body = body.dump();
  auto sent = http_api::http_send_collect_status(request, myinvois_answer_limit);
  if (!sent) {
    if (!sent.error().client_built) return std::unexpected(einvoice_refused(sent.error().text, 500));
    return std::unexpected(
        einvoice_refused(fmt::format("LHDN submission request failed: {}", sent.error().text), 500));
  }
  SubmissionReply reply{sent->status, Json::object()};
  if (auto parsed = records::read_json_text(sent->text)) reply.body = std::move(*parsed);
  return reply;
}

std::optional<std::string> submission_accepted_uuid(const SubmissionReply& reply) {
  if (reply.status != 200 && reply.status != 202) return std::nullopt;
  const Json* first = submission_first_of(reply.body, "acceptedDocuments");
  if (first == nullptr) return std::nullopt;
  const Json* uuid = submission_text_member(*first, "uuid");
  if (uuid == nullptr) return std::nullopt;
  return uuid->get<std::string>();
}

std::optional<std::string> submission_rejection_text(const Json& body, RejectionDetails details) {
  const Json* first = submission_first_of(body, "rejectedDocuments");
  if (first == nullptr) return std::nullopt;
  const Json* error = shared::find_member(*first, "error");
  if (error == nullptr) return std::nullopt;
  const Json* message = submission_text_member(*error, "message");
  const std::string text = message != nullptr ? message->get<std::string>() : std::string("Rejected");

  std::vector<std::string> detail_texts;
  if (const Json* list = shared::find_member(*error, "details"); list != nullptr && list->is_array()) {
    for (const Json& detail : *list) {
      const Json* taken = shared::find_member(detail, "message");
      if (taken == nullptr && details == RejectionDetails::messages_or_property_names)
        taken = shared::find_member(detail, "propertyName");
      if (taken != nullptr && taken->is_string()) detail_texts.push_back(taken->get<std::string>());
    }
  }
  const std::string joined = fmt::format("{}", fmt::join(detail_texts, ", "));
  if (joined.empty()) return text;
  return fmt::format("{}: {}", text, joined);
}

}  // namespace vontrel::einvoice
