#pragma once
// What a slot stores: the checks an uploaded data set must pass, the
// secret-bearing settings that never reach the shared database, the stored
// payload object, and the reading of a stored payload back.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/column_value.hpp"
#include "accounting/pos_sync/sync_identity.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::pos_sync {

// The settings table whose secret rows are kept out of the store.
inline constexpr std::string_view settings_table = "setting_preference";

// "tables" of an upload: only the tables of the data set type, each an array
// of row objects whose keys are plain identifiers. Downloading counters
// write these rows into their own tables, so nothing else may get in.
Result<void> sync_tables_check(const SyncDatasetType& type, const Json& tables);

// True for a setting that holds a credential: a password, a token, a client
// secret or an access, authentication, pairing or private key.
bool sync_setting_is_secret(std::string_view code);
bool sync_setting_row_is_secret(const Json& row);

// The tables with every secret row of the settings table removed.
Json sync_tables_without_secrets(Json tables);

// The number of rows: the lengths of the array values added up.
std::int64_t sync_payload_count(const Json& tables);

// The stored object: "counterid", "productid", "slot", "type", "uploadedAt",
// "tables", in that order.
Json sync_payload_build(const SyncRequestIdentity& identity, std::string_view slot, std::string_view uploaded_at,
                        Json tables);

// The stored object written straight from the request's tables, as
// compact JSON text (the same text as `sync_payload_build` of the tables
// without their secrets), and its row count. No copy of the tables is made:
// an upload may hold a million small rows.
struct SyncPayloadText {
  std::string text;
  std::int64_t count = 0;
};
SyncPayloadText sync_payload_write(const SyncRequestIdentity& identity, std::string_view slot,
                                   std::string_view uploaded_at, const Json& tables);

// The PAYLOAD_JSON column of a row: "No payload" or "Invalid payload JSON".
Result<Json> sync_payload_json_parse(const Row& row);
// A payload text, plain JSON or the base64 of it.
Result<Json> sync_payload_text_parse(std::string_view text);

// A downloaded settings payload as this counter applies it: the secret rows
// it may carry are dropped and the counter's own secret rows put in their
// place, so applying it never blanks or overwrites this counter's
// credentials. Payloads without a settings table are left as they are.
void sync_settings_merge_own(Json& payload, const std::vector<Json>& own_secret_rows);

}  // namespace vontrel::accounting::pos_sync
