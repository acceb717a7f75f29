/*
 * Stores one data set in a slot, replacing what was there. The request is checked and its payload
 * written as text before any connection is opened, so a malformed upload costs no database work.
 * Then the slot's row is ensured and a single UPDATE sets payload, counts, marker and uploader
 * together.
 */
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "accounting/access/connection.hpp"
#include "accounting/access/own_locks.hpp"
#include "accounting/pos_sync/sync_identity.hpp"
#include "accounting/pos_sync/sync_payload.hpp"
#include "accounting/pos_sync/sync_store.hpp"
#include "accounting/pos_sync/sync_table.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_writer.hpp"
#include "shared/utc_time_text.hpp"

namespace vontrel::accounting::pos_sync {

Result<Json> sync_data_upload(const AccountingDbSettings& settings, const Json& body) {
  auto identity = sync_dataset_type_parse(body);
  if (!identity) return std::unexpected(identity.error());
  auto tables = body.find("tables");
  if (tables == body.end() || !tables->is_object()) return fail("No table data");
  // The dereference relies on the parse above having accepted the data set's name.
  if (auto checked = sync_tables_check(*sync_dataset_type(identity->dataset), *tables); !checked)
    return std::unexpected(checked.error());

  std::string slot = shared::json_field_text(body, "slot");
  // For counter C2, no slot gives "C2"; without a counter id it gives "main".
  if (slot.empty()) slot = identity->counter_id;
  if (slot.empty()) slot = "main";
  slot = sync_slot_name_normalise(slot);

  const auto now = std::chrono::system_clock::now();
  // Written straight from the request's rows: a copy of the tables would
  // cost many times the text of a large upload.
  auto [payload, count] = sync_payload_write(*identity, slot, shared::utc_time_text(now), *tables);
  // Taken here because the text is moved into the parameters below.
  const auto payload_bytes = static_cast<std::int64_t>(payload.size());

  auto connection = sync_store_connect(settings, *identity);
  if (!connection) return std::unexpected(connection.error());
  // Connecting ensured the rows of "main" and of the counter; a slot named otherwise needs its
  // own, or the UPDATE would match nothing.
  if (auto row = sync_data_count_insert(*connection, identity->product_id, slot, identity->dataset); !row)
    return std::unexpected(row.error());

  // Bound twice, for the comparison and for the value. With 1000 stored, a marker of 1500 is taken
  // as it is, while 1000 or less gives 1001.
  const std::int64_t marker = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::array<SqlParam, 10> params = {
      SqlParam(std::move(payload)),
      SqlParam(count),
      SqlParam(payload_bytes),
      SqlParam(marker),
      SqlParam(marker),
      SqlParam(identity->counter_id),
      SqlParam(identity->counter_id),
      SqlParam(identity->product_id),
      SqlParam(slot),
      SqlParam(identity->dataset),
  };
  // The later of two uploads into the slot lands on the earlier one's row.
  auto updated = ardenoacc_execute_after_concurrent_updates(
      *connection,
      "UPDATE VONTREL_SYNC_DATA SET PAYLOAD_JSON=?, PAYLOAD_COUNT=?, PAYLOAD_BYTES=?, "
      "LASTMODIFIED=CASE WHEN COALESCE(LASTMODIFIED,0)>=? THEN LASTMODIFIED+1 ELSE ? END, "
      "LAST_UPSYNC_ON=CURRENT_TIMESTAMP, UPDATEDON=CURRENT_TIMESTAMP, "
      "UPDATEDBY=?, LAST_ERROR='', SOURCE_COUNTERID=? "
      "WHERE PRODUCTID=? AND COUNTERID=? AND DATASET=?",
      params);
  if (!updated) return std::unexpected(updated.error());

  Json answer = Json::object();
  answer["status"] = "OK";
  answer["count"] = count;
  answer["slot"] = slot;
  return answer;
}

}  // namespace vontrel::accounting::pos_sync
