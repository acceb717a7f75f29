#include "roraru_agent/downsync.hpp"

#include <fmt/format.h>

#include "localdb/backup_archive.hpp"
#include "roraru_agent/agent_log.hpp"
#include "roraru_agent/payment_types_dataset.hpp"
#include "roraru_agent/promotion_datasets.hpp"
#include "roraru_agent/roraru_session.hpp"
#include "roraru_agent/settings_dataset.hpp"
#include "roraru_agent/users_dataset.hpp"
#include "shared/json_value_text.hpp"
#include "shared/json_writer.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

using DatasetApply = Result<void> (*)(const Json&, std::int64_t, std::string_view);

struct DownsyncDataset {
  std::string_view name;
  DatasetApply apply;
  bool size_limited;
};

constexpr DownsyncDataset downsync_datasets[] = {
    {"users", &apply_users_dataset, false},
    {"settings", &apply_settings_dataset, false},
    {"buy1free1", &apply_buy1free1_dataset, true},
    {"mixnmatch", &apply_mixnmatch_dataset, true},
    {"stock_group_disc", &apply_stock_group_disc_dataset, false},
    {"payment_types", &apply_payment_types_dataset, false},
};

// A revision is a JSON integer within the signed 64-bit range; anything
// else (5.0 and "5" included) reads as 0.
std::int64_t downsync_revision(const Json* member) {
  if (member == nullptr) return 0;
  if (member->is_number_integer() && !member->is_number_unsigned()) return member->get<std::int64_t>();
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(value);
  }
  return 0;
}

std::string downsync_text(const Json* member) {
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

}  // namespace

std::string roraru_payload_text(const Json& payload) {
  return shared::to_compact_json(payload, shared::FloatLayout::signed_exponent);
}

Result<void> apply_roraru_dataset(std::string_view dataset, std::int64_t revision, std::string_view checksum,
                                  const Json* payload) {
  const DownsyncDataset* known = nullptr;
  for (const DownsyncDataset& entry : downsync_datasets) {
    if (entry.name == dataset) known = &entry;
  }
  if (known == nullptr) return fail(fmt::format("unsupported Roraru dataset: {}", dataset));
  if (revision < 1 || checksum.empty()) return fail("Roraru returned an invalid revision or checksum");
  if (payload == nullptr) return fail("Roraru response did not include a payload");
  const std::string text = roraru_payload_text(*payload);
  if (known->size_limited && text.size() > promotion_payload_limit) {
    return fail("Roraru Mix N Match payload is too large");
  }
  if (localdb::sha256_hex(text) != checksum) return fail("Roraru payload checksum does not match");
  return known->apply(*payload, revision, checksum);
}

Result<void> roraru_pending_downsync(CenterClient& client, const AgentConfig& config, const std::string& token) {
  auto reply = roraru_api_request(client, config.roraru_url, token, "/vontrel_pending_downsync", Json::object());
  if (!reply) return std::unexpected(reply.error());
  const Json* status = shared::find_member(*reply, "status");
  if (status == nullptr || !status->is_string() || status->get<std::string>() != "OK") {
    return fail("pending downsync response was not OK");
  }
  const Json* datasets = shared::find_member(*reply, "datasets");
  if (datasets == nullptr || !datasets->is_array()) return fail("pending downsync response did not include datasets");
  for (const Json& element : *datasets) {
    const std::string name = downsync_text(shared::find_member(element, "dataset"));
    const std::int64_t revision = downsync_revision(shared::find_member(element, "revision"));
    const std::string checksum = downsync_text(shared::find_member(element, "checksum"));
    auto applied = apply_roraru_dataset(name, revision, checksum, shared::find_member(element, "payload"));
    Json ack = Json::object();
    ack["dataset"] = name;
    ack["revision"] = revision;
    ack["checksum"] = checksum;
    ack["status"] = applied ? "OK" : "error";
    ack["message"] = applied ? std::string() : applied.error().message;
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
