/*
 * Connects three commands to the template and report design code: each entry takes its arguments
 * and shared state from the call, then hands the work to run_database and shapes the result as a
 * JSON reply. Bad arguments are rejected before any database work starts.
 */
#include "localdb/template_commands.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "commands/arg_types.hpp"
#include "localdb/entry_replies.hpp"
#include "localdb/local_db.hpp"
#include "localdb/original_receipt_formats.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/report_designs.hpp"
#include "localdb/template_staging.hpp"
#include "records/replies.hpp"

namespace vontrel::localdb {

namespace {

// "tables" is taken as it came: the replacement judges it.
Result<Json> any_json_arg(const Json& value) { return value; }

}  // namespace

void pos_db_save_templates_entry(CommandCall call) {
  LocalDb& local_db = call.state<LocalDb>();
  TemplateStaging& staging = call.state<TemplateStaging>();
  // The lambda keeps references, not copies, so both state objects must outlive the work. They are
  // fetched first because the call is moved from here.
  std::move(call).run_database([&local_db, &staging] {
    return shaped(sqlite_templates_stage(local_db, staging), [](StagedTemplates staged) {
      return records::to_json(records::TemplatesReply{true, path_text(staged.demo_path), path_text(staged.blank_path)});
    });
  });
}

void pos_db_original_receipt_formats_entry(CommandCall call) {
  auto report_type = call.optional("reportType", commands::text_arg);
  if (!report_type) return call.reject(report_type.error().message);
  // Worked out before the call is moved away, since it needs both the state and the app. The
  // lambda then owns its sources.
  TemplateSources sources = template_sources(pos_db_folder(call.state<LocalDb>()), call.app().resource_dir());
  std::move(call).run_database([sources = std::move(sources), report_type = std::move(*report_type)] {
    return shaped(original_receipt_formats_read(sources, report_type), [](QueryRows rows) {
      return records::to_json(records::QueryRowsReply{std::move(rows.columns), std::move(rows.rows)});
    });
  });
}

void pos_db_replace_report_designs_entry(CommandCall call) {
  auto report_type = call.required("reportType", commands::text_arg);
  if (!report_type) return call.reject(report_type.error().message);
  auto tables = call.required("tables", any_json_arg);
  if (!tables) return call.reject(tables.error().message);
  LocalDb& local_db = call.state<LocalDb>();
  // The return type is spelled out because the body returns both an unexpected error and a plain
  // Json, which cannot be deduced as one type.
  std::move(call).run_database(
      [&local_db, report_type = std::move(*report_type), tables = std::move(*tables)]() -> Result<Json> {
        auto count = report_designs_replace_run(local_db, report_type, tables);
        if (!count) return std::unexpected(std::move(count.error()));
        Json reply = Json::object();
        reply["ok"] = true;
        reply["count"] = *count;
        return reply;
      });
}

}  // namespace vontrel::localdb
