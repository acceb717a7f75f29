#include "localdb/localdb_commands.hpp"

#include <nlohmann/json.hpp>

#include <type_traits>
#include <utility>
#include <variant>

#include "commands/arg_types.hpp"
#include "localdb/backup_restore.hpp"
#include "localdb/entry_replies.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_create.hpp"
#include "localdb/pos_db_export.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/product_images.hpp"
#include "localdb/shop_database_open.hpp"
#include "localdb/startup_migrations.hpp"
#include "localdb/templates.hpp"
#include "records/localdb_requests.hpp"
#include "records/replies.hpp"

namespace vontrel::localdb {

namespace {

using commands::AppHandle;

std::vector<ParamValue> param_values(const std::optional<std::vector<Json>>& params) {
  std::vector<ParamValue> values;
  if (!params) return values;
  values.reserve(params->size());
  for (const auto& value : *params) values.push_back(json_to_param_value(value));
  return values;
}

// Where the templates are looked for: the database folder's "templates",
// then the program's resource folder, then the working folder.
TemplateSources template_sources_of(const LocalDb& local_db, const AppHandle& app) {
  return template_sources(pos_db_folder(local_db), app.resource_dir());
}

Json rows_reply(QueryRows rows) {
  return records::to_json(records::QueryRowsReply{std::move(rows.columns), std::move(rows.rows)});
}

Json execute_reply(const ExecuteResult& result) {
  return records::to_json(records::ExecuteReply{true, result.changes, result.last_insert_rowid});
}

// The reply of one migration step, by what the step did.
Json migration_reply(MigrationStepOutcome outcome) {
  return std::visit(
      [](auto&& done) -> Json {
        using Done = std::decay_t<decltype(done)>;
        if constexpr (std::is_same_v<Done, MigrationBegun>) {
          return records::to_json(records::MigrationTokenReply{std::move(done.token)});
        } else if constexpr (std::is_same_v<Done, MigrationEnded>) {
          return records::to_json(records::OkReply{true});
        } else if constexpr (std::is_same_v<Done, ExecuteResult>) {
          return execute_reply(done);
        } else {
          return rows_reply(std::move(done));
        }
      },
      std::move(outcome));
}

}  // namespace

void pos_db_query_entry(CommandCall call) {
  auto req = call.required("req", records::read_from_value<records::PosDbSqlRequest>);
  if (!req) return call.reject(req.error().message);
  LocalDb& local_db = call.state<LocalDb>();
  std::move(call).run_database([&local_db, req = std::move(*req)] {
    return shaped(pos_db_query(local_db, req.sql, param_values(req.params)), rows_reply);
  });
}

void pos_db_execute_entry(CommandCall call) {
  auto req = call.required("req", records::read_from_value<records::PosDbSqlRequest>);
  if (!req) return call.reject(req.error().message);
  LocalDb& local_db = call.state<LocalDb>();
  std::move(call).run_database([&local_db, req = std::move(*req)] {
    return shaped(pos_db_execute(local_db, req.sql, param_values(req.params)), execute_reply);
  });
}

void pos_db_init_entry(CommandCall call) {
  AppHandle& app = call.app();
  LocalDb& local_db = call.state<LocalDb>();
  auto window = call.window_label();
  if (!window) return call.reject(window.error().message);
  auto req = call.required("req", records::read_from_argument<records::PosDbInitRequest>);
  if (!req) return call.reject(req.error().message);
  std::move(call).run_database([&app, &local_db, window = std::move(*window), req = std::move(*req)] {
    auto created = pos_db_init(local_db, window, req.initialData, [&app, &local_db] {
      return sqlite_template_read(template_sources_of(local_db, app), blank_template_name);
    });
    return shaped(std::move(created), [](DatabaseFile file) {
      return database_file_reply(std::move(file.path), file.existed, file.companions, std::move(file.record_trouble));
    });
  });
}

void pos_db_exists_entry(CommandCall call) {
  LocalDb& local_db = call.state<LocalDb>();
  std::move(call).run_database([&local_db]() -> Result<Json> {
    DatabaseFileInfo info = pos_db_exists(local_db);
    return records::to_json(records::FileExistsReply{info.exists, std::move(info.path), info.size_bytes});
  });
}

void pos_db_check_entry(CommandCall call) {
  LocalDb& local_db = call.state<LocalDb>();
  std::move(call).run_database([&local_db]() -> Result<Json> {
    DatabaseCheckOutcome outcome = pos_db_check(local_db);
    return records::to_json(
        records::DatabaseCheckReply{outcome.ok, std::move(outcome.path), std::move(outcome.messages)});
  });
}

void pos_db_export_entry(CommandCall call) {
  LocalDb& local_db = call.state<LocalDb>();
  std::move(call).run_database([&local_db] {
    return shaped(pos_db_export_run(local_db), [](std::vector<std::uint8_t> bytes) {
      // The file's bytes move into the answer, which writes their numbers
      // as the page reads them; the record would hold a copy.
      Json reply = records::to_json(records::ExportDataReply{true, {}});
      reply["data"] = Json::binary(std::move(bytes));
      return reply;
    });
  });
}

void pos_db_delete_entry(CommandCall call) {
  LocalDb& local_db = call.state<LocalDb>();
  std::move(call).run_database([&local_db] {
    return shaped(pos_db_delete_files(local_db), [](std::string path) {
      return records::to_json(records::PathReply{true, std::move(path)});
    });
  });
}

void open_pos_db_once_entry(CommandCall call) {
  AppHandle& app = call.app();
  LocalDb& local_db = call.state<LocalDb>();
  auto req = call.required("req", records::read_from_value<records::OpenPosDbRequest>);
  if (!req) return call.reject(req.error().message);
  std::move(call).run_blocking(
      [&app, &local_db, path = std::move(req->path)] {
        // A closed dialog answers ok false with an empty path.
        return shaped(open_pos_db_once(local_db, path, app.database_file_dialog()),
                      [](std::optional<std::string> opened) {
                        return records::to_json(records::PathReply{opened.has_value(), opened.value_or("")});
                      });
      },
      "Open database task failed: {}");
}

void pos_db_migration_entry(CommandCall call) {
  auto window = call.window_label();
  if (!window) return call.reject(window.error().message);
  auto req = call.required("req", records::read_from_value<records::Request>);
  if (!req) return call.reject(req.error().message);
  LocalDb& local_db = call.state<LocalDb>();
  std::move(call).run_database([&local_db, window = std::move(*window), req = std::move(*req)] {
    const Json params(req.params);
    MigrationRequest step{req.action, req.token, req.version, req.sql, &params};
    return shaped(startup_migration_run(local_db, window, step), migration_reply);
  });
}

void pos_db_load_static_entry(CommandCall call) {
  AppHandle& app = call.app();
  LocalDb& local_db = call.state<LocalDb>();
  auto req = call.required("req", records::read_from_value<records::PosDbLoadStaticRequest>);
  if (!req) return call.reject(req.error().message);
  std::move(call).run_database([&app, &local_db, filename = std::move(req->filename)] {
    auto restore = [&local_db](std::vector<std::uint8_t> bytes, bool backup_before_replace) {
      return restore_backup_bytes(local_db, bytes, backup_before_replace);
    };
    auto image_storage_set = [&local_db] { product_image_storage_set(local_db); };
    // The restore put the template in place of a file: it existed.
    return shaped(pos_db_load_static(template_sources_of(local_db, app), filename, restore, image_storage_set),
                  [](std::string path) { return database_file_reply(std::move(path), true); });
  });
}

void pos_db_blank_template_entry(CommandCall call) {
  AppHandle& app = call.app();
  LocalDb& local_db = call.state<LocalDb>();
  std::move(call).run_database([&app, &local_db] {
    return shaped(pos_db_blank_template(template_sources_of(local_db, app)),
                  [](std::vector<std::uint8_t> bytes) { return Json(std::move(bytes)); });
  });
}

void pos_db_set_product_image_storage_entry(CommandCall call) {
  auto enabled = call.required("enabled", commands::bool_arg);
  if (!enabled) return call.reject(enabled.error().message);
  LocalDb& local_db = call.state<LocalDb>();
  std::move(call).run_blocking(
      [&local_db, enabled = *enabled]() -> Result<Json> {
        auto moved = pos_db_set_product_image_storage(local_db, enabled);
        if (!moved) return std::unexpected(std::move(moved.error()));
        return *moved ? Json(**moved) : Json(nullptr);
      },
      "Product image migration task failed: {}");
}

}  // namespace vontrel::localdb
