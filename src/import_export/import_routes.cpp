/*
 * Connects three POST paths to three row importers that share one signature, so a single function
 * handles the requests for all of them. A request goes through body parsing, connection settings
 * from the headers, a clock reading and then the importer, and the first step to fail decides the
 * answer. The importer therefore runs only when both the body and the settings could be read.
 */
#include "import_export/import_routes.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "http_api/extract.hpp"
#include "import_export/excel_items.hpp"
#include "import_export/excel_parties.hpp"
#include "import_export/excel_prices.hpp"
#include "shared/connection_text.hpp"

namespace vontrel::import_export {
namespace {

using RowImport = std::function<Result<Json>(const accounting::AccountingDbSettings&, const Json&, std::int64_t)>;

http_api::Response import_row_answer(const http_api::Request& request, const accounting::AccountingLoginDefaults& login,
                                     const platform::WallClock& clock, const RowImport& import) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  auto settings = accounting::ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return http_api::json_response(settings.error().status, Json{{"error", settings.error().message}});
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count();
  auto answer = import(*settings, *body, static_cast<std::int64_t>(now));
  if (!answer)
    return http_api::json_response(400, Json{{"error", shared::semicolon_list_join(answer.error().message)}});
  return http_api::json_response(200, *answer);
}

}  // namespace

Result<void> add_routes(http_api::Router& router, const accounting::AccountingLoginDefaults& login,
                        platform::WallClock clock) {
  const std::pair<const char*, RowImport> routes[] = {
      {"/import_excel_item", excel_item_import_run},
      {"/import_excel_price", excel_price_import},
      {"/import_excel_party", excel_parties_import},
  };
  for (const auto& [path, import] : routes) {
    // The handler keeps a reference to `login` but its own copies of the clock and the importer,
    // because `routes` and the `clock` parameter are gone once add_routes returns.
    auto handler = [&login, clock, import](const http_api::Request& request) {
      return import_row_answer(request, login, clock, import);
    };
    if (auto added = router.add("POST", path, handler); !added) return added;
  }
  return {};
}

}  // namespace vontrel::import_export
