/*
 * Saves a stock group in a fixed order: read the record, put it back with the changes, look for a
 * refusal in the answer, then read it again and compare. Each step returns its own failure, so
 * nothing is written unless the record was found.
 */
#include "accounting/cloud_api/stock_group_cloud.hpp"

#include <fmt/format.h>

#include <array>

#include <nlohmann/json.hpp>

#include "accounting/access/request_helpers.hpp"
#include "accounting/cloud_api/cloud_record_write.hpp"
#include "accounting/cloud_api/row_shapers.hpp"
#include "shared/json_readers.hpp"
#include "shared/percent_encoding.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

// Fields of the record read that may go back in the PUT; others, such as a remark, are left out.
constexpr std::array<std::string_view, 12> stock_group_carried = {
    "code",     "description",  "costingmethod",    "sales",        "salesreturned", "cashsales",
    "purchase", "cashpurchase", "purchasereturned", "balancestock", "isactive",      "attachments"};

}  // namespace

Result<Json> stock_group_cloud_get(const ArdenoApi& api, std::string_view path, std::string_view code,
                                   const ArdenoApiCredentials& credentials) {
  auto answer = api.get(path, credentials);
  if (!answer) return fail(answer.error().message);
  auto record = answer_row_by_code(answer->root(), code);
  if (!record) return fail("Stock group could not be found through Ardeno API");
  return std::move(*record);
}

Result<void> stock_group_cloud_save(const ArdenoApi& api, const std::string& code, const Json& changes,
                                    const ArdenoApiCredentials& credentials) {
  // Encoding the code whole keeps a "/" in it from splitting the path; both reads and the write
  // use this path.
  const std::string path = "/stockgroup/" + shared::percent_encode(code, shared::PercentKept::unreserved);
  auto record = stock_group_cloud_get(api, path, code, credentials);
  if (!record) return fail(record.error().message);
  auto written = api.put(path, cloud_put_body(*record, stock_group_carried, changes), credentials);
  if (!written) return fail(written.error().message);
  // A PUT that went through can still carry a refusal in its answer.
  if (auto refused = cloud_write_refusal(written->root().to_json(), "Ardeno API rejected the stock group save")) {
    return fail(*refused);
  }
  auto stored = stock_group_cloud_get(api, path, code, credentials);
  if (!stored) return fail(stored.error().message);
  for (const auto& [field, value] : changes.items()) {
    // Both sides are compared as text, so a costing method sent as 2 matches a stored "2". The
    // first field that differs, in the order of the changes, ends the check.
    const std::string expected = shared::json_value_text_opt(value).value_or("");
    if (shared::json_text_any(*stored, {std::string_view(field)}) != expected) {
      return fail(fmt::format("Could not verify the saved {} through Ardeno API", field));
    }
  }
  return {};
}

}  // namespace vontrel::accounting::cloud_api
