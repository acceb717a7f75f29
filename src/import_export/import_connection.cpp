#include "import_export/import_connection.hpp"

#include <utility>

namespace vontrel::import_export {

Result<accounting::Connection> ardenoacc_connect_with_alternates(Result<accounting::Connection> first,
                                                                 const accounting::AccountingDbSettings& settings) {
  if (first) return first;
  for (const std::string& alternate : settings.alternates) {
    auto connection =
        accounting::ardenoacc_connect(accounting::ardenoacc_settings_for_connection_string(settings, alternate));
    if (connection) return connection;
  }
  return first;
}

Result<accounting::Connection> import_connect(const accounting::AccountingDbSettings& settings) {
  return ardenoacc_connect_with_alternates(accounting::ardenoacc_connect(settings), settings);
}

std::optional<double> json_number_f64(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

Json json_object_member(const Json& body, const char* key) {
  if (!body.is_object()) return Json::object();
  auto member = body.find(key);
  if (member == body.end() || !member->is_object()) return Json::object();
  return *member;
}

}  // namespace vontrel::import_export
