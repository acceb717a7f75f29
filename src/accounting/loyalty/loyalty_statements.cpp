#include "accounting/loyalty/loyalty_statements.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vontrel::accounting::loyalty {

Result<std::uint64_t> execute_changing(Connection& connection, const std::string& sql) {
  auto changed = connection.execute(sql);
  if (!changed)
    return std::unexpected(Error(fmt::format("{} | SQL: {}", changed.error().message, sql), changed.error().kind));
  return changed;
}

Json deleted_reply(std::uint64_t deleted) {
  Json reply = Json::object();
  reply["status"] = 0;
  reply["deleted"] = deleted;
  return reply;
}

}  // namespace vontrel::accounting::loyalty
