#pragma once
// The request log of the accounting cloud API: one row per PUT or POST
// attempt in "log/ardeno-api.sqlite" beside the local POS database, for
// support. Writing it never changes a request's outcome; the front end reads
// it through two read-only commands.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "localdb/pos_db_sql.hpp"
#include "records/replies.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::cloud_api {

// One attempt that was sent. The texts are the request's own: the body
// exactly as sent, never the signature or the keys.
struct ArdenoApiLogEntry {
  std::string_view method;
  std::string_view path;  // as the caller gave it, query included
  std::string_view url;
  std::string_view region;
  std::string_view service;
  std::string_view request_json;
  std::optional<std::uint16_t> http_status;
  bool success = false;
  std::optional<std::string_view> response_text;
  std::optional<std::string_view> error_text;
  std::uint64_t duration_ms = 0;
};

// `database_folder`/log/ardeno-api.sqlite
std::filesystem::path ardeno_api_log_path(const std::filesystem::path& database_folder);

// Keeps PUT and POST attempts only (any case); creates the folder, the file,
// the table and its indexes as needed. Failures go to the error output.
void ardeno_api_log_write(const std::filesystem::path& database_folder, const ArdenoApiLogEntry& entry);

// Never creates anything.
records::FileExistsReply ardeno_api_log_exists(const std::filesystem::path& database_folder);

// A SELECT or PRAGMA on a read-only connection of its own.
Result<localdb::QueryRows> ardeno_api_log_query(const std::filesystem::path& database_folder, std::string_view sql,
                                                const std::vector<localdb::ParamValue>& values);

}  // namespace vontrel::accounting::cloud_api
