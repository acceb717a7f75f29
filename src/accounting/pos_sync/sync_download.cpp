/*
 * Hands a counter the stored payload of one slot, or a short reply that its copy is still current.
 * The request first settles dataset, slot and product; then the store is opened, and a light read
 * of the marker may end the request before the payload is fetched. Otherwise the payload is read,
 * completed with the counter's own secrets for settings, noted as downloaded and stamped with its
 * marker. The counter can send that marker back as "lastModified" next time, which closes the
 * loop.
 */
#include <fmt/format.h>

#include <array>
#include <limits>
#include <span>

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
  // nlohmann's is_number_integer is true for unsigned values too, so they are kept out of this
  // branch. A parsed 5 is held as unsigned and goes to the next branch, while -5 comes here and is
  // refused.
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    const auto marker = value->get<std::int64_t>();
    if (marker >= 1) return marker;
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto marker = value->get<std::uint64_t>();
    // A value above the signed range would turn negative in the cast; 9223372036854775808 is the
    // first one refused.
    if (marker >= 1 && marker <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(marker);
  }
  return std::nullopt;
}

// This is a normal result and not a failure, so the route sends it with HTTP 200 and the caller
// must look at "status".
Json no_data_answer(std::string_view dataset, std::string_view slot) {
  Json answer = Json::object();
  answer["status"] = "error";
  answer["error_message"] = fmt::format("No data found for {} slot: {}", dataset, slot);
  return answer;
}

}  // namespace

