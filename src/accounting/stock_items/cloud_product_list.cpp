/*
 * Builds the product list by network reads in a fixed order, each step working on what the one
 * before left. Items are fetched and narrowed first, then take units from the separate unit list,
 * and those still without one are read in detail, in parallel on a pool that lives for that step.
 * If asked, missing descriptions are read next, one item at a time. After that the whole list is
 * refused if an item that needs a unit still lacks one, or else turned into the batch. A failed
 * unit list is tolerated; a failed item list ends the call.
 */
#include "accounting/stock_items/cloud_product_list.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "accounting/cloud_api/master_data_fetch.hpp"
#include "accounting/stock_items/cloud_item_lookup.hpp"
#include "accounting/stock_items/cloud_product.hpp"
#include "accounting/stock_items/product_change_list.hpp"
#include "accounting/stock_items/record_matching.hpp"
#include "shared/ascii.hpp"
#include "shared/blocking_pool.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::stock_items {

namespace {

// Bounds both the pool and the size of a group, so no lookup of a group has to queue behind
// another.
constexpr std::size_t detail_reads_at_once = 8;
constexpr std::size_t refused_codes_shown = 8;
constexpr std::array<std::string_view, 6> cloud_list_modified_aliases = {
    "lastmodified", "last_modified", "lastmodifiedepoch", "last_modified_epoch", "updatedepoch", "updated_epoch"};
constexpr std::array<std::string_view, 2> more_description_keys = {"description3", "desc3"};

std::string cloud_item_code(const Json& item) { return shared::json_text_any(item, item_code_aliases); }

// Records without a code and those with the code -D give no product row, so their lack of a unit
// must neither cost a lookup nor refuse the list. unit_details_merge and guessed_unit_refusal both
// rely on this test.
bool needs_unit(const Json& item) {
  const std::string code = cloud_item_code(item);
  return !code.empty() && code != "-D" && !product_record_uom_check(item);
}

// Tests for presence alone: an empty description counts, and saves the lookup.
bool has_more_description(const Json& record) { return alias_member(record, more_description_keys) != nullptr; }

// Each group's lookups run at once; the next group starts when all of them
// have ended. A lookup that finds nothing, or whose task failed, leaves its
// item as it was.
void unit_details_merge(const cloud_api::ArdenoApi& api, const cloud_api::ArdenoApiCredentials& credentials,
                        std::vector<Json>& items) {
  std::vector<std::size_t> positions;
  for (std::size_t n = 0; n < items.size(); ++n) {
    if (needs_unit(items[n])) positions.push_back(n);
  }
  if (positions.empty()) return;
  // A pool of the request's own: lookups waited for from a pool thread must
  // never queue behind the route that waits for them.
  shared::BlockingPool pool(std::min(detail_reads_at_once, positions.size()));
  // With 10 positions the groups are 0 to 7 and 8 to 9; the cap on last keeps the second from
  // running past the end.
  for (std::size_t first = 0; first < positions.size(); first += detail_reads_at_once) {
    const std::size_t last = std::min(first + detail_reads_at_once, positions.size());
    std::vector<std::future<Result<ProductDetail>>> group;
    for (std::size_t n = first; n < last; ++n) {
      // The task gets its own copy of the item, because the loop below writes into items while
      // later tasks of the group may still be running. api is held by reference and must outlast
      // them.
      group.push_back(pool.run([&api, credentials, item = items[positions[n]], position = positions[n]]() {
        return product_detail_task(api, credentials, item, position);
      }));
    }
    for (auto& task : group) {
      Result<ProductDetail> answer = task.get();
      // A detail without a usable unit isn't merged either; its item stays as it was and
      // guessed_unit_refusal then counts it.
      if (!answer || !answer->detail || !product_record_uom_check(*answer->detail)) continue;
      items[answer->position] = json_object_merge(items[answer->position], *answer->detail);
    }
  }
}

Result<void> more_descriptions_merge(const cloud_api::ArdenoApi& api,
                                     const cloud_api::ArdenoApiCredentials& credentials, std::vector<Json>& items) {
  for (Json& item : items) {
    // An item that yields no product row is not worth failing the list for.
    if (has_more_description(item) || cloud_item_code(item) == "-D") continue;
    std::optional<Json> detail = stock_item_detail_lookup(api, item, credentials);
    if (!detail || !detail->is_object() || !has_more_description(*detail)) {
      return fail("Ardeno API did not return More Description for " + cloud_item_code(item));
    }
    item = json_object_merge(item, *detail);
  }
  return {};
}

// An empty text means no refusal. Every item that needs a unit is counted, but just the first
// eight are named, so ten of them read as 10 item(s) with eight codes.
std::string guessed_unit_refusal(const std::vector<Json>& items) {
  std::vector<std::string> codes;
  std::size_t count = 0;
  for (const Json& item : items) {
    if (!needs_unit(item)) continue;
    ++count;
    if (codes.size() < refused_codes_shown) codes.push_back(cloud_item_code(item));
  }
  if (count == 0) return {};
  return fmt::format(
      "Ardeno API stockitem returned {} item(s) without a usable UOM, for example: {}. Refusing to import guessed "
      "PCS. Tried UOM endpoints: {} and stockitem detail by dockey/code. Sample stockitem keys: {}. Sample UOM "
      "values: {}",
      count, fmt::join(codes, ", "), fmt::join(cloud_api::stock_item_uom_endpoints, ", "), json_object_keys_text(items),
      product_unit_sample_text(items));
}

}  // namespace

