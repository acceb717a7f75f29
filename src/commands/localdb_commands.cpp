#include "commands/localdb_commands.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "commands/arg_types.hpp"
#include "localdb/pos_db_create.hpp"
#include "localdb/pos_db_export.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/product_images.hpp"
#include "localdb/startup_migrations.hpp"
#include "localdb/templates.hpp"
#include "records/localdb_requests.hpp"
#include "records/replies.hpp"

namespace vontrel::commands {

namespace {

std::vector<localdb::ParamValue> param_values(const std::optional<std::vector<Json>>& params) {
  std::vector<localdb::ParamValue> values;
  if (!params) return values;
  values.reserve(params->size());
  for (const auto& value : *params) values.push_back(localdb::json_to_param_value(value));
  return values;
}

// Where the templates are looked for: the database folder's "templates",
// then the program's resource folder, then the working folder.
localdb::TemplateSources template_sources(const AppHandle& app) {
  return localdb::template_sources(localdb::pos_db_folder(), app.resource_dir());
}

}  // namespace

void pos_db_query_entry(CommandCall call) {
  auto req = call.required("req", records::read_from_value<records::PosDbSqlRequest>);
  if (!req) return call.reject(req.error().message);
  std::move(call).run_database(
      [req = std::move(*req)] { return localdb::pos_db_query(req.sql, param_values(req.params)); });
}

void pos_db_execute_entry(CommandCall call) {
  auto req = call.required("req", records::read_from_value<records::PosDbSqlRequest>);
  if (!req) return call.reject(req.error().message);
  std::move(call).run_database(
      [req = std::move(*req)] { return localdb::pos_db_execute(req.sql, param_values(req.params)); });
}

void pos_db_init_entry(CommandCall call) {
  AppHandle& app = call.app();
  auto window = call.window_label();
  if (!window) return call.reject(window.error().message);
  auto req = call.required("req", records::read_from_value<records::PosDbInitRequest>);
  if (!req) return call.reject(req.error().message);
  std::move(call).run_database([&app, window = std::move(*window), req = std::move(*req)] {
    return localdb::pos_db_init(window, req.initialData,
                                [&app] { return localdb::sqlite_template_read(template_sources(app),
                                                                              localdb::blank_template_name); });
  });
}

void pos_db_exists_entry(CommandCall call) {
  std::move(call).run_database([]() -> Result<Json> {
    // The reply record fixes the member order whatever the work built.
    const Json info = localdb::pos_db_exists();
    records::FileExistsReply reply;
    reply.exists = info.value("exists", false);
    reply.path = info.value("path", std::string());
    reply.sizeBytes = info.value("sizeBytes", std::uint64_t{0});
    return records::to_json(reply);
  });
}

void pos_db_check_entry(CommandCall call) {
  std::move(call).run_database([]() -> Result<Json> {
    localdb::DatabaseCheckOutcome outcome = localdb::pos_db_check();
    return records::to_json(records::DatabaseCheckReply{outcome.ok, std::move(outcome.path), std::move(outcome.messages)});
  });
}

void pos_db_export_entry(CommandCall call) {
  std::move(call).run_database([]() -> Result<Json> {
    auto bytes = localdb::pos_db_export_run();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return records::to_json(records::ExportDataReply{true, std::move(*bytes)});
  });
}

void pos_db_delete_entry(CommandCall call) {
  std::move(call).run_database([]() -> Result<Json> {
    auto path = localdb::pos_db_delete_files();
    if (!path) return std::unexpected(std::move(path.error()));
    return records::to_json(records::PathReply{true, std::move(*path)});
  });
}

void open_pos_db_once_entry(CommandCall call) {
  AppHandle& app = call.app();
  auto req = call.required("req", records::read_from_value<records::OpenPosDbRequest>);
  if (!req) return call.reject(req.error().message);
  std::move(call).run_blocking(
      [&app, path = std::move(req->path)] { return localdb::open_pos_db_once(path, app.database_file_dialog()); },
      "Open database task failed: {}");
}

void pos_db_migration_entry(CommandCall call) {
  auto window = call.window_label();
  if (!window) return call.reject(window.error().message);
  auto req = call.required("req", records::read_from_value<records::Request>);
  if (!req) return call.reject(req.error().message);
  std::move(call).run_database([window = std::move(*window), req = std::move(*req)] {
    const Json params(req.params);
    localdb::MigrationRequest step{req.action, req.token, req.version, req.sql, &params};
    return localdb::startup_migration_run(window, step);
  });
}

void pos_db_blank_template_entry(CommandCall call) {
  AppHandle& app = call.app();
  std::move(call).run_database([&app] { return localdb::pos_db_blank_template(template_sources(app)); });
}

void pos_db_set_product_image_storage_entry(CommandCall call) {
  auto enabled = call.required("enabled", bool_arg);
  if (!enabled) return call.reject(enabled.error().message);
  std::move(call).run_blocking(
      [enabled = *enabled]() -> Result<Json> {
        auto moved = localdb::pos_db_set_product_image_storage(enabled);
        if (!moved) return std::unexpected(std::move(moved.error()));
        return *moved ? Json(**moved) : Json(nullptr);
      },
      "Product image migration task failed: {}");
}

}  // namespace vontrel::commands
