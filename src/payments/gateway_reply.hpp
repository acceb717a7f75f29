#pragma once
// The shapes the gateway and terminal proxies share: the {"error": text}
// reply, an outside party's body as a JSON value, a request's time limit and
// the most its answer may hold.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http_api/http_client.hpp"
#include "http_api/http_types.hpp"
#include "shared/json.hpp"

namespace vontrel::payments {

// The most a terminal's, the bank gateway's or the H2H operator's answer
// may hold; past it the request fails with the client's text "response
// exceeds {} bytes".
inline constexpr std::size_t gateway_answer_limit = 1024 * 1024;

// {"error": text} with the status.
http_api::Response gateway_error_reply(std::uint16_t status, std::string_view text);

// The body as JSON when it reads as JSON, else the text as a JSON string.
Json gateway_body_value(const std::string& text);

// The request's time limit in milliseconds, or `default_ms` when it gave
// none; a value beyond what the clock can hold is held at its largest.
std::chrono::milliseconds gateway_timeout(std::optional<std::uint64_t> requested, std::uint64_t default_ms);

}  // namespace vontrel::payments
