#pragma once
// The center's typed text messages on the WebSocket: "auth_ok" and
// "sync_available" run the downsync, "upload_request" uploads a data set
// snapshot under a session of its own, "posting_request" asks for the
// counter's postings. Anything else is dropped without a word. The handler
// keeps nothing from one message to the next.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "roraru_agent/agent_config.hpp"
#include "roraru_agent/center_client.hpp"
#include "shared/error.hpp"

namespace vontrel::roraru_agent {

// A posting reply's error is cut to this many code points; its delivery
// takes at most three attempts, waiting 300 ms times the attempt number
// after each failed one.
inline constexpr std::size_t posting_error_code_points = 480;
inline constexpr int posting_delivery_attempts = 3;
inline constexpr std::chrono::milliseconds posting_delivery_pause{300};
void posting_delivery_sleep(std::chrono::milliseconds pause);

// Exactly 32 bytes, each "0"-"9" or "a"-"f".
bool is_roraru_request_id(std::string_view text);

// Success, or the error that ends the connection run (a failed downsync).
// A failed upload is logged as "{} upload failed: {}" and is no error.
Result<void> roraru_handle_message(CenterClient& client, const AgentConfig& config, const std::string& token,
                                   std::string text);

}  // namespace vontrel::roraru_agent
