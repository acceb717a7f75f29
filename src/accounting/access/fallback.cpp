/*
 * Joins the texts of failed attempts and runs a JSON select under the connection fallback.
 */
#include "accounting/access/fallback.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "accounting/access/rows.hpp"

namespace vontrel::accounting {

std::string join_fallback_errors(const std::vector<std::string>& errors) {
  return fmt::format("{}", fmt::join(errors, " | "));
}

Result<Json> ardenoacc_select_with_fallback(const AccountingDbSettings& settings, std::string_view label,
                                            std::string_view sql) {
  auto result = ardenoacc_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return ardenoacc_select_json(attempt, sql); });
  // The label goes on once, after the join, so two failed attempts read "st_item: first | second".
  if (!result) return fail(fmt::format("{}: {}", label, result.error().message));
  return result;
}

}  // namespace vontrel::accounting
