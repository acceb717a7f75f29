/*
 * Turns what is known of an item into an ordered list of GET requests, then sends them one by one
 * and returns the first record that passes both checks. The list is complete before the first
 * request, so nothing learned from a refused answer changes what is asked next.
 */
#include "accounting/stock_items/cloud_item_lookup.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/stock_items/record_matching.hpp"
#include "records/answer_envelope.hpp"
#include "shared/json_readers.hpp"
#include "shared/reply_envelope.hpp"

namespace vontrel::accounting::stock_items {

namespace {

struct DetailCandidate {
  std::string path;
  std::vector<cloud_api::QueryPair> query;  // the code travels as a whole value, never spliced into the path
};

// An item with dockey 15 and code A100 gives seven candidates, three by key and then four by code;
// with dockey 0 only the four by code remain. A dockey that is missing or below 1 counts as none.
std::vector<DetailCandidate> detail_candidates(const Json& item) {
  const std::int64_t dockey = shared::json_dockey(item).value_or(0);
  const std::string code = shared::json_text_any(item, item_code_aliases);
  std::vector<DetailCandidate> candidates;
  if (dockey >= 1) {
    const std::string key = std::to_string(dockey);
    candidates.push_back({fmt::format("/stockitem/{}", key), {}});
    candidates.push_back({fmt::format("/stockitems/{}", key), {}});
    candidates.push_back({"/stockitem/*", {{"dockey", key}}});
  }
  if (!code.empty()) {
    candidates.push_back({"/stockitem/*", {{"code", code}}});
    candidates.push_back({"/stockitem/*", {{"itemcode", code}}});
    candidates.push_back({"/stockitems/*", {{"code", code}}});
    candidates.push_back({"/stockitems/*", {{"itemcode", code}}});
  }
  return candidates;
}

}  // namespace

std::optional<Json> stock_item_detail_lookup(const cloud_api::ArdenoApi& api, const Json& item,
                                             const cloud_api::ArdenoApiCredentials& credentials) {
  for (const DetailCandidate& candidate : detail_candidates(item)) {
    auto answer = api.get(candidate.path, candidate.query, credentials);
    if (!answer) continue;
    std::optional<Json> record = records::answer_find_doc_ref(answer->root());
    if (!record) continue;
    // Both checks are needed: a path can answer with a different item, and the right item can come
    // without a unit.
    if (product_record_same(item, *record) && product_record_uom_check(*record)) return record;
  }
  return std::nullopt;
}

}  // namespace vontrel::accounting::stock_items
