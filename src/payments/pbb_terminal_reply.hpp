#pragma once
// The sale replies of the PBB and MBB terminals: five layouts, named by the
// body's first four bytes. The status code is passed on as received; whether
// it means approval is the front end's decision.
#include <string>
#include <string_view>

#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::payments {

// A member the reply kind does not carry is empty.
struct TerminalResult {
  std::string responseType;
  std::string statusCode;
  std::string statusMessage;
  std::string refNo;
  std::string approvalCode;
  std::string trace;
  std::string cardType;
  std::string cardNo;
};

Json terminal_write_result(const TerminalResult& result);

// `body`: the reply frame without STX, ETX and LRC.
Result<TerminalResult> parse_terminal_reply(std::string_view body);

}  // namespace vontrel::payments
