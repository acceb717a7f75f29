#include "roraru_agent/downsync.hpp"

#include <fmt/format.h>

#include "records/json_text.hpp"
#include "roraru_agent/agent_log.hpp"
#include "roraru_agent/payment_types_dataset.hpp"
#include "roraru_agent/promotion_datasets.hpp"
#include "roraru_agent/roraru_session.hpp"
#include "roraru_agent/settings_dataset.hpp"
#include "roraru_agent/users_dataset.hpp"
#include "shared/hex_digits.hpp"
#include "shared/json_value_text.hpp"
#include "shared/json_writer.hpp"
#include "shared/sha256.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

using DatasetApply = Result<void> (*)(const Json&, std::int64_t, std::string_view);
using OutlineApply = Result<void> (*)(const JsonOutline&, std::int64_t, std::string_view);

struct DownsyncDataset {
  std::string_view name;
  DatasetApply apply;
  bool size_limited;
  OutlineApply apply_outline;  // the payload as received, read where it lies
};

const DownsyncDataset downsync_datasets[] = {
    {"users", &apply_users_dataset, false, &apply_users_dataset},
    {"settings", &apply_settings_dataset, false, &apply_settings_dataset},
    {"buy1free1", &apply_buy1free1_dataset, true, &apply_buy1free1_dataset},
    {"mixnmatch", &apply_mixnmatch_dataset, true, &apply_mixnmatch_dataset},
    {"stock_group_disc", &apply_stock_group_disc_dataset, false, &apply_stock_group_disc_dataset},
    {"payment_types", &apply_payment_types_dataset, false, &apply_payment_types_dataset},
};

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

// The checks before any apply: the name, the revision and checksum, the
// payload's presence, then the size and checksum of its text.
Result<const DownsyncDataset*> verified_dataset(std::string_view dataset, std::int64_t revision,
                                                std::string_view checksum, bool has_payload,
                                                const auto& payload_digest) {
  const DownsyncDataset* known = known_dataset(dataset);
  if (known == nullptr) return fail(fmt::format("unsupported Roraru dataset: {}", dataset));
  if (revision < 1 || checksum.empty()) return fail("Roraru returned an invalid revision or checksum");
  if (!has_payload) return fail("Roraru response did not include a payload");
  const PayloadDigest digest = payload_digest();
  if (known->size_limited && digest.size > promotion_payload_limit) {
    return fail("Roraru Mix N Match payload is too large");
  }
  if (digest.sha256 != checksum) return fail("Roraru payload checksum does not match");
  return known;
}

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
  auto known = verified_dataset(dataset, revision, checksum, payload != nullptr, [&] {
    const std::string text = roraru_payload_text(*payload);
    return PayloadDigest{text.size(), shared::sha256_hex(text)};
  });
  if (!known) return std::unexpected(known.error());
  return (*known)->apply(*payload, revision, checksum);
}

PendingDataset pending_dataset(const JsonOutline& element) {
  const auto member_value = [&](std::string_view key) -> std::optional<Json> {
    const JsonOutline* member = element.member(key);
    if (member == nullptr) return std::nullopt;
    return member->value();
  };
  const auto name = member_value("dataset");
  const auto revision = member_value("revision");
  const auto checksum = member_value("checksum");
  const JsonOutline* payload = element.member("payload");
  return PendingDataset{
      .name = downsync_text(name ? &*name : nullptr),
      .revision = downsync_revision(revision ? &*revision : nullptr),
      .checksum = downsync_text(checksum ? &*checksum : nullptr),
      .payload = payload != nullptr ? std::optional<std::string_view>(payload->text) : std::nullopt,
  };
}

Result<void> apply_roraru_dataset_text(std::string_view dataset, std::int64_t revision, std::string_view checksum,
                                       std::optional<std::string_view> payload) {
  // Read out only after the cheaper checks, as the value form does them.
  std::optional<JsonOutline> outline;
  auto known = verified_dataset(dataset, revision, checksum, payload.has_value(), [&] {
    outline = outline_checked_json(*payload, payload_outline_levels);
    PayloadDigest digest;
    shared::Sha256 hash;
    write_outline_compact(*outline, [&](std::string_view part) {
      digest.size += part.size();
      hash.add(part);
    });
    digest.sha256 = shared::hex_lower(hash.finish());
    return digest;
  });
  if (!known) return std::unexpected(known.error());
  return (*known)->apply_outline(*outline, revision, checksum);
}

Result<void> roraru_pending_downsync(CenterClient& client, const AgentConfig& config, const std::string& token) {
  constexpr std::string_view path = "/vontrel_pending_downsync";
  auto reply = roraru_api_request_text(client, config.roraru_url, token, path, Json::object());
  if (!reply) return std::unexpected(reply.error());
  // The whole answer is checked before anything is applied; the payloads
  // then stay text in it, each read when its data set is applied.
  if (auto checked = records::check_json_text(*reply); !checked) {
    return fail(fmt::format("{} response: {}", path, checked.error().text()));
  }
  // The answer, its datasets array, each element's members.
  const JsonOutline answer = outline_checked_json(*reply, 3);
  const JsonOutline* status_member = answer.member("status");
  const Json status = status_member != nullptr ? status_member->value() : Json();
  if (!status.is_string() || status.get<std::string>() != "OK") {
    return fail("pending downsync response was not OK");
  }
  const JsonOutline* datasets = answer.member("datasets");
  if (datasets == nullptr || datasets->form != JsonOutline::Form::array) {
    return fail("pending downsync response did not include datasets");
  }
  for (const JsonOutline& element : datasets->elements) {
    const PendingDataset pending = pending_dataset(element);
    const std::string& name = pending.name;
    const std::int64_t revision = pending.revision;
    const std::string& checksum = pending.checksum;
    auto applied = apply_roraru_dataset_text(name, revision, checksum, pending.payload);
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
