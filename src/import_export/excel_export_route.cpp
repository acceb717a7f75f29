/*
 * Serves the workbook export endpoint: one handler reads the JSON body and either answers about a
 * running balance job or runs an export. The export takes its database settings from the request
 * headers, then tries them and their alternate connection strings in turn and returns the first
 * answer. A balance export with a job id enters the shared job table first, which is how a second
 * request with the same id can report on it or cancel it while it runs.
 */
#include "import_export/excel_export_route.hpp"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/fallback.hpp"
#include "http_api/extract.hpp"
#include "shared/connection_text.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::import_export {
namespace {

Json export_error_body(std::string_view text) { return Json{{"error", shared::semicolon_list_join(text)}}; }

}  // namespace

Result<Json> excel_export_attempts(const accounting::AccountingDbSettings& settings, const Json& body, QohJob* job,
                                   const ExportConnect& connect) {
  std::vector<accounting::AccountingDbSettings> attempts = {settings};
  for (const std::string& alternate : settings.alternates)
    attempts.push_back(accounting::ardenoacc_settings_for_connection_string(settings, alternate));
  std::vector<std::string> failures;
  for (const accounting::AccountingDbSettings& attempt : attempts) {
    // Checked before each attempt, so a cancel that ends one attempt does not start the next. With
    // two alternates and a first attempt that fails on a cancel, the joined text has three
    // entries: that failure and two stop messages.
    if (auto stopped = qoh_job_check_stopped(job); !stopped) {
      failures.push_back(stopped.error().message);
      continue;
    }
    auto answer = excel_export_query(attempt, body, job, connect);
    if (answer) return answer;
    failures.push_back(shared::semicolon_list_join(answer.error().message));
  }
  return fail(accounting::join_fallback_errors(failures));
}

std::pair<std::uint16_t, Json> excel_export_route(const http_api::HeaderList& headers, const Json& body,
                                                  QohJobTable& jobs, const accounting::AccountingLoginDefaults& login,
                                                  const ExportConnect& connect) {
  // Settled before the headers are read, so polling or cancelling needs no database settings.
  const std::string operation = shared::json_field_text(body, "operation");
  if (operation == "progress" || operation == "cancel") {
    auto status = jobs.status(shared::json_field_text(body, "jobId"), operation == "cancel");
    if (!status) return {400, Json{{"error", status.error().message}}};
    return {200, std::move(*status)};
  }
  auto settings = accounting::ardenoacc_settings_from_headers(headers, login);
  if (!settings) return {settings.error().status, Json{{"error", settings.error().message}}};

  const std::string job_id = shared::json_field_text(body, "jobId");
  QohJobPtr job;
  // Filled only after start succeeds: a refused start returns first and so removes no entry it did
  // not add. Declared after job, it is destroyed while job still holds its pointer.
  std::optional<QohJobRemoval> removal;
  if (shared::json_field_text(body, "mode") == "balance" && !job_id.empty()) {
    auto started = jobs.start(job_id);
    if (!started) return {400, Json{{"error", started.error().message}}};
    job = std::move(*started);
    // The job leaves the table when this handling ends, also when the
    // export throws or its client has gone away meanwhile.
    removal.emplace(jobs, job_id);
  }
  try {
    auto answer = excel_export_attempts(*settings, body, job.get(), connect);
    if (!answer) return {400, export_error_body(answer.error().message)};
    return {200, std::move(*answer)};
  } catch (const std::exception& e) {
    // The catch is outside the attempt loop, so a throw skips the remaining alternates.
    return {400, export_error_body(std::string("Excel export task failed: ") + e.what())};
  }
}

Result<void> add_export_routes(http_api::Router& router, QohJobTable& jobs,
                               const accounting::AccountingLoginDefaults& login, ExportConnect connect) {
  return router.add("POST", "/export_excel_data",
                    [&jobs, &login, connect = std::move(connect)](const http_api::Request& request) {
                      auto body = http_api::json_value_body(request);
                      if (!body) return std::move(body.error());
                      auto [status, answer] = excel_export_route(request.headers, *body, jobs, login, connect);
                      return http_api::json_response(status, answer);
                    });
}

}  // namespace vontrel::import_export
