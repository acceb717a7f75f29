#pragma once
// The downsync: asks the center which data set revisions wait for this
// counter, verifies each (name, revision, payload, size, SHA-256 checksum),
// applies it and acknowledges it, one after the other. Nothing is kept
// between runs: the counter database records what was applied.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "roraru_agent/agent_config.hpp"
#include "records/json_answer.hpp"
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

// One element of the pending answer as the downsync reads it: the data set
// name and checksum (strings, else ""), the revision (a JSON integer in the
// signed 64-bit range, else 0) and the payload's text (none when the
// element has no payload member).
struct PendingDataset {
  std::string name;
  std::int64_t revision = 0;
  std::string checksum;
  std::optional<std::string_view> payload;
};

// The element read in place, in one pass over its members (a repeated key
// counts with its last value).
PendingDataset pending_dataset(records::JsonPlace element);

// Verifies one data set and hands it to its apply; writes no log line. The
// payload is its text as received, which has passed records::check_json_text
// (none: the element had no payload; JSON null is a payload). The checksum
// is taken over the payload written compactly a row at a time, and the
// apply reads the rows from the text where they lie.
Result<void> apply_roraru_dataset(std::string_view dataset, std::int64_t revision, std::string_view checksum,
                                  std::optional<std::string_view> payload);

// One downsync run: the pending request, then for each element in order its
// apply, its acknowledgement and its log line. A refused element is
// acknowledged "error" and the run goes on; a failed acknowledgement ends it.
Result<void> roraru_pending_downsync(CenterClient& client, const AgentConfig& config, const std::string& token);

}  // namespace vontrel::roraru_agent
