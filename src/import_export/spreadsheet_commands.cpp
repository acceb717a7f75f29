/*
 * Binds four spreadsheet commands to their entries. An entry that takes arguments checks them
 * first and rejects the call with the first error; the dialog or file work then goes through the
 * call's blocking runners, which take over the call. Jobs keep a reference to the application
 * handle but own their argument values, since the entry's locals are gone once it returns. A
 * dialog closed without a choice is answered with null, not with a failure.
 */
#include <nlohmann/json.hpp>

#include "commands/arg_types.hpp"
#include "import_export/command_bindings.hpp"
#include "import_export/excel_reader.hpp"
#include "import_export/excel_templates.hpp"
#include "import_export/excel_workbook_save.hpp"
#include "records/record_core.hpp"
#include "shared/utf8.hpp"

namespace vontrel::import_export {

namespace {

using commands::CommandCall;

// The run time's failure text alone, with no prefix of the entry's own.
Result<Json> job_failure_text(std::string failure) { return fail(std::move(failure)); }

// Native path bytes need not be valid UTF-8, and the JSON library's dump throws on invalid UTF-8
// by default, so the text is converted first.
Json path_reply(const std::filesystem::path& path) { return Json(shared::utf8_lossy(path.native())); }

// Reading into a list of lists checks the shape before any work starts: [["A",1]] is accepted,
// while ["A"] is refused as an argument error. The rows are then rebuilt as one JSON array,
// keeping their order.
Result<Json> rows_arg(const Json& value) {
  auto rows = records::read_plain_value<std::vector<std::vector<Json>>>(value);
  if (!rows) return std::unexpected(std::move(rows.error()));
  Json out = Json::array();
  for (auto& row : *rows) {
    Json values = Json::array();
    // The cells are moved straight into the array's storage. get_ref throws unless the value
    // already is an array, hence Json::array() above.
    values.get_ref<Json::array_t&>().assign(std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
    out.push_back(std::move(values));
  }
  return out;
}

// The order of the checks decides the message: an unknown mode is refused before the resource
// folder is looked for.
void open_import_template_entry(CommandCall call) {
  auto mode = call.required("mode", commands::text_arg);
  if (!mode) return call.reject(mode.error().message);
  auto file_name = excel_template_name(*mode);
  if (!file_name) return call.reject(file_name.error().message);
  commands::AppHandle& app = call.app();
  auto resources = app.resource_dir();
  if (!resources) return call.reject("The program's resource folder could not be found");
  const std::filesystem::path template_path = *resources / excel_templates_folder / *file_name;
  std::move(call).run_blocking(
      [&app, template_path]() -> Result<Json> {
        // Both callbacks hold the handle by reference, so it must outlive the job.
        ExcelTemplateServices services{
            [&app](const std::filesystem::path& file) { return app.open_with_associated_program(file); },
            [&app] { return app.download_dir(); }};
        auto copied = excel_template_copy(template_path, services);
        if (!copied) return std::unexpected(std::move(copied.error()));
        return excel_template_result_json(*copied);
      },
      job_failure_text);
}

void select_import_xlsx_entry(CommandCall call) {
  // The handle is fetched before std::move(call), because the call must not be used after it is
  // handed over.
  commands::AppHandle& app = call.app();
  std::move(call).run_blocking(
      [&app]() -> Result<Json> {
        auto chosen = app.database_file_dialog().choose_file("", {{"Excel workbook", {"xlsx"}}});
        if (!chosen) return Json(nullptr);
        return path_reply(*chosen);
      },
      job_failure_text);
}

void read_import_xlsx_entry(CommandCall call) {
  auto path = call.required("path", commands::text_arg);
  if (!path) return call.reject(path.error().message);
  // This job yields finished JSON text rather than a Json value, so a large workbook needs no
  // value tree here for its answer.
  std::move(call).run_blocking_json_text([path = std::move(*path)] { return excel_workbook_answer(path); },
                                         job_failure_text);
}

void export_stock_items_xlsx_entry(CommandCall call) {
  auto filename = call.required("filename", commands::text_arg);
  if (!filename) return call.reject(filename.error().message);
  auto headers = call.required("headers", commands::text_list_arg);
  if (!headers) return call.reject(headers.error().message);
  auto rows = call.required("rows", rows_arg);
  if (!rows) return call.reject(rows.error().message);
  commands::AppHandle& app = call.app();
  // The arguments are moved into the job, which avoids copying a long export.
  std::move(call).run_blocking(
      [&app, filename = std::move(*filename), headers = std::move(*headers),
       rows = std::move(*rows)]() -> Result<Json> {
        auto saved = excel_workbook_save(filename, headers, rows, app);
        if (!saved) return std::unexpected(std::move(saved.error()));
        // Two layers are unwrapped: the outer result holds a failure, the inner optional is empty
        // when no file was chosen.
        if (!*saved) return Json(nullptr);
        return path_reply(**saved);
      },
      job_failure_text);
}

constexpr auto async = commands::EntryKind::async;

const commands::CommandBinding bindings[] = {
    {"export_stock_items_xlsx", async, export_stock_items_xlsx_entry},
    {"open_import_template", async, open_import_template_entry},
    {"read_import_xlsx", async, read_import_xlsx_entry},
    {"select_import_xlsx", async, select_import_xlsx_entry},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const commands::CommandBinding> command_bindings() { return bindings; }

}  // namespace vontrel::import_export

namespace vontrel::records {
VONTREL_PLAIN_VALUE(std::vector<std::vector<Json>>)
}  // namespace vontrel::records