// Null means that the full payload has to be sent. The markers must be equal, not just in order: a
// counter holding 7 against a stored 5 gets the payload again, and a stored marker of 0 or less
// matches nothing.
Json sync_slot_snapshot(std::string_view dataset, const Json& body, std::int64_t stored_marker,
                        std::string_view product_id, std::string_view slot) {
  auto type = sync_dataset_type(dataset);
  if (!type || !type->unchanged_reply) return nullptr;
  auto held = requested_marker(body);
  // 9007199254740992 is turned down even when both sides are equal, because 9007199254740993
  // rounds to the same double and the match would prove nothing.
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

namespace {

// The product whose slot is read: this counter's own, or the source the body
// names where the slot's rule lets it.
Result<std::string> download_product_settle(const Json& body, const SyncRequestIdentity& identity,
                                            const std::string& slot) {
  const std::string source = shared::text_trim_owned(shared::json_field_text(body, "source_productid"));
  auto accept = body.find("accept_different_product");
  // Only a JSON true counts as consent; "true" or 1 does not. The is_boolean test must come first,
  // since get<bool> throws on another type.
  const bool accept_different = accept != body.end() && accept->is_boolean() && accept->get<bool>();
  return sync_slot_download_rule(identity.product_id, source, identity.dataset, slot, accept_different);
}

// The answer that the counter's copy is current, or null when the body holds
// no marker or the slot has changed since.
Result<Json> unchanged_answer_read(Connection& connection, const Json& body, std::span<const SqlParam> key,
                                   std::string_view dataset, std::string_view product_id, std::string_view slot) {
  // Without a usable marker the snapshot could only be null, so the query is spared.
  if (!requested_marker(body)) return Json(nullptr);
  auto marker_row = connection.query_one("SELECT COUNTERID, PAYLOAD_BYTES, COALESCE(LASTMODIFIED,0) AS LASTMODIFIED "
                                         "FROM VONTREL_SYNC_DATA WHERE PRODUCTID=? AND COUNTERID=? AND DATASET=?",
                                         key);
  if (!marker_row) return std::unexpected(marker_row.error());
  // The row can be absent, as nothing is inserted for another product's slot. A missing row or one
  // without bytes falls through to the payload read, which words the answer.
  if (*marker_row && row_column_i64(**marker_row, "PAYLOAD_BYTES").value_or(0) > 0) {
    return sync_slot_snapshot(dataset, body, row_column_i64(**marker_row, "LASTMODIFIED").value_or(0), product_id,
                              slot);
  }
  return Json(nullptr);
}

// The slot's payload and its marker. `empty`: the slot holds no data.
struct SlotPayload {
  Json payload;
  std::int64_t marker = 0;
  bool empty = false;
};

// Payload and marker come from one row of one statement: they belong
// together even when an upload lands meanwhile.
Result<SlotPayload> slot_payload_read(Connection& connection, std::span<const SqlParam> key) {
  auto row = connection.query_one("SELECT COUNTERID, PAYLOAD_JSON, PAYLOAD_BYTES, LASTMODIFIED FROM VONTREL_SYNC_DATA "
                                  "WHERE PRODUCTID=? AND COUNTERID=? AND DATASET=?",
                                  key);
  if (!row) return std::unexpected(row.error());
  // A missing row is a failure, while a row without bytes is an empty slot that gets the no-data
  // answer.
  if (!*row) return fail("No payload");
  SlotPayload slot;
  if (row_column_i64(**row, "PAYLOAD_BYTES").value_or(0) <= 0) {
    slot.empty = true;
    return slot;
  }
  auto payload = sync_payload_json_parse(**row);
  if (!payload) return std::unexpected(payload.error());
  slot.payload = std::move(*payload);
  slot.marker = row_column_i64(**row, "LASTMODIFIED").value_or(0);
  return slot;
}

// When the slot was last downloaded; an upload into the slot meanwhile only
// delays the note.
Result<void> download_note(Connection& connection, std::span<const SqlParam> key) {
  // The statement leaves LASTMODIFIED alone, so noting a download does not make the markers held
  // by counters out of date.
  if (auto noted = ardenoacc_execute_after_concurrent_updates(
          connection,
          "UPDATE VONTREL_SYNC_DATA SET LAST_DOWNSYNC_ON=CURRENT_TIMESTAMP, UPDATEDON=CURRENT_TIMESTAMP "
          "WHERE PRODUCTID=? AND COUNTERID=? AND DATASET=?",
          key);
      !noted)
    return std::unexpected(noted.error());
  return {};
}

}  // namespace

Result<Json> sync_data_download(const AccountingDbSettings& settings, const Json& body,
                                const OwnSecretSettings& own_secrets) {
  auto identity = sync_dataset_type_parse(body);
  if (!identity) return std::unexpected(identity.error());
  const std::string slot = sync_slot_name_normalise(shared::json_field_text(body, "slot"));
  if (slot.empty()) return fail("No type or slot specified");
  auto product_id = download_product_settle(body, *identity, slot);
  if (!product_id) return std::unexpected(product_id.error());

  auto connection = sync_store_connect(settings, *identity);
  if (!connection) return std::unexpected(connection.error());
  // The row is prepared only for the counter's own product, so asking for another product's slot
  // does not create one there.
  if (*product_id == identity->product_id) {
    if (auto row = sync_data_count_insert(*connection, identity->product_id, slot, identity->dataset); !row)
      return std::unexpected(row.error());
  }

  // The order must follow the placeholders PRODUCTID, COUNTERID, DATASET in the statements above.
  // The COUNTERID column is matched against the slot name, not against the counter id from the
  // headers.
  const std::array<SqlParam, 3> key = {SqlParam(*product_id), SqlParam(slot), SqlParam(identity->dataset)};
  auto unchanged = unchanged_answer_read(*connection, body, key, identity->dataset, *product_id, slot);
  if (!unchanged) return std::unexpected(unchanged.error());
  // Leaving here skips the download note, so LAST_DOWNSYNC_ON keeps the time of the last full
  // payload.
  if (!unchanged->is_null()) return std::move(*unchanged);

  auto stored = slot_payload_read(*connection, key);
  if (!stored) return std::unexpected(stored.error());
  if (stored->empty) return no_data_answer(identity->dataset, slot);
  Json& payload = stored->payload;
  // A failed read of the own secrets ends the request, so the counter does not receive settings
  // without them merged in. It also happens before the note, so such a request is not recorded as
  // a download.
  if (identity->dataset == "settings") {
    auto own = own_secrets();
    if (!own) return fail(fmt::format("Could not read this counter's own settings: {}", own.error().message));
    sync_settings_merge_own(payload, *own);
  }
  if (auto noted = download_note(*connection, key); !noted) return std::unexpected(noted.error());

  // These keys replace any of the same name in the stored payload. A payload that is no object has
  // no place for them and goes out without a marker.
  if (payload.is_object()) {
    payload["lastModified"] = stored->marker;
    payload["productid"] = *product_id;
    payload["status"] = "OK";
  }
  // `payload` is a reference into `stored`, so without the move the whole document would be
  // copied.
  return std::move(payload);
}

}  // namespace vontrel::accounting::pos_sync
