/*
 * Answers which slots hold an upload of one data set type, with one JSON entry per slot name. The
 * request body is parsed into an identity, the identity opens the store, and a single query picks
 * the latest upload of each slot; its rows are then reshaped into entries. A failure at any of
 * these steps is returned at once, so an "OK" answer means that the rows were read. The list
 * covers the requester's own product unless the body asks for others and the type is a maintenance
 * one.
 */
#include <array>

#include <nlohmann/json.hpp>

#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/pos_sync/sync_identity.hpp"
#include "accounting/pos_sync/sync_store.hpp"
#include "accounting/pos_sync/sync_table.hpp"
#include "shared/json_fields.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::pos_sync {
namespace {

// One row per slot: the latest upload into it (a missing upload time counts
// as 1900-01-01, a tie goes to the greatest product id).
constexpr std::string_view uploads_list_sql =
    "SELECT upload.PRODUCTID, upload.COUNTERID, upload.SOURCE_COUNTERID, upload.LAST_UPSYNC_ON, "
    "upload.PAYLOAD_COUNT, upload.PAYLOAD_BYTES, upload.ALLOW_UPSYNC, upload.ALLOW_DOWNSYNC, "
    "upload.ALLOW_UPSYNC_MASTER, upload.DOWNSYNC_SOURCE, upload.DOWNSYNC_NEXT_SYNC "
    "FROM VONTREL_SYNC_DATA upload "
    "WHERE upload.DATASET=? AND (upload.PRODUCTID=? OR ?=1) AND upload.PAYLOAD_BYTES>0 "
    "AND NOT EXISTS (SELECT 1 FROM VONTREL_SYNC_DATA newer "
    "WHERE newer.DATASET=upload.DATASET AND newer.COUNTERID=upload.COUNTERID "
    "AND (newer.PRODUCTID=? OR ?=1) AND newer.PAYLOAD_BYTES>0 "
    "AND (COALESCE(newer.LAST_UPSYNC_ON, '1900-01-01') > COALESCE(upload.LAST_UPSYNC_ON, '1900-01-01') "
    "OR (COALESCE(newer.LAST_UPSYNC_ON, '1900-01-01') = COALESCE(upload.LAST_UPSYNC_ON, '1900-01-01') "
    "AND newer.PRODUCTID > upload.PRODUCTID))) "
    "ORDER BY CASE WHEN upload.COUNTERID='main' THEN 0 ELSE 1 END, upload.COUNTERID";

Json slot_entry(const Json& row) {
  Json entry = Json::object();
  const std::string slot = shared::json_text(row, "COUNTERID");
  const std::string source = shared::json_text(row, "SOURCE_COUNTERID");
  const std::string downsync_source = shared::json_text(row, "DOWNSYNC_SOURCE");
  entry["slot"] = slot;
  entry["productid"] = shared::json_text(row, "PRODUCTID");
  entry["counterid"] = source.empty() ? slot : source;
  entry["uploadedAt"] = shared::json_text(row, "LAST_UPSYNC_ON");
  entry["count"] = f64_to_i64_truncated(shared::json_f64(row, "PAYLOAD_COUNT"));
  entry["allow_upsync"] = shared::json_bool_field(row, "ALLOW_UPSYNC");
  entry["allow_downsync"] = shared::json_bool_field(row, "ALLOW_DOWNSYNC");
  entry["allow_upsync_master"] = shared::json_bool_field(row, "ALLOW_UPSYNC_MASTER");
  entry["downsync_source"] = downsync_source.empty() ? std::string("OWN") : downsync_source;
  entry["downsync_next_sync"] = shared::json_bool_field(row, "DOWNSYNC_NEXT_SYNC");
  return entry;
}

}  // namespace

// The body must already carry "__productid", which sync_request_ids fills from the headers;
// without it the parse fails before a connection is opened.
Result<Json> sync_uploads_list(const AccountingDbSettings& settings, const Json& body) {
  auto identity = sync_dataset_type_parse(body);
  if (!identity) return std::unexpected(identity.error());
  auto connection = sync_store_connect(settings, *identity);
  if (!connection) return std::unexpected(connection.error());

  // Only a JSON true widens the list; the text "true" or the number 1 leaves it at the own
  // product. The type test must precede get, which throws on a value that is not a boolean.
  auto other_products = body.find("include_other_products");
  const bool all_products = other_products != body.end() && other_products->is_boolean() &&
                            other_products->get<bool>() && sync_dataset_is_maintenance(identity->dataset);
  const std::int64_t all_flag = all_products ? 1 : 0;
  // The markers are positional, so the product and flag pair appears twice, for the outer rows and
  // for the "newer" rows. Both need the same scope: if only the inner one covered all products, a
  // later P2 upload into "main" would hide P1's own "main" from P1's list.
  const std::array<SqlParam, 5> params = {SqlParam(identity->dataset), SqlParam(identity->product_id),
                                          SqlParam(all_flag), SqlParam(identity->product_id), SqlParam(all_flag)};
  auto rows = connection->query(uploads_list_sql, params);
  if (!rows) return std::unexpected(rows.error());

  // Made an array from the start, so that a type without uploads answers [] and not null.
  Json slots = Json::array();
  for (const Row& row : *rows) {
    const Json object = row_to_object(row);
    // The query's size condition is applied again to the value as it was read here.
    if (shared::json_f64(object, "PAYLOAD_BYTES") <= 0) continue;
    slots.push_back(slot_entry(object));
  }
  Json answer = Json::object();
  answer["status"] = "OK";
  answer["slots"] = std::move(slots);
  return answer;
}

}  // namespace vontrel::accounting::pos_sync
