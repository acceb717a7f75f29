/*
 * Binds the two log commands to their names and runs them as database work. Each entry takes the
 * ArdenoApi from the program state, hands the call over to run_database, and there asks the
 * request log by folder, turning the result into a reply.
 */
#include "accounting/cloud_api/log_commands.hpp"

#include <nlohmann/json.hpp>

#include "accounting/cloud_api/ardeno_api.hpp"
#include "accounting/cloud_api/request_log.hpp"
#include "commands/arg_types.hpp"
#include "records/localdb_requests.hpp"
#include "records/replies.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

using commands::CommandBinding;
constexpr auto async = commands::EntryKind::async;

const CommandBinding bindings[] = {
    {"ardeno_api_log_db_exists", async, ardeno_api_log_db_exists_entry},
    {"ardeno_api_log_db_query", async, ardeno_api_log_db_query_entry},
};

}  // namespace

// The span points at the constant table above, which lives as long as the program, so callers may
// keep it.
std::span<const CommandBinding> command_bindings() { return bindings; }

void ardeno_api_log_db_exists_entry(commands::CommandCall call) {
  // Taken before the call is moved from. The work holds only a reference, so the ArdenoApi must
  // outlive it.
  const ArdenoApi& api = call.state<ArdenoApi>();
  std::move(call).run_database(
      [&api]() -> Result<Json> { return records::to_json(ardeno_api_log_exists(api.database_folder())); });
}

void ardeno_api_log_db_query_entry(commands::CommandCall call) {
  auto req = call.required("req", records::read_from_value<records::PosDbSqlRequest>);
  // A malformed request is turned down here, before any database work starts.
  if (!req) return call.reject(req.error().message);
  const ArdenoApi& api = call.state<ArdenoApi>();
  // The request is moved into the work, which then needs nothing from this function's locals.
  std::move(call).run_database([&api, req = std::move(*req)]() -> Result<Json> {
    // Absent params become an empty list, so a statement without placeholders needs none.
    const std::vector<localdb::ParamValue> values = req.params ? localdb::json_params_to_values(Json(*req.params))
                                                               : std::vector<localdb::ParamValue>{};
    auto rows = ardeno_api_log_query(api.database_folder(), req.sql, values);
    if (!rows) return std::unexpected(rows.error());
    return records::to_json(records::QueryRowsReply{std::move(rows->columns), std::move(rows->rows)});
  });
}

}  // namespace vontrel::accounting::cloud_api