UomRowsByCode uom_rows_by_code(const std::vector<Json>& uom_rows) {
  UomRowsByCode map;
  for (const Json& row : uom_rows) {
    const std::string code = cloud_item_code(row);
    if (code.empty()) continue;
    // Folding the case joins rows of a-100 and A-100 under A-100; product_uoms_fill must fold its
    // codes the same way to find them.
    map[shared::ascii_upper(code)].push_back(row);
  }
  return map;
}

std::vector<Json> product_uoms_fill(std::vector<Json> products, const UomRowsByCode& uoms) {
  if (uoms.empty()) return products;
  for (Json& product : products) {
    const std::string code = cloud_item_code(product);
    if (code.empty() || !product_uom_rows(product).empty()) continue;
    const auto rows = uoms.find(shared::ascii_upper(code));
    if (rows == uoms.end() || rows->second.empty()) continue;
    Json overlay = Json::object();
    overlay["uoms"] = rows->second;
    product = json_object_merge(product, overlay);
  }
  return products;
}

std::vector<Json> product_rows_filter(std::vector<Json> products, std::int64_t kind, std::string_view filter,
                                      std::int64_t threshold) {
  std::vector<Json> kept;
  for (Json& product : products) {
    if (!item_group_filter_match(product, kind, filter)) continue;
    const std::int64_t modified = shared::json_int_any(product, cloud_list_modified_aliases).value_or(0);
    // With threshold 500, a time of 500 is dropped and 501 kept. 0 stands for an unknown time and
    // is kept, so such an item is sent again rather than missed.
    if (threshold > 0 && modified != 0 && modified <= threshold) continue;
    kept.push_back(std::move(product));
  }
  return kept;
}

ProductDetail product_detail_task(const cloud_api::ArdenoApi& api, cloud_api::ArdenoApiCredentials credentials,
                                  Json product, std::size_t position) {
  return {position, stock_item_detail_lookup(api, product, credentials)};
}

std::string json_object_keys_text(const std::vector<Json>& records) {
  constexpr std::size_t records_shown = 3;
  constexpr std::size_t keys_shown = 20;
  std::vector<std::string> parts;
  // n counts records, not parts, so an empty or non-object record among the first three uses up a
  // place and the fourth isn't shown in its stead.
  for (std::size_t n = 0; n < records.size() && n < records_shown; ++n) {
    if (!records[n].is_object() || records[n].empty()) continue;
    std::vector<std::string> keys;
    for (const auto& [key, value] : records[n].items()) {
      if (keys.size() == keys_shown) break;
      keys.push_back(key);
    }
    parts.push_back(fmt::format("{}", fmt::join(keys, ",")));
  }
  if (parts.empty()) return "(no object keys)";
  return fmt::format("{}", fmt::join(parts, " | "));
}

Result<Json> product_list_cloud_load(const cloud_api::ArdenoApi& api, const Json& body,
                                     const cloud_api::ArdenoApiCredentials& credentials) {
  const ProductListRequest request = product_list_request(body);
  const std::int64_t kind = shared::json_int_get(shared::find_member(body, "syncProductType")).value_or(1);
  const Json* code_member = shared::find_member(body, "syncProductTypeCode");
  // A code that is missing or not a text becomes an empty filter, which doesn't narrow the list.
  const std::string filter = code_member != nullptr && code_member->is_string()
                                 ? std::string(shared::trim(code_member->get_ref<const std::string&>()))
                                 : std::string();

  auto fetched = cloud_api::api_master_data_fetch(api, cloud_api::stock_item_endpoints, credentials);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  // Narrowing comes before the reads below, so no detail lookup is spent on an item that would be
  // dropped.
  std::vector<Json> items = product_rows_filter(std::move(*fetched), kind, filter, request.last_modified_after);

  // The unit list is optional: items may carry their units themselves or
  // get them from the detail reads below.
  auto uom_rows = cloud_api::api_master_data_fetch(api, cloud_api::stock_item_uom_endpoints, credentials);
  items = product_uoms_fill(std::move(items), uom_rows_by_code(uom_rows ? *uom_rows : std::vector<Json>{}));

  // Comes after the unit list, so that items it gave a unit cost no lookup, and before the
  // refusal, which would otherwise reject items that a detail read can complete.
  unit_details_merge(api, credentials, items);
  if (request.use_more_description) {
    if (auto merged = more_descriptions_merge(api, credentials, items); !merged) {
      return std::unexpected(std::move(merged.error()));
    }
  }
  if (std::string refusal = guessed_unit_refusal(items); !refusal.empty()) return fail(std::move(refusal));

  Json batch = product_from_cloud_build(items);
  const Json& rows = batch.at("rows");
  // No items left after narrowing is a success with an empty batch; items that were there but gave
  // no row at all are a failure.
  if ((rows.is_array() && !rows.empty()) || items.empty()) return batch;
  return fail(fmt::format("Ardeno API stockitem returned {} records, but none contained a recognized item code field "
                          "(code/itemcode/item_code/stockcode/product). Sample keys: {}",
                          items.size(), json_object_keys_text(items)));
}

}  // namespace vontrel::accounting::stock_items
