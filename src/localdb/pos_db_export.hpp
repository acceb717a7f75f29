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

// Body of pos_db_export: the bytes of an online-backup snapshot, at most
// `unzip_database_limit` of them, the largest database the program hands to
// the page or takes back from it; a larger snapshot is the error "Failed to
// read SQLite backup snapshot <path>: <path> is larger than <limit> bytes".
Result<std::vector<std::uint8_t>> pos_db_export_run(LocalDb& local_db);
// The same with the most the snapshot may hold.
Result<std::vector<std::uint8_t>> pos_db_export_run(LocalDb& local_db, std::uint64_t limit);

// Body of pos_db_delete: removes the main and the product image database
// with their companions; the main database's path text. The shared
// connection stays closed.
Result<std::string> pos_db_delete_files(LocalDb& local_db);

// "VACUUM;" on a connection whose lock the caller holds.
Result<void> pos_db_vacuum(Connection& db);

}  // namespace vontrel::localdb
