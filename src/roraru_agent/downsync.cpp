/*
 * Runs the downsync: asks the center for pending data sets, then verifies, applies and
 * acknowledges them one at a time. A table maps a data set name to its apply function, and an
 * element reaches that function only after its name, revision, checksum and payload have passed
 * the checks. Payloads stay views into the center's answer from the request to the apply, so that
 * answer must outlive the loop. A refusal becomes an "error" acknowledgement and the run
 * continues, while a failed acknowledgement ends it.
 */
#include "roraru_agent/downsync.hpp"

#include <fmt/format.h>

#include "roraru_agent/agent_log.hpp"
#include "roraru_agent/payload_compact.hpp"
#include "roraru_agent/payment_types_dataset.hpp"
#include "roraru_agent/promotion_datasets.hpp"
#include "roraru_agent/roraru_session.hpp"
#include "roraru_agent/settings_dataset.hpp"
#include "roraru_agent/users_dataset.hpp"
#include "shared/hex_digits.hpp"
#include "shared/json_writer.hpp"
#include "shared/sha256.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// The payload as received, read where it lies.
using DatasetApply = Result<void> (*)(records::JsonPlace, std::int64_t, std::string_view);

// One row of the table below: the name as the center sends it, the function that writes the data
// set, and whether promotion_payload_limit applies to it.
struct DownsyncDataset {
  std::string_view name;
  DatasetApply apply;
  bool size_limited;
};

// A name that is not listed here is refused before its payload is looked at. To accept a further
// data set it needs a row here and an apply with the DatasetApply signature.
const DownsyncDataset downsync_datasets[] = {
    {"users", &apply_users_dataset, false},
    {"settings", &apply_settings_dataset, false},
    {"buy1free1", &apply_buy1free1_dataset, true},
    {"mixnmatch", &apply_mixnmatch_dataset, true},
    {"stock_group_disc", &apply_stock_group_disc_dataset, false},
    {"payment_types", &apply_payment_types_dataset, false},
};

// Gives a pointer into the static table, or null for an unknown name. Names are compared byte for
// byte, so "Users" is not "users".
const DownsyncDataset* known_dataset(std::string_view dataset) {
  const DownsyncDataset* known = nullptr;
  for (const DownsyncDataset& entry : downsync_datasets) {
    if (entry.name == dataset) known = &entry;
  }
  return known;
}

// The size of the payload text and its SHA-256.
struct PayloadDigest {
  std::size_t size = 0;
  std::string sha256;
};

// The size and SHA-256 of the payload's compact text, written a part at a
// time.
PayloadDigest payload_digest(records::JsonPlace payload) {
  PayloadDigest digest;
  shared::Sha256 hash;
  // Size and hash are fed from the same parts, so both describe the compact text, whatever white
  // space the center sent, and that text is never held whole.
  write_payload_compact(payload, [&](std::string_view part) {
    digest.size += part.size();
    hash.add(part);
  });
  digest.sha256 = shared::hex_lower(hash.finish());
  return digest;
}

// The checks before any apply: the name, the revision and checksum, the
// payload's presence, then the size and checksum of its compact text.
Result<const DownsyncDataset*> verified_dataset(std::string_view dataset, std::int64_t revision,
                                                std::string_view checksum, records::JsonPlace payload) {
  const DownsyncDataset* known = known_dataset(dataset);
  if (known == nullptr) return fail(fmt::format("unsupported Roraru dataset: {}", dataset));
  // Revision 0 is also what downsync_revision gives for an unreadable one, so such elements are
  // stopped here.
  if (revision < 1 || checksum.empty()) return fail("Roraru returned an invalid revision or checksum");
  if (!payload.exists()) return fail("Roraru response did not include a payload");
  const PayloadDigest digest = payload_digest(payload);
  // The limit itself is allowed: 5,000,000 bytes pass and 5,000,001 are refused. This comes before
  // the checksum comparison, so an oversized payload gets the size message even when its checksum
  // is right.
  if (known->size_limited && digest.size > promotion_payload_limit) {
    return fail("Roraru Mix N Match payload is too large");
  }
  // hex_lower writes small letters and the comparison is exact, so a checksum in capitals does not
  // match.
  if (digest.sha256 != checksum) return fail("Roraru payload checksum does not match");
  return known;
}

