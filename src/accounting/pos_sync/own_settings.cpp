#include "accounting/pos_sync/own_settings.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/pos_sync/sync_payload.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_sql.hpp"

namespace vontrel::accounting::pos_sync {

OwnSecretSettings local_secret_settings(localdb::LocalDb& local_db) {
  return [&local_db]() -> Result<std::vector<Json>> {
    // Only a database the program has open: opening one here would create an
    // empty main database file in a folder that has none yet, and such a file
    // holds no settings to keep.
    auto guard = local_db.connection.lock();
    if (!guard) return std::unexpected(guard.error());
    if (!guard->is_open()) return std::vector<Json>{};
    localdb::Connection& db = guard->connection();
    auto table = localdb::pos_db_query_rows(
        db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='setting_preference' COLLATE NOCASE", {});
    if (!table) return std::unexpected(table.error());
    if (table->rows.empty()) return std::vector<Json>{};
    auto rows = localdb::pos_db_query_rows(db, "SELECT * FROM setting_preference", {});
    if (!rows) return std::unexpected(rows.error());
    std::vector<Json> secrets;
    for (Json& row : rows->rows)
      if (sync_setting_row_is_secret(row)) secrets.push_back(std::move(row));
    return secrets;
  };
}

}  // namespace vontrel::accounting::pos_sync
