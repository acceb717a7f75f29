#include "accounting/pos_sync/own_settings.hpp"

#include <utility>
#include <vector>

#include "accounting/pos_sync/sync_payload.hpp"
#include "localdb/pos_db_sql.hpp"

namespace vontrel::accounting::pos_sync {

OwnSecretSettings local_secret_settings(localdb::LocalDb& local_db) {
  return [&local_db]() -> Result<std::vector<Json>> {
    auto rows = localdb::pos_db_query(local_db, "SELECT * FROM setting_preference", {});
    if (!rows) return std::unexpected(rows.error());
    std::vector<Json> secrets;
    for (Json& row : rows->rows)
      if (sync_setting_row_is_secret(row)) secrets.push_back(std::move(row));
    return secrets;
  };
}

}  // namespace vontrel::accounting::pos_sync
