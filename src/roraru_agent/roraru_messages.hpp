#pragma once
// The center's typed text messages on the WebSocket: "auth_ok" and
// "sync_available" run the downsync, "upload_request" uploads a data set
// snapshot under a session of its own, "posting_request" asks for the
// counter's postings. Anything else is dropped without a word. The handler
// keeps nothing from one message to the next.
#include <string>
#include <string_view>

#include "roraru_agent/agent_config.hpp"
#include "roraru_agent/center_client.hpp"
#include "shared/error.hpp"

namespace vontrel::roraru_agent {

// Exactly 32 bytes, each "0"-"9" or "a"-"f".
bool is_roraru_request_id(std::string_view text);

// Success, or the error that ends the connection run (a failed downsync).
// A failed upload is logged as "{} upload failed: {}" and is no error.
Result<void> roraru_handle_message(CenterClient& client, const AgentConfig& config, const std::string& token,
                                   std::string_view text);

}  // namespace vontrel::roraru_agent
