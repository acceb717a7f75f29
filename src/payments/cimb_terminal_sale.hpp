#pragma once
// CIMB sales and result queries, and how the terminal's final reply becomes
// one outcome code for the front end. Failures of the port and the terminal
// are answered inside the result; only a bad request id or amount refuses
// the call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "payments/terminal_environment.hpp"
#include "records/stored_records.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::payments {

// Every field is text; an absent value is empty.
struct CimbResult {
  std::string responseType;
  std::string statusCode;  // "00", "FAIL", "TA", "SE" or "UK"
  std::string statusMessage;
  std::string terminalStatus;
  std::string refNo;
  std::string trace;
};

inline constexpr std::string_view cimb_card = "CARD";
inline constexpr std::string_view cimb_duitnow_qr = "DUITNOW_QR";

// The JSON object of a result, keys in the declared order.
Json cimb_write_result(const CimbResult& result);
// A result that carries only a code and a message.
CimbResult cimb_local_result(std::string code, std::string message);

// "SALE" with amount and type when a type is given, else "QUERY_RESULT".
Json cimb_request(const std::string& request_id, std::uint64_t amount, std::optional<std::string_view> type);

CimbResult cimb_evaluate_reply(const records::Reply& reply, std::uint64_t amount, bool query, bool acknowledged);

// A sale (type given) or the query of a sale's result (no type).
Result<CimbResult> cimb_sale(const TerminalEnvironment& env, std::uint16_t port_number, const std::string& request_id,
                             std::uint64_t amount, std::optional<std::string_view> type);

// The readiness test: open, PING, close.
Result<void> cimb_echo(const TerminalEnvironment& env, std::uint16_t port_number);

}  // namespace vontrel::payments
