#pragma once
// The downsync: asks the center which data set revisions wait for this
// counter, verifies each (name, revision, payload, size, SHA-256 checksum),
// applies it and acknowledges it, one after the other. Nothing is kept
// between runs: the counter database records what was applied.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "roraru_agent/agent_config.hpp"
#include "roraru_agent/center_client.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::roraru_agent {

// The promotion payloads are refused above this many bytes of payload text,
// before they are hashed.
inline constexpr std::size_t promotion_payload_limit = 5'000'000;

// The payload text the checksum is computed over: compact JSON, members in
// the order received, the exponent sign always written (1e+16).
std::string roraru_payload_text(const Json& payload);

// Verifies one data set and hands it to its apply; writes no log line.
// `payload` is null when the element had none (JSON null is a payload).
Result<void> apply_roraru_dataset(std::string_view dataset, std::int64_t revision, std::string_view checksum,
                                  const Json* payload);

// One downsync run: the pending request, then for each element in order its
// apply, its acknowledgement and its log line. A refused element is
// acknowledged "error" and the run goes on; a failed acknowledgement ends it.
Result<void> roraru_pending_downsync(CenterClient& client, const AgentConfig& config, const std::string& token);

}  // namespace vontrel::roraru_agent
