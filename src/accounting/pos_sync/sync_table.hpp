#pragma once
// The point of sale's own table in the accounting database, VONTREL_SYNC_DATA:
// one row per (product id, slot, data set), its payload and its version
// marker LASTMODIFIED, which a trigger keeps strictly increasing with every
// change of the payload.
//
// Every statement here commits on its own as soon as it succeeds, so a later
// failure leaves the earlier changes in place. Texts are taken as given:
// callers trim and normalise.
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/pos_sync/sync_identity.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::pos_sync {

// Creates the table when missing, adds missing columns of older forms,
// gives old uploads a marker, installs the trigger (a trigger another
// counter created meanwhile is taken as it is), then ensures the rows
// (product, "main", data set) and, for a counter id that is neither blank nor
// "main", (product, counter id, data set).
Result<void> sync_data_table_ensure(Connection& connection, std::string_view product_id, std::string_view counter_id,
                                    std::string_view dataset);

// Ensures the empty row (product, slot, data set) exists.
Result<void> sync_data_count_insert(Connection& connection, std::string_view product_id, std::string_view slot,
                                    std::string_view dataset);

// A new connection with the table prepared for the request's identity: how
// each operation of the store starts.
Result<Connection> sync_store_connect(const AccountingDbSettings& settings, const SyncRequestIdentity& identity);

}  // namespace vontrel::accounting::pos_sync
