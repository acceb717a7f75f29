#pragma once
// The product list read through the accounting cloud API: the stock items
// (narrowed to the group or category and the change bound asked for), the
// separate unit list attached by code, detail reads for items still without
// a unit (eight at a time), optionally the more description of each item,
// then the batch of product_from_cloud_build. A list that would need a
// guessed unit is refused. Reads only; nothing outlives the call.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/cloud_api/ardeno_api.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_items {

// Item code in ASCII upper case -> its unit rows, in the order received.
using UomRowsByCode = std::map<std::string, std::vector<Json>>;

UomRowsByCode uom_rows_by_code(const std::vector<Json>& uom_rows);

// Products with a code and no unit rows of their own take the map's rows
// of their code as "uoms"; every other product passes unchanged.
std::vector<Json> product_uoms_fill(std::vector<Json> products, const UomRowsByCode& uoms);

// The products of the group (kind 2) or category (kind 3) filter whose
// last-modified value is above `threshold`, or 0, or when the threshold is
// 0 or less; in order.
std::vector<Json> product_rows_filter(std::vector<Json> products, std::int64_t kind, std::string_view filter,
                                      std::int64_t threshold);

struct ProductDetail {
  std::size_t position;
  std::optional<Json> detail;
};

// One detail lookup for the product at `position`, on copies it owns.
ProductDetail product_detail_task(const cloud_api::ArdenoApi& api, cloud_api::ArdenoApiCredentials credentials,
                                  Json product, std::size_t position);

// The first 20 keys of each of the first three object records: "a,b | c";
// "(no object keys)".
std::string json_object_keys_text(const std::vector<Json>& records);

// The batch, or the failure text that follows "Fail to load Ardeno API
// product list. " in the answer. Reads "syncProductType",
// "syncProductTypeCode", "lastModifiedAfter" and "useMoreDescription".
Result<Json> product_list_cloud_load(const cloud_api::ArdenoApi& api, const Json& body,
                                     const cloud_api::ArdenoApiCredentials& credentials);

}  // namespace vontrel::accounting::stock_items
