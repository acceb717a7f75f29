/*
 * Runs one SELECT through the access layer's fallback, handing it a callable that sends the same
 * SQL with whichever settings an attempt receives, and puts the caller's label before the final
 * error text.
 */
#include "accounting/stock_documents/read_fallback.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounting/access/rows.hpp"

namespace vontrel::accounting::stock_documents {

Result<Json> select_with_read_fallback(const AccountingDbSettings& settings, std::string_view label,
                                       std::string_view sql) {
  auto rows = ardenoacc_read_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return ardenoacc_select_json(attempt, sql); });
  if (!rows) return fail(fmt::format("{}: {}", label, rows.error().message));
  return rows;
}

}  // namespace vontrel::accounting::stock_documents
