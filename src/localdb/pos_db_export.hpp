#pragma once
// A consistent copy of the main database for the front end, the deletion of
// the folder's databases and their compaction.
#include <cstdint>
#include <string>
#include <vector>

#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

struct LocalDb;

// Body of pos_db_export: the bytes of an online-backup snapshot.
Result<std::vector<std::uint8_t>> pos_db_export_run(LocalDb& local_db);

// Body of pos_db_delete: removes the main and the product image database
// with their companions; the main database's path text. The shared
// connection stays closed.
Result<std::string> pos_db_delete_files(LocalDb& local_db);

// "VACUUM;" on a connection whose lock the caller holds.
Result<void> pos_db_vacuum(Connection& db);

}  // namespace vontrel::localdb
