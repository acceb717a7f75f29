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
#include "roraru_agent/center_client.hpp"
#include "roraru_agent/payload_outline.hpp"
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

// The element outlined with its members read out (at least two levels).
PendingDataset pending_dataset(const JsonOutline& element);

// The payload of a received element is outlined down to its row arrays:
// the payload object, its "tables" object and the tables.
inline constexpr int payload_outline_levels = 3;

// apply_roraru_dataset over the payload as received: text that has passed
// records::check_json_text. The checksum is taken over the payload written
// compactly a row at a time, and the users rows are written from the text.
Result<void> apply_roraru_dataset_text(std::string_view dataset, std::int64_t revision, std::string_view checksum,
                                       std::optional<std::string_view> payload);

// One downsync run: the pending request, then for each element in order its
// apply, its acknowledgement and its log line. A refused element is
// acknowledged "error" and the run goes on; a failed acknowledgement ends it.
Result<void> roraru_pending_downsync(CenterClient& client, const AgentConfig& config, const std::string& token);

}  // namespace vontrel::roraru_agent
