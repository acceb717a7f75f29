#include "pos_data_import/pos_data_import.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "http_api/extract.hpp"
#include "import_export/v5_promotions_import.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::pos_data_import {
namespace {

using DataSetReader = Result<Json> (*)(Connection&);

struct DataSet {
  std::string_view type;
  DataSetReader read;
};

constexpr DataSet data_sets[] = {
    {"touch_panel", import_export::v5_touch_panel_read},
    {"stock_group_disc", import_export::v5_groupdisc_read},
    {"mixnmatch", import_export::v5_mixnmatch_read},
    {"buy1free1", import_export::v5_buy1free1_read},
};

constexpr std::string_view route_name = "import_ardenoacc_pos_data";

http_api::Response pos_data_error(std::uint16_t status, std::string_view message) {
  Json body = Json::object();
  body["status"] = "error";
  body["error_message"] = std::string(message);
  return http_api::json_response(status, body);
}

}  // namespace

Result<Json> ardenoacc_pos_data_import(const AccountingDbSettings& settings, std::string_view type) {
  const DataSet* chosen = nullptr;
  for (const DataSet& data_set : data_sets) {
    if (data_set.type == type) chosen = &data_set;
  }
  if (chosen == nullptr) return fail("Unsupported import dataset");
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return chosen->read(*connection);
}

Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login) {
  return router.add("POST", fmt::format("/{}", route_name), [&login](const http_api::Request& request) {
    auto body = http_api::json_value_body(request);
    if (!body) return std::move(body.error());
    auto settings = ardenoacc_settings_from_headers(request.headers, login);
    if (!settings) return pos_data_error(settings.error().status, settings.error().message);
    auto imported = ardenoacc_pos_data_import(*settings, shared::json_field_text(*body, "type"));
    if (!imported)
      return pos_data_error(500, fmt::format("/{} direct handler failed: {}", route_name, imported.error().message));
    return http_api::json_response(200, *imported);
  });
}

}  // namespace vontrel::accounting::pos_data_import
