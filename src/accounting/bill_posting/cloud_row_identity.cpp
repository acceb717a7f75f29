#include "accounting/bill_posting/cloud_row_identity.hpp"

#include <nlohmann/json.hpp>

#include "shared/json_readers.hpp"
#include "shared/json_writer.hpp"
#include "shared/utf8.hpp"

namespace vontrel::accounting::bill_posting {

std::string cloud_row_identity(const Json& row) {
  std::string identity = shared::json_text_any(
      row, {"dockey", "code", "docno", "itemcode", "customer", "customercode", "companyname"});
  if (!identity.empty()) return identity;
  const std::string text = shared::to_compact_json(row);
  return std::string(shared::utf8_prefix(text, 120));
}

}  // namespace vontrel::accounting::bill_posting
