/*
 * Fetches the raw form of one submitted document from the tax portal, judges its state and answers
 * with that state, a share link and error text. Control runs one way: request fields are checked,
 * a token is obtained, the GET is sent, and the reply is read in place and judged. Refusals return
 * early, so the status write-back runs only after a 2xx reply has been judged. The portal's reply
 * travels beside the JSON answer instead of being copied into it.
 */
#include "einvoice/validate.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "einvoice/myinvois_client.hpp"
#include "einvoice/status_rows.hpp"
#include "http_api/answer_budget.hpp"
#include "records/json_answer.hpp"
#include "shared/json_fields.hpp"
#include "shared/json_readers.hpp"
#include "shared/utf8.hpp"
#include "shared/json_value_text.hpp"

namespace vontrel::einvoice {
namespace {

std::string validate_text(records::JsonPlace object, const char* key) { return object[key].string_value(); }

// The first present of the three spellings decides, and only a text counts.
std::string raw_long_id(records::JsonPlace raw) {
  for (const char* key : {"longID", "longId", "longid"}) {
    if (const records::JsonPlace member = raw[key]; member.exists()) return member.string_value();
  }
  return {};
}

// The compact JSON text of `value` as far as the first `enough` bytes, each
// scalar written by the JSON library as it writes the value built whole: a
// large reply is never built for the few characters shown of it. False once
// enough is written.
bool compact_text_until(std::string& out, records::JsonPlace value, std::size_t enough) {
  // The limit is tested between values, not inside them: a scalar is appended whole, so one long
  // string can carry the text well past `enough`. A false return unwinds every level at once and
  // leaves the brackets unclosed, so the cut text is for display and not for parsing.
  if (out.size() >= enough) return false;
  if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const records::JsonMember& member : value.members()) {
      if (!std::exchange(first, false)) out.push_back(',');
      out += Json(member.key).dump();
      out.push_back(':');
      if (!compact_text_until(out, member.value, enough)) return false;
    }
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const records::JsonPlace& element : value.elements()) {
      if (!std::exchange(first, false)) out.push_back(',');
      if (!compact_text_until(out, element, enough)) return false;
    }
    out.push_back(']');
  } else {
    out += value.to_json().dump();
  }
  return out.size() < enough;
}

std::string validation_error_lines(records::JsonPlace raw) {
  const records::JsonPlace results = raw["validationResults"];
  records::JsonPlace steps = results["validationSteps"];
  // Without a "validationSteps" member, the results value itself is walked as the list of steps.
  if (!steps.exists()) steps = results;
  std::vector<std::string> lines;
  for (const records::JsonPlace& step : steps.elements()) {
    const records::JsonPlace status = step["status"];
    if (!status.is_string()) continue;
    const std::string status_text = status.string_value();
    if (status_text != "Error" && status_text != "Invalid") continue;
    const records::JsonPlace error = step["error"];
    if (!error.exists()) continue;
    if (const records::JsonPlace message = error["message"]; message.is_string())
      lines.push_back(message.string_value());
    for (const records::JsonPlace& detail : error["details"].elements()) {
      if (const records::JsonPlace message = detail["message"]; message.is_string())
        lines.push_back("  - " + message.string_value());
    }
  }
  if (!lines.empty()) return fmt::format("{}", fmt::join(lines, "\n"));
  constexpr std::size_t shown_characters = 1000;
  std::string whole;
  // A UTF-8 character takes at most four bytes, so 4000 bytes are enough for 1000 characters. The
  // return value is ignored because a complete text and a cut one are both trimmed next.
  compact_text_until(whole, results.exists() ? results : raw, shown_characters * 4);
  return std::string(shared::utf8_prefix(whole, shown_characters));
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
  // A type that is missing or not readable as an integer becomes 17, so such a bill never counts
  // as consolidated in the write-back, which tests for 18.
  row["submissiontype"] = shared::json_int_get(&type).value_or(17);
  // Taken from the request alone, unlike the members above, and set to null when absent so that
  // the key is in every row.
  if (const Json* cloud = shared::find_member(request, "ardenoapi")) {
    row["ardenoapi"] = *cloud;
  } else {
    row["ardenoapi"] = nullptr;
  }
  return row;
}

