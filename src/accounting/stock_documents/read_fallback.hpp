#pragma once
// The connection fallback of operations that only read: the request's
// settings first, then each alternate connection string, and any failure,
// of connecting or of a statement, moves on to the next one. A read has
// nothing to write twice, so unlike the write-safe wrapper of the access
// layer a statement that failed on one database is tried on the next.
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/fallback.hpp"
#include "shared/connection_text.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_documents {

// `op` takes AccountingDbSettings and gives a Result; the first success is
// the result. When every attempt failed, the failure texts, each with its
// password items masked, joined with " | " in attempt order.
template <class Op>
auto ardenoacc_read_with_fallback(const AccountingDbSettings& settings, Op&& op)
    -> std::invoke_result_t<Op&, const AccountingDbSettings&> {
  std::vector<std::string> errors;
  auto result = op(settings);
  if (result) return result;
  errors.push_back(shared::semicolon_list_join(result.error().message));
  for (const std::string& alternate : settings.alternates) {
    result = op(ardenoacc_settings_for_connection_string(settings, alternate));
    if (result) return result;
    errors.push_back(shared::semicolon_list_join(result.error().message));
  }
  return fail(join_fallback_errors(errors));
}

// One SELECT on a connection of its own under the read fallback: the row
// array, or "{label}: {attempts}".
Result<Json> select_with_read_fallback(const AccountingDbSettings& settings, std::string_view label,
                                       std::string_view sql);

}  // namespace vontrel::accounting::stock_documents
