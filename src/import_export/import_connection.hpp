#pragma once
// What the workbook import routes share around one row: the connection
// tried over the alternate connection strings, and the reading of numbers
// from a row's JSON.
#include <functional>
#include <optional>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

// Keeps `first` when it opened; otherwise the first alternate connection
// string that opens. When none does, the first attempt's failure alone: the
// alternates' texts would only repeat it with other database strings.
Result<accounting::Connection> ardenoacc_connect_with_alternates(Result<accounting::Connection> first,
                                                                 const accounting::AccountingDbSettings& settings);
// ardenoacc_connect, then the alternates as above.
Result<accounting::Connection> import_connect(const accounting::AccountingDbSettings& settings);

// Begins a transaction, runs `apply` and commits; rolled back when `apply`
// fails, whose message is then the answer.
Result<void> import_in_transaction(accounting::Connection& connection, const std::function<Result<void>()>& apply);
// The same in a transaction the caller has begun. The transaction ends for
// good either way, not retained: a row's connection is closed after it.
Result<void> import_in_open_transaction(accounting::Transaction& transaction,
                                        const std::function<Result<void>()>& apply);

// A JSON number (of any kind) as a double; none for null, a missing value
// (nullptr) and every other kind, numeric texts included.
std::optional<double> json_number_f64(const Json* value);

// The member `key` when it is an object; an empty object for anything else
// (a missing key, another kind, a body that is not an object).
Json json_object_member(const Json& body, const char* key);

}  // namespace vontrel::import_export
