#pragma once
// Who asks the sync store for what: the counter's identity from the request
// headers, the closed list of data set types with the tables each may carry,
// slot names, and whether a counter may read another product's slot.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shared/error.hpp"
#include "shared/http_headers.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::pos_sync {

struct SyncRequestIdentity {
  std::string product_id;
  std::string counter_id;  // may be empty
  std::string dataset;
};

// One data set type and what the store accepts of it.
struct SyncDatasetType {
  std::string_view name;
  // The local tables a payload of this type may carry (names as the front
  // end sends them, compared exactly).
  std::span<const std::string_view> tables;
  // May be read from another product id and listed across product ids.
  bool maintenance;
  // Answers "unchanged" when the requester already holds the marker.
  bool unchanged_reply;
};

// The type of that exact name, or none.
std::optional<SyncDatasetType> sync_dataset_type(std::string_view name);

// Copies the "productid" and "counterid" headers into an object body as
// "__productid" and "__counterid", replacing what the body sent under those
// keys (a missing header gives ""). Other bodies are returned unchanged.
Json sync_request_ids(const shared::HeaderList& headers, Json body);

// "Missing productid", "No type specified", "Unsupported sync type: {}".
Result<SyncRequestIdentity> sync_dataset_type_parse(const Json& body);

bool sync_dataset_is_report(std::string_view dataset);
bool sync_dataset_is_maintenance(std::string_view dataset);

// Trimmed, one pair of square brackets removed; "master" in any case is
// "main"; every character but ASCII letters, digits, "-", "." and "_"
// becomes "_".
std::string sync_slot_name_normalise(std::string_view text);

// The product id to read: the own one, or the source when the data set is a
// maintenance one, a slot is named and the caller accepted the other product.
Result<std::string> sync_slot_download_rule(std::string_view own_product_id, std::string_view source_product_id,
                                            std::string_view dataset, std::string_view slot, bool accept_different);

}  // namespace vontrel::accounting::pos_sync