// Builds one row per bill and picks the write-back by what remains. Without a non-empty "bills"
// array the request itself serves as the only bill.
void validation_write_back(const StatusWritebackServices& services, const accounting::HeaderList& headers,
                           const Json& body, const std::string& uuid, Json& reply) {
  std::vector<Json> bills;
  if (const Json* listed = shared::find_member(body, "bills");
      listed != nullptr && listed->is_array() && !listed->empty())
    bills.assign(listed->begin(), listed->end());
  else
    bills.push_back(body);
  std::vector<Json> rows;
  for (const Json& bill : bills) {
    if (auto row = einvoice_status_rows_from_response("/validate_einvoice", validation_bill_row(bill, body, uuid),
                                                      reply))
      rows.push_back(std::move(*row));
  }
  // Rows are counted, not bills, since a bill may yield none: three bills with one row of type 17
  // take the single write-back. No rows, several rows, or one row of type 18 go to the check. The
  // size test must come first, as front() on an empty vector is undefined.
  const bool consolidated = rows.size() == 1 && shared::json_int_get(&rows.front()["submissiontype"]) == 18;
  if (rows.size() == 1 && !consolidated) {
    einvoice_status_writeback(services, headers, rows.front(), reply);
  } else {
    einvoice_status_check(services, headers, rows, reply);
  }
}

}  // namespace

Json einvoice_raw_document_judged(records::JsonPlace raw, std::string_view portal_base, std::string_view uuid) {
  const std::string long_id = raw_long_id(raw);
  const std::string status = validate_text(raw, "status");
  // The long id gives the starting value and an exact status text overrides it: an empty long id
  // with "Cancelled" gives 4, not 1.
  int judged = long_id.empty() ? 1 : 2;
  if (status == "Invalid") judged = 3;
  if (status == "Cancelled") judged = 4;
  Json judged_members = Json::object();
  judged_members["irbm_status"] = judged;
  judged_members["irbm_longid"] = long_id;
  // Only "Invalid" suppresses the link, so a cancelled document that has a long id keeps one.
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
  const MyInvoisEnvironment environment = myinvois_environment(settings.hosts,
                                                               shared::json_text_field(body, "einvoiceMode"));

  auto token = lhdn_token_get(settings, environment.api_base, client_id, client_secret);
  if (!token) return einvoice_refused(token.error());
  http_api::ClientRequest request = myinvois_request(
      settings, "GET", fmt::format("{}/api/v1.0/documents/{}/raw", environment.api_base, myinvois_path_segment(uuid)),
      settings.timeouts.raw_document);
  request.headers.add("Authorization", fmt::format("Bearer {}", *token));
  request.headers.add("Accept", "application/json");
  auto sent = http_api::http_send_collect_status(request, myinvois_answer_limit);
  if (!sent) {
    // Both cases answer 500; the prefix is added only when the client had been built.
    if (!sent.error().client_built) return einvoice_refused(sent.error().text, 500);
    return einvoice_refused(fmt::format("LHDN check request failed: {}", sent.error().text), 500);
  }
  // Must precede the range test below, which would turn 429 into a plain failure without the
  // retryable mark.
  if (sent->status == 429) {
    Json limited = einvoice_refusal("LHDN rate limited. Please wait a moment and try again.");
    limited["retryable"] = true;
    return {200, std::move(limited)};
  }
  if (sent->status < 200 || sent->status > 299)
    return einvoice_refused(fmt::format("LHDN check failed: {}", sent->status));

  // The reply is passed on whole as lhdnRaw and only a few members are read
  // from it, so it is never built.
  auto raw = http_api::answer_read_in_place(std::move(sent->text), std::move(sent->answer_bytes));
  // If the body could not be read in place, a default place is judged instead. The judged members
  // are copies, so `raw` can be moved out at the end.
  const Json judged = einvoice_raw_document_judged(raw ? raw->root() : records::JsonPlace(), environment.portal_base,
                                                   uuid);
  Json reply = Json::object();
  reply["ok"] = true;
  reply["irbm_status"] = judged["irbm_status"];
  reply["irbm_longid"] = judged["irbm_longid"];
  reply["irbm_uuid"] = uuid;
  reply["viewUrl"] = judged["viewUrl"];
  reply["validationErrors"] = judged["validationErrors"];
  reply["lhdnRaw"] = nullptr;
  // Needs a docno on the request itself, even when each bill has its own. It runs before `reply`
  // is moved into the answer because the write-back receives it by reference.
  if (write_back && !docno.empty()) validation_write_back(services, headers, body, uuid, reply);
  EinvoiceAnswer answer{200, std::move(reply)};
  // Names the same key that was set to null above.
  if (raw) answer.passed_on = http_api::PassedOnAnswer{"lhdnRaw", std::move(*raw)};
  return answer;
}

}  // namespace vontrel::einvoice
