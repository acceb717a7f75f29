#include "accounting/document_posting/generator_names.hpp"

#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::document_posting {

Result<std::vector<std::string>> user_generator_names(Connection& connection) {
  constexpr std::string_view sql =
      "SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0 ORDER BY 1";
  auto rows = connection.query(sql);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> names;
  for (const Row& row : *rows) {
    if (row.empty()) continue;
    if (const std::string* name = row.front().value.text()) names.push_back(shared::ascii_upper(shared::trim(*name)));
  }
  return names;
}

}  // namespace vontrel::accounting::document_posting
