/*
 * Prepares VONTREL_SYNC_DATA at the start of each store operation, so no separate installation
 * step is needed. sync_store_connect opens the connection and runs sync_data_table_ensure, which
 * goes from table to columns to markers to trigger and ends with the rows for the request,
 * inserted by sync_data_count_insert. Several counters may do this at once, so a failed create or
 * insert is followed by a second count: if the object is there by then, the failure is ignored.
 */
#include "accounting/pos_sync/sync_table.hpp"

#include <fmt/format.h>

#include <array>
#include <iterator>
#include <span>
#include <string>

#include "shared/white_space.hpp"

namespace vontrel::accounting::pos_sync {
namespace {

// The non-key columns in table order, each as "NAME TYPE [DEFAULT x]".
constexpr std::array<std::string_view, 15> sync_payload_columns = {
    "PAYLOAD_JSON BLOB SUB_TYPE TEXT",
    "PAYLOAD_COUNT INTEGER DEFAULT 0",
    "PAYLOAD_BYTES INTEGER DEFAULT 0",
    "LASTMODIFIED BIGINT DEFAULT 0",
    "ALLOW_UPSYNC INTEGER DEFAULT 1",
    "ALLOW_DOWNSYNC INTEGER DEFAULT 1",
    "ALLOW_UPSYNC_MASTER INTEGER DEFAULT 0",
    "DOWNSYNC_SOURCE VARCHAR(20) DEFAULT 'OWN'",
    "DOWNSYNC_NEXT_SYNC INTEGER DEFAULT 0",
    "LAST_UPSYNC_ON TIMESTAMP",
    "LAST_DOWNSYNC_ON TIMESTAMP",
    "UPDATEDON TIMESTAMP",
    "UPDATEDBY VARCHAR(80)",
    "LAST_ERROR VARCHAR(500)",
    "SOURCE_COUNTERID VARCHAR(80)",
};

// The names in Firebird's system tables are padded with blanks, hence the TRIM.
constexpr std::string_view table_count_sql =
    "SELECT COUNT(*) FROM RDB$RELATIONS WHERE TRIM(RDB$RELATION_NAME)='VONTREL_SYNC_DATA'";
// Only the name is looked up, so a database that already has this trigger keeps its body when
// trigger_sql changes.
constexpr std::string_view trigger_count_sql =
    "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE TRIM(RDB$TRIGGER_NAME)='VONTREL_SYNC_MODIFIED_V1'";
// Touches filled rows without a marker, so once a row has one, later runs pass it by. An upload of
// 2024-01-02 03:04:05.678 gets 1704164645678. The trigger does not interfere, since neither
// payload nor upload time changes.
constexpr std::string_view backfill_sql =
    "UPDATE VONTREL_SYNC_DATA SET "
    "LASTMODIFIED=CAST(DATEDIFF(MILLISECOND FROM TIMESTAMP '1970-01-01 00:00:00' TO LAST_UPSYNC_ON) AS BIGINT) "
    "WHERE COALESCE(LASTMODIFIED,0)=0 AND PAYLOAD_BYTES>0 AND LAST_UPSYNC_ON IS NOT NULL";
// Every change of the payload (or of its upload time) leaves a marker above
// the previous one, whatever the writer gave, even when the clocks of two
// counters disagree or two uploads fall into one millisecond.
constexpr std::string_view trigger_sql =
    "CREATE TRIGGER VONTREL_SYNC_MODIFIED_V1 FOR VONTREL_SYNC_DATA\n"
    "ACTIVE BEFORE INSERT OR UPDATE POSITION 0\n"
    "AS\n"
    "DECLARE VARIABLE CURRENT_MARKER BIGINT;\n"
    "BEGIN\n"
    "  IF (NEW.PAYLOAD_BYTES>0 AND (INSERTING\n"
    "      OR NEW.PAYLOAD_JSON IS DISTINCT FROM OLD.PAYLOAD_JSON\n"
    "      OR NEW.LAST_UPSYNC_ON IS DISTINCT FROM OLD.LAST_UPSYNC_ON)) THEN\n"
    "  BEGIN\n"
    "    IF (COALESCE(NEW.LASTMODIFIED,0)<=COALESCE(OLD.LASTMODIFIED,0)) THEN\n"
    "    BEGIN\n"
    "      CURRENT_MARKER=CAST(DATEDIFF(MILLISECOND FROM TIMESTAMP '1970-01-01 00:00:00'\n"
    "        TO CAST(CURRENT_TIMESTAMP AS TIMESTAMP)) AS BIGINT);\n"
    "      IF (CURRENT_MARKER>COALESCE(OLD.LASTMODIFIED,0)) THEN\n"
    "        NEW.LASTMODIFIED=CURRENT_MARKER;\n"
    "      ELSE\n"
    "        NEW.LASTMODIFIED=COALESCE(OLD.LASTMODIFIED,0)+1;\n"
    "    END\n"
    "  END\n"
    "END";

// Built from the same list that the ALTER statements use, so a column added there reaches both new
// and existing tables.
std::string sync_create_table_sql() {
  std::string sql = "CREATE TABLE VONTREL_SYNC_DATA (PRODUCTID VARCHAR(80) NOT NULL, COUNTERID VARCHAR(80) NOT NULL, "
                    "DATASET VARCHAR(80) NOT NULL";
  for (std::string_view column : sync_payload_columns) fmt::format_to(std::back_inserter(sql), ", {}", column);
  sql += ", CONSTRAINT PK_VONTREL_SYNC_DATA PRIMARY KEY (PRODUCTID, COUNTERID, DATASET))";
  return sql;
}

// First column of the first row as an integer; 0 without a row.
Result<std::int64_t> sync_count_of(Connection& connection, std::string_view sql,
                                   std::span<const SqlParam> params = {}) {
  auto row = connection.query_one(sql, params);
  if (!row) return std::unexpected(row.error());
  // A null or a value that is not an integer also ends as 0, which the callers read as "does not
  // exist".
  if (!*row || (*row)->empty()) return 0;
  const ColumnValue& value = (*row)->front().value;
  if (const std::int64_t* count = value.integer()) return *count;
  return 0;
}

}  // namespace

Result<void> sync_data_count_insert(Connection& connection, std::string_view product_id, std::string_view slot,
                                    std::string_view dataset) {
  // Used for both counts and the insert, whose placeholders have the same order: product, slot,
  // data set.
  const std::array<SqlParam, 3> key = {SqlParam(std::string(product_id)), SqlParam(std::string(slot)),
                                       SqlParam(std::string(dataset))};
  auto count = sync_count_of(
      connection, "SELECT COUNT(*) FROM VONTREL_SYNC_DATA WHERE PRODUCTID=? AND COUNTERID=? AND DATASET=?", key);
  if (!count) return std::unexpected(count.error());
  // An existing row is left as it is, so its payload and its flags survive repeated calls.
  if (*count > 0) return {};
  auto inserted = connection.execute(
      "INSERT INTO VONTREL_SYNC_DATA (PRODUCTID, COUNTERID, DATASET, ALLOW_UPSYNC, ALLOW_DOWNSYNC, "
      "ALLOW_UPSYNC_MASTER, DOWNSYNC_SOURCE, DOWNSYNC_NEXT_SYNC, UPDATEDON) "
      "VALUES (?, ?, ?, 1, 1, 0, 'OWN', 0, CURRENT_TIMESTAMP)",
      key);
  if (inserted) return {};
  // Another counter's first request of this slot may have inserted it
  // meanwhile.
  auto again = sync_count_of(
      connection, "SELECT COUNT(*) FROM VONTREL_SYNC_DATA WHERE PRODUCTID=? AND COUNTERID=? AND DATASET=?", key);
  if (!again) return std::unexpected(again.error());
  // Reports the insert's own error, which tells more than the count of 0.
  if (*again == 0) return std::unexpected(inserted.error());
  return {};
}

// The order is fixed: the backfill and the trigger name columns that an existing table may not
// have before the ALTER statements ran.
Result<void> sync_data_table_ensure(Connection& connection, std::string_view product_id, std::string_view counter_id,
                                    std::string_view dataset) {
  auto tables = sync_count_of(connection, table_count_sql);
  if (!tables) return std::unexpected(tables.error());
  if (*tables == 0) {
    if (auto created = connection.execute(sync_create_table_sql()); !created) {
      // Another counter may have created it meanwhile.
      auto again = sync_count_of(connection, table_count_sql);
      if (!again) return std::unexpected(again.error());
      // If the other counter's table is there, the steps below carry on with it.
      if (*again == 0) return std::unexpected(created.error());
    }
  }
  // An older table lacks some of these; on a current one each fails because
  // the column exists, and that is expected.
  for (std::string_view column : sync_payload_columns)
    (void)connection.execute(fmt::format("ALTER TABLE VONTREL_SYNC_DATA ADD {}", column));
  // Unlike the ALTER statements above, a failure here stops the request, as a filled row would
  // stay without a marker.
  if (auto backfilled = connection.execute(backfill_sql); !backfilled)
    return fail(fmt::format("Backfill snapshot lastModified failed: {}", backfilled.error().message));

  auto triggers = sync_count_of(connection, trigger_count_sql);
  if (!triggers) return std::unexpected(triggers.error());
  // Installed after the backfill, but a run that finds the trigger in place does the backfill all
  // the same.
  if (*triggers == 0) {
    if (auto installed = connection.execute(trigger_sql); !installed) {
      // Another counter may have installed it meanwhile.
      auto again = sync_count_of(connection, trigger_count_sql);
      if (!again) return std::unexpected(again.error());
      if (*again == 0)
        return fail(fmt::format("Install snapshot lastModified trigger failed: {}", installed.error().message));
    }
  }

  if (auto main_row = sync_data_count_insert(connection, product_id, "main", dataset); !main_row) return main_row;
  // Trimming serves the test for blank alone: the id is stored as given. "main" is skipped because
  // its row was ensured just above.
  if (!shared::trim(counter_id).empty() && counter_id != "main")
    return sync_data_count_insert(connection, product_id, counter_id, dataset);
  return {};
}

Result<Connection> sync_store_connect(const AccountingDbSettings& settings, const SyncRequestIdentity& identity) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  // On failure the connection is closed with the return, but the steps that succeeded stay
  // committed, and the next request continues from there.
  if (auto ready = sync_data_table_ensure(*connection, identity.product_id, identity.counter_id, identity.dataset);
      !ready)
    return std::unexpected(ready.error());
  return connection;
}

}  // namespace vontrel::accounting::pos_sync