// A revision is a JSON integer within the signed 64-bit range; anything
// else (5.0 and "5" included) reads as 0.
std::int64_t downsync_revision(records::JsonPlace member) {
  if (!member.is_number()) return 0;
  const Json value = member.to_json();
  // nlohmann counts unsigned values as integers too, so they are excluded here and get the range
  // check below. 9223372036854775807 is kept; 9223372036854775808 would not fit and becomes 0.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto whole = value.get<std::uint64_t>();
    if (whole <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(whole);
  }
  return 0;
}

}  // namespace

std::string roraru_payload_text(const Json& payload) {
  return shared::to_compact_json(payload, shared::FloatLayout::signed_exponent);
}

PendingDataset pending_dataset(records::JsonPlace element) {
  records::JsonPlace name;
  records::JsonPlace revision;
  records::JsonPlace checksum;
  records::JsonPlace payload;
  for (const records::JsonMember& member : element.members()) {
    if (member.key == "dataset") name = member.value;
    if (member.key == "revision") revision = member.value;
    if (member.key == "checksum") checksum = member.value;
    if (member.key == "payload") payload = member.value;
  }
  // The payload is a view into the element's text, not a copy, and is valid only as long as that
  // text. The name and checksum are strings of their own.
  return PendingDataset{
      .name = name.string_value(),
      .revision = downsync_revision(revision),
      .checksum = checksum.string_value(),
      .payload = payload.exists() ? std::optional<std::string_view>(payload.text()) : std::nullopt,
  };
}

Result<void> apply_roraru_dataset(std::string_view dataset, std::int64_t revision, std::string_view checksum,
                                  std::optional<std::string_view> payload) {
  // of_checked relies on the caller having checked the text. Without a payload the place stays
  // empty, which verified_dataset reports; the text "null" does exist and goes on to the apply.
  const records::JsonPlace place = payload ? records::JsonPlace::of_checked(*payload) : records::JsonPlace();
  auto known = verified_dataset(dataset, revision, checksum, place);
  if (!known) return std::unexpected(known.error());
  return (*known)->apply(place, revision, checksum);
}

Result<void> roraru_pending_downsync(CenterClient& client, const AgentConfig& config, const std::string& token) {
  constexpr std::string_view path = "/vontrel_pending_downsync";
  auto reply = roraru_api_request_text(client, config.roraru_url, token, path, Json::object());
  if (!reply) return std::unexpected(reply.error());
  // The whole answer is checked before anything is applied; the payloads
  // then stay text in it, each read when its data set is applied.
  auto answer = records::JsonAnswer::read(std::move(*reply));
  if (!answer) return fail(fmt::format("{} response: {}", path, answer.error().text()));
  const records::JsonPlace status = answer->root()["status"];
  if (!status.is_string() || status.string_value() != "OK") {
    return fail("pending downsync response was not OK");
  }
  const records::JsonPlace datasets = answer->root()["datasets"];
  if (!datasets.is_array()) return fail("pending downsync response did not include datasets");
  for (const records::JsonPlace& element : datasets.elements()) {
    const PendingDataset pending = pending_dataset(element);
    const std::string& name = pending.name;
    const std::int64_t revision = pending.revision;
    const std::string& checksum = pending.checksum;
    auto applied = apply_roraru_dataset(name, revision, checksum, pending.payload);
    // The acknowledgement repeats the values as they were read, so an unreadable revision goes
    // back as 0.
    Json ack = Json::object();
    ack["dataset"] = name;
    ack["revision"] = revision;
    ack["checksum"] = checksum;
    ack["status"] = applied ? "OK" : "error";
    ack["message"] = applied ? std::string() : applied.error().message;
    // Sent after the apply has ended, so "OK" stands for a finished apply. If sending fails, the
    // apply is not undone, and no log line is written for the element.
    auto sent = roraru_api_request(client, config.roraru_url, token, "/vontrel_ack_downsync", ack);
    if (!sent) {
      return fail(fmt::format("{} revision {} acknowledgement failed: {}", name, revision, sent.error().message));
    }
    if (applied) {
      agent_log(fmt::format("applied and acknowledged {} revision {}", name, revision));
    } else {
      agent_log(fmt::format("rejected {} revision {}: {}", name, revision, applied.error().message));
    }
  }
  return {};
}

}  // namespace vontrel::roraru_agent
