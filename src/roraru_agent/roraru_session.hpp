#pragma once
// The two requests to the center that everything else builds on: the
// session request, which trades the counter's identity and pairing key for a
// session token, and the authorised JSON request made with that token.
// Neither logs; the token and the pairing key never appear in their errors.
#include <string>
#include <string_view>

#include "roraru_agent/agent_config.hpp"
#include "roraru_agent/center_client.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::roraru_agent {

// POST "{roraru_url}/api/counter/session". The token exactly as received
// (the agent does not fix its form, only that it is not blank).
Result<std::string> roraru_open_session(CenterClient& client, const AgentConfig& config);

// POST "{base_url}{path}" with the token as a Bearer credential; the answer
// is any JSON value. The path labels the error texts.
Result<Json> roraru_api_request(CenterClient& client, std::string_view base_url, std::string_view token,
                                std::string_view path, const Json& body);

// The same request with the answer's text returned as it came, not yet read
// as JSON (an answer too large to hold as a value is read a part at a time).
Result<std::string> roraru_api_request_text(CenterClient& client, std::string_view base_url, std::string_view token,
                                            std::string_view path, const Json& body);

}  // namespace vontrel::roraru_agent
