#pragma once
// Price rules of an item (ST_ITEM_PRICE rows): a new rule
// (/new_st_item_price, mode "new"), a change of the rule named by dtlKey
// (/save_st_item_price, mode "save") and a removal (/delete_st_item_price).
// Answers: {"status": "ok"|"error", "error_message"[, "dtlKey"]} for the
// first two, {"status": 0, "error_message": ""} for the removal, which
// also answers so when no rule had the key.
//
// A new rule keeps the stored numbering (table-wide DTLKEY = highest plus
// one, SEQ = the item's highest plus 1000); the highest row is locked while
// the key is taken, so two counters adding rules at once get two keys. A
// rule without an item code is refused: it could never be found again.
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_items {

Result<Json> item_price_save(const AccountingDbSettings& settings, const Json& request, std::string_view mode);
Result<Json> item_price_delete(const AccountingDbSettings& settings, const Json& request);

}  // namespace vontrel::accounting::stock_items
