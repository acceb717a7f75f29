#include "accounting/loyalty/loyalty_statements.hpp"

#include <fmt/format.h>

namespace vontrel::accounting::loyalty {

Result<std::uint64_t> execute_changing(Connection& connection, const std::string& sql) {
  auto changed = connection.execute(sql);
  if (!changed) return fail(fmt::format("{} | SQL: {}", changed.error().message, sql));
  return changed;
}

}  // namespace vontrel::accounting::loyalty
