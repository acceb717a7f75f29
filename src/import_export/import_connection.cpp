/*
 * Opens the accounting database for an import, falling back over the alternate connection strings,
 * and wraps a row's work in a transaction that ends in commit or rollback. The two JSON readers
 * answer with nothing or an empty object where the value is of another kind, so callers need no
 * kind checks of their own.
 */
#include "import_export/import_connection.hpp"

#include <nlohmann/json.hpp>
#include <utility>

namespace vontrel::import_export {

Result<accounting::Connection> ardenoacc_connect_with_alternates(Result<accounting::Connection> first,
                                                                 const accounting::AccountingDbSettings& settings) {
  if (first) return first;
  // Tried in list order up to the first that opens; the errors of the others are dropped.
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

Result<void> import_in_transaction(accounting::Connection& connection, const std::function<Result<void>()>& apply) {
  auto transaction = accounting::Transaction::begin(connection);
  // When the transaction cannot begin, `apply` is not run at all.
  if (!transaction) return std::unexpected(transaction.error());
  return import_in_open_transaction(*transaction, apply);
}

Result<void> import_in_open_transaction(accounting::Transaction& transaction,
                                        const std::function<Result<void>()>& apply) {
  if (auto applied = apply(); !applied) {
    // A failed rollback discards the transaction all the same.
    (void)transaction.rollback(false);
    return applied;
  }
  // A failed commit is the answer even though `apply` succeeded.
  return transaction.commit(false);
}

std::optional<double> json_number_f64(const Json* value) {
  // The kind is checked first because get<double> throws on a text or an object.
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
