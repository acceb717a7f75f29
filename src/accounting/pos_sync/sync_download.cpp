#include <fmt/format.h>

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "accounting/access/connection.hpp"
#include "accounting/access/own_locks.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/pos_sync/sync_identity.hpp"
#include "accounting/pos_sync/sync_payload.hpp"
#include "accounting/pos_sync/sync_store.hpp"
#include "accounting/pos_sync/sync_table.hpp"
#include "shared/http_headers.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::pos_sync {
namespace {

// Markers beyond this cannot travel through a JavaScript number unchanged.
constexpr std::int64_t largest_exact_marker = 9'007'199'254'740'991;

// The body's "lastModified" when it is a JSON integer of at least 1.
std::optional<std::int64_t> requested_marker(const Json& body) {
  auto value = body.find("lastModified");
  if (value == body.end()) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    const auto marker = value->get<std::int64_t>();
    if (marker >= 1) return marker;
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto marker = value->get<std::uint64_t>();
    if (marker >= 1 && marker <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(marker);
  }
  return std::nullopt;
}

Json no_data_answer(std::string_view dataset, std::string_view slot) {
  Json answer = Json::object();
  answer["status"] = "error";
  answer["error_message"] = fmt::format("No data found for {} slot: {}", dataset, slot);
  return answer;
}

}  // namespace

Json sync_slot_snapshot(std::string_view dataset, const Json& body, std::int64_t stored_marker,
                        std::string_view product_id, std::string_view slot) {
  auto type = sync_dataset_type(dataset);
  if (!type || !type->unchanged_reply) return nullptr;
  auto held = requested_marker(body);
  if (!held || *held > largest_exact_marker || stored_marker <= 0 || *held != stored_marker) return nullptr;
  Json answer = Json::object();
  answer["status"] = "OK";
  answer["unchanged"] = true;
  answer["lastModified"] = stored_marker;
  answer["productid"] = std::string(product_id);
  answer["slot"] = std::string(slot);
  answer["type"] = std::string(dataset);
  return answer;
}

Result<Json> sync_data_download(const AccountingDbSettings& settings, const Json& body,
                                const OwnSecretSettings& own_secrets) {
  auto identity = sync_dataset_type_parse(body);
  if (!identity) return std::unexpected(identity.error());
  const std::string slot = sync_slot_name_normalise(shared::json_field_text(body, "slot"));
  if (slot.empty()) return fail("No type or slot specified");
  const std::string source = shared::text_trim_owned(shared::json_field_text(body, "source_productid"));
  auto accept = body.find("accept_different_product");
  const bool accept_different = accept != body.end() && accept->is_boolean() && accept->get<bool>();
  auto product_id = sync_slot_download_rule(identity->product_id, source, identity->dataset, slot, accept_different);
  if (!product_id) return std::unexpected(product_id.error());

  auto connection = sync_store_connect(settings, *identity);
  if (!connection) return std::unexpected(connection.error());
  if (*product_id == identity->product_id) {
    if (auto row = sync_data_count_insert(*connection, identity->product_id, slot, identity->dataset); !row)
      return std::unexpected(row.error());
  }

  const std::array<SqlParam, 3> key = {SqlParam(*product_id), SqlParam(slot), SqlParam(identity->dataset)};
  if (requested_marker(body)) {
    auto marker_row = connection->query_one(
        "SELECT COUNTERID, PAYLOAD_BYTES, COALESCE(LASTMODIFIED,0) AS LASTMODIFIED "
        "FROM VONTREL_SYNC_DATA WHERE PRODUCTID=? AND COUNTERID=? AND DATASET=?",
        key);
    if (!marker_row) return std::unexpected(marker_row.error());
    if (*marker_row && row_column_i64(**marker_row, "PAYLOAD_BYTES").value_or(0) > 0) {
      Json unchanged = sync_slot_snapshot(identity->dataset, body,
                                          row_column_i64(**marker_row, "LASTMODIFIED").value_or(0), *product_id, slot);
      if (!unchanged.is_null()) return unchanged;
    }
  }

  // Payload and marker come from one row of one statement: they belong
  // together even when an upload lands meanwhile.
  auto row = connection->query_one(
      "SELECT COUNTERID, PAYLOAD_JSON, PAYLOAD_BYTES, LASTMODIFIED FROM VONTREL_SYNC_DATA "
      "WHERE PRODUCTID=? AND COUNTERID=? AND DATASET=?",
      key);
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail("No payload");
  if (row_column_i64(**row, "PAYLOAD_BYTES").value_or(0) <= 0) return no_data_answer(identity->dataset, slot);
  auto payload = sync_payload_json_parse(**row);
  if (!payload) return std::unexpected(payload.error());
  const std::int64_t marker = row_column_i64(**row, "LASTMODIFIED").value_or(0);

  if (identity->dataset == "settings") {
    auto own = own_secrets();
    if (!own) return fail(fmt::format("Could not read this counter's own settings: {}", own.error().message));
    sync_settings_merge_own(*payload, *own);
  }

  // An upload into the slot meanwhile only delays the note.
  if (auto noted = ardenoacc_execute_after_concurrent_updates(
          *connection,
          "UPDATE VONTREL_SYNC_DATA SET LAST_DOWNSYNC_ON=CURRENT_TIMESTAMP, UPDATEDON=CURRENT_TIMESTAMP "
          "WHERE PRODUCTID=? AND COUNTERID=? AND DATASET=?",
          key);
      !noted)
    return std::unexpected(noted.error());

  if (payload->is_object()) {
    (*payload)["lastModified"] = marker;
    (*payload)["productid"] = *product_id;
    (*payload)["status"] = "OK";
  }
  return std::move(*payload);
}

}  // namespace vontrel::accounting::pos_sync
