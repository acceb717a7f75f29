/*
 * Runs a card sale, or asks for the result of an earlier one, and turns the outcome into a status
 * code with a message. cimb_sale validates, builds the frame, opens the port, pings before a sale,
 * writes and waits; cimb_evaluate_reply then maps the terminal's final reply. Failures on the way
 * become results made by cimb_local_result, and their code depends on whether the sale request may
 * already have reached the terminal.
 */
#include "payments/cimb_terminal_sale.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "payments/cimb_terminal_link.hpp"
#include "shared/white_space.hpp"

namespace vontrel::payments {

namespace {

// Up to this value whole numbers are exact in a double, so a JSON reader that stores numbers as
// doubles still sees the same amount.
constexpr std::uint64_t cimb_max_amount = 9007199254740991ULL;  // 2^53 - 1

bool cimb_request_id_valid(std::string_view id) {
  // Length 1 to 64, then ASCII letters, digits and four marks. The ranges are spelled out, so the
  // locale has no influence.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The reply's "status", else its "error_code", else empty.
std::string cimb_status_text(const records::Reply& reply) {
  if (!reply.status.empty()) return reply.status;
  return reply.error_code.value_or("");
}

std::string cimb_outcome_code(const records::Reply& reply, const std::string& status, std::uint64_t amount, bool query,
                              bool acknowledged) {
  // These errors count as "FAIL" just for a sale not yet acknowledged. After an acknowledgement,
  // or for a query, the same reply falls to the next test and gives "UK", because its command is
  // not "RESULT".
  if (reply.command == "ERROR" && (status == "INVALID_REQUEST" || status == "INVALID_FRAME" || status == "BUSY") &&
      !query && !acknowledged)
    return "FAIL";
  if (reply.command != "RESULT" || reply.transaction_type != "SALE") return "UK";
  // An approval must also carry the requested amount: asked for 500 and approved for 400, the
  // reply passes the remaining tests unmatched and ends as "UK".
  if (status == "APPROVED" && reply.amount_minor == amount) return "00";
  if (status == "DECLINED") return "FAIL";
  if (status == "FAILED") return reply.error_code == "SETTLEMENT_REQUIRED" ? "SE" : "FAIL";
  if (status == "CANCELLED") return "TA";
  return "UK";
}

}  // namespace

Json cimb_write_result(const CimbResult& result) {
  Json json = Json::object();
  json["responseType"] = result.responseType;
  json["statusCode"] = result.statusCode;
  json["statusMessage"] = result.statusMessage;
  json["terminalStatus"] = result.terminalStatus;
  json["refNo"] = result.refNo;
  json["trace"] = result.trace;
  return json;
}

// For outcomes without a usable terminal reply; the other fields keep their defaults.
CimbResult cimb_local_result(std::string code, std::string message) {
  CimbResult result;
  result.statusCode = std::move(code);
  result.statusMessage = std::move(message);
  return result;
}

Json cimb_request(const std::string& request_id, std::uint64_t amount, std::optional<std::string_view> type) {
  Json request = Json::object();
  request["version"] = 1;
  // The presence of `type` selects the command. A query does not send the amount; it is used later
  // to check the reply.
  request["command"] = type ? "SALE" : "QUERY_RESULT";
  request["request_id"] = request_id;
  if (type) {
    request["amount"] = amount;
    request["type"] = std::string(*type);
  }
  return request;
}

CimbResult cimb_evaluate_reply(const records::Reply& reply, std::uint64_t amount, bool query, bool acknowledged) {
  CimbResult result;
  // With an empty "status" the error code takes its place, so an "ERROR" reply that has just the
  // error_code "BUSY" is judged as busy.
  const std::string status = cimb_status_text(reply);
  result.responseType = reply.command;
  result.statusCode = cimb_outcome_code(reply, status, amount, query, acknowledged);
  result.terminalStatus = status;
  result.refNo = reply.rrn.value_or("");
  result.trace = reply.stan.value_or("");
  // Trimming decides whether there is a message at all; the text is kept as received. The
  // terminal's own words come before the texts made here.
  if (reply.message && !shared::trim(*reply.message).empty())
    result.statusMessage = *reply.message;
  else if (result.statusCode == "UK" && status == "APPROVED")
    result.statusMessage = "Approval amount or operation did not match the CIMB sale";
  else if (status.empty())
    result.statusMessage = "Unrecognized CIMB terminal response";
  else
    result.statusMessage = status;
  // The host's code is appended unless it is empty, "00" or longer than 12 characters: status
  // "DECLINED" with code "51" and no message reads "DECLINED (host 51)".
  if (reply.response_code && !reply.response_code->empty() && reply.response_code->size() <= 12 &&
      *reply.response_code != "00")
    result.statusMessage += fmt::format(" (host {})", *reply.response_code);
  return result;
}

Result<CimbResult> cimb_sale(const TerminalEnvironment& env, std::uint16_t port_number, const std::string& request_id,
                             std::uint64_t amount, std::optional<std::string_view> type) {
  if (!cimb_request_id_valid(request_id)) return fail("Invalid CIMB request ID");
  if (amount < 1 || amount > cimb_max_amount) return fail("Invalid CIMB payment amount");
  const bool query = !type.has_value();
  // Built before the port is opened, so a bad argument or an oversized request returns an error
  // without touching the terminal.
  auto frame = cimb_build_frame(cimb_request(request_id, amount, type));
  if (!frame) return std::unexpected(frame.error());
  auto port = cimb_open_port(env, port_number);
  // A sale that cannot open the port was not sent, hence "FAIL"; a query that cannot open it has
  // learned nothing about the sale it asks after, hence "UK".
  if (!port) return cimb_local_result(query ? "UK" : "FAIL", port.error().message);
  if (!query) {
    // The sale frame is not yet written at this point, so an unready terminal can still be
    // reported as "FAIL".
    if (auto ready = cimb_ping(*port, env.now); !ready) return cimb_local_result("FAIL", ready.error().message);
  }
  // From the write onward failures give "UK": part or all of the request may have arrived, and the
  // terminal may have acted on it.
  if (auto written = cimb_write_frame(*port, *frame); !written) return cimb_local_result("UK", written.error().message);
  auto exchange = cimb_exchange(*port, request_id, !query, env.now);
  if (!exchange) return cimb_local_result("UK", exchange.error().message);
  return cimb_evaluate_reply(exchange->reply, amount, query, exchange->acknowledged);
}

// The same opening and ping as before a sale, but a failure comes back as an error instead of a
// "FAIL" result.
Result<void> cimb_echo(const TerminalEnvironment& env, std::uint16_t port_number) {
  auto port = cimb_open_port(env, port_number);
  if (!port) return std::unexpected(port.error());
  return cimb_ping(*port, env.now);
}

}  // namespace vontrel::payments
