#pragma once
// Runs an operation with the request's settings and, when it could not
// connect, once more with each alternate connection string. An attempt that
// connected is never repeated elsewhere: after a statement may have run, a
// second run could write twice. An operation that only reads may instead
// move on after any failure (`ardenoacc_read_with_fallback`). Every failure
// text is masked and the texts are joined with " | ".
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "shared/connection_text.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting {

// The failures of every candidate, in the order tried, joined by " | ".
std::string join_fallback_errors(const std::vector<std::string>& errors);

// `op` takes AccountingDbSettings and gives a Result<T>; it opens its own
// connections with ardenoacc_connect on the calling thread, which is how the
// wrapper tells a failed connect from a failure after connecting.
template <class Op>
auto ardenoacc_with_fallback(const AccountingDbSettings& settings, Op&& op)
    -> std::invoke_result_t<Op&, const AccountingDbSettings&> {
  std::vector<std::string> errors;
  auto attempt = [&](const AccountingDbSettings& attempt_settings, bool& connected) {
    const auto attaches_before = ardenoacc_thread_attach_count();
    auto result = op(attempt_settings);
    connected = ardenoacc_thread_attach_count() != attaches_before;
    return result;
  };
  bool connected = false;
  auto result = attempt(settings, connected);
  if (result) return result;
  errors.push_back(shared::semicolon_list_join(result.error().message));
  if (!connected) {
    for (const std::string& alternate : settings.alternates) {
      result = attempt(ardenoacc_settings_for_connection_string(settings, alternate), connected);
      if (result) return result;
      errors.push_back(shared::semicolon_list_join(result.error().message));
      if (connected) break;
    }
  }
  return fail(join_fallback_errors(errors));
}

// The connection fallback of operations that only read: the request's
// settings first, then each alternate connection string, and any failure,
// of connecting or of a statement or check inside the attempt, moves on to
// the next one. A read has nothing to write twice, so unlike
// ardenoacc_with_fallback a statement that failed on one database is tried
// on the next. `op` takes AccountingDbSettings and gives a Result; the first
// success is the result. When every attempt failed, the failure texts, each
// with its password items masked, joined with " | " in attempt order (with
// alternates that reach one database, a text once per attempt).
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

// ardenoacc_select_json under the fallback; failure "{label}: {errors}".
Result<Json> ardenoacc_select_with_fallback(const AccountingDbSettings& settings, std::string_view label,
                                            std::string_view sql);

}  // namespace vontrel::accounting
