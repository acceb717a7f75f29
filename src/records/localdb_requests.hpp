#pragma once
// Request records of the commands that open, fill, query, migrate, restore,
// recover and back up the local databases. Read them with
// read_from_value<R> (record_io.hpp) from the argument `req`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record_io.hpp"
#include "shared/json.hpp"

namespace vontrel::records {

// app_launch_executable
struct LaunchExecutableRequest {
  std::string path;
};

// open_pos_db_once
struct OpenPosDbRequest {
  std::optional<std::string> path;
};

// pos_db_init
struct PosDbInitRequest {
  std::optional<std::vector<std::uint8_t>> initialData;
};

// pos_db_query, pos_db_execute, ardeno_api_log_db_query
struct PosDbSqlRequest {
  std::string sql;
  std::optional<std::vector<Json>> params;
};

// The thirteen imports from the previous version.
struct ImportPaymentTypesV5Request {
  std::string dbPath;
};

// pos_db_restore; no `backupBeforeReplace` counts as true.
struct PosDbRestoreRequest {
  // Read with read_from_writable_argument, in the argument text's room.
  ArgumentBytes data;
  std::optional<bool> backupBeforeReplace;
};

// pos_db_recover
struct PosDbRecoverRequest {
  std::optional<bool> other;
};

// pos_db_load_static
struct PosDbLoadStaticRequest {
  std::string filename;
};

// backup_local_folders; `automatic` is false when the key is absent.
struct BackupFoldersRequest {
  std::vector<std::string> folders;
  std::string companyName;
  std::string counterId;
  bool automatic = false;
};

// backup_unzip_sqlite
struct UnzipRequest {
  // Read with read_from_writable_argument, in the argument text's room.
  ArgumentBytes data;
};

// backup_save_before_restore
struct SaveBeforeRestoreRequest {
  std::vector<std::uint8_t> data;
  std::optional<std::string> filename;
};

// pos_db_migration: one step of a start-up migration run. `params` is an
// empty list when the key is absent; null is refused.
struct Request {
  std::string action;
  std::optional<std::string> token;
  std::optional<std::string> version;
  std::optional<std::string> sql;
  std::vector<Json> params;
};

}  // namespace vontrel::records
