/*
 * Turns rows whose member names vary into small JSON objects with fixed names. Each shaper walks
 * its rows in order, drops those it cannot use, among them rows without a code, and reads the rest
 * into a new list; duplicates are kept. The lookup by code works on an answer instead and returns
 * a row unshaped. The alias tables are constants, so the calls are independent of each other.
 */
#include "accounting/cloud_api/row_shapers.hpp"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "records/answer_envelope.hpp"
#include "shared/json_flags.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

using Aliases = std::initializer_list<std::string_view>;

// An initializer_list does not own its elements. Here they last as long as this constant does; a
// list built inside a function and returned would point at elements already gone.
const Aliases shaped_description = {"description", "desc", "name"};

// One alias list per member of a stock group, in the member order.
struct GroupMember {
  const char* name;
  Aliases aliases;
};
// The first text of an entry is the name written to the result, the list holds the names looked
// for in the row: "sales_account" comes out as "sales". The entries "code" and "costingmethod"
// must stay, because stock_group_rows reads both back as texts and get_ref throws on anything
// else.
const GroupMember stock_group_members[] = {
    {"code", {"code", "groupcode", "stockgroup"}},
    {"description", {"description", "desc", "name"}},
    {"sales", {"sales", "salesaccount", "sales_account"}},
    {"salesreturned", {"salesreturned", "salesreturnedaccount", "sales_returned", "sales_returned_account"}},
    {"cashsales", {"cashsales", "cashsalesaccount", "cash_sales", "cash_sales_account"}},
    {"purchase", {"purchase", "purchaseaccount", "purchase_account"}},
    {"cashpurchase", {"cashpurchase", "cashpurchaseaccount", "cash_purchase", "cash_purchase_account"}},
    {"purchasereturned",
     {"purchasereturned", "purchasereturnedaccount", "purchase_returned", "purchase_returned_account"}},
    {"balancestock", {"balancestock", "balancestockaccount", "balance_stock", "balance_stock_account"}},
    {"costingmethod", {"costingmethod", "costing_method"}},
    {"usc_nextAutoNo", {"usc_nextAutoNo", "usc_nextautono"}},
};

Json text_pair(const char* first_key, std::string first, const char* second_key, std::string second) {
  Json pair = Json::object();
  pair[first_key] = std::move(first);
  pair[second_key] = std::move(second);
  return pair;
}

// The value of the first alias present, as it is; null when none is.
Json shaper_value_any(const Json& row, Aliases aliases) {
  // The order of the aliases decides: a row with both "tax_rate" and "rate" gives the value of
  // "tax_rate".
  for (std::string_view alias : aliases) {
    if (const Json* member = shared::find_member_exact_then_ignore_case(row, alias)) return *member;
  }
  return nullptr;
}

}  // namespace

std::vector<Json> stock_category_rows(const std::vector<Json>& rows) {
  std::vector<Json> shaped;
  for (const Json& row : rows) {
    std::string code = shared::json_text_any(row, {"code", "categorycode", "stockcategory"});
    // Only the code is required; a category without a description is kept with an empty one.
    if (code.empty()) continue;
    shaped.push_back(text_pair("code", std::move(code), "description", shared::json_text_any(row, shaped_description)));
  }
  return shaped;
}

std::vector<Json> item_category_rows(const std::vector<Json>& rows) {
  std::vector<Json> shaped;
  for (const Json& row : rows) {
    std::string code = shared::json_text_any(row, {"code", "itemcode", "stockitemcode", "product"});
    std::string category = shared::json_text_any(row, {"category", "categorycode", "stockcategory"});
    // The row is a link between an item and its category, so it is dropped if either side is
    // empty.
    if (code.empty() || category.empty()) continue;
    shaped.push_back(text_pair("code", std::move(code), "category", std::move(category)));
  }
  return shaped;
}

std::vector<Json> stock_group_rows(const std::vector<Json>& rows) {
  std::vector<Json> shaped;
  for (const Json& row : rows) {
    // The flag is optional, and an absent one does not equal false: only groups marked inactive
    // are dropped, not those that say nothing.
    if (shared::json_flag_any_opt(row, {"isactive", "active"}) == false) continue;
    Json group = Json::object();
    for (const GroupMember& member : stock_group_members)
      group[member.name] = shared::json_text_any(row, member.aliases);
    // An empty costing method is replaced by the text "1", so the member is never empty in the
    // result.
    if (group["costingmethod"].get_ref<const std::string&>().empty()) group["costingmethod"] = "1";
    // This reference points into the group, so both tests on it have to come before the group is
    // moved away.
    const std::string& code = group["code"].get_ref<const std::string&>();
    if (code.empty() || code == "----") continue;
    shaped.push_back(std::move(group));
  }
  return shaped;
}

std::vector<Json> tax_code_rows(const std::vector<Json>& rows, std::span<const std::int64_t> allowed_types) {
  std::vector<Json> shaped;
  for (const Json& row : rows) {
    const auto tax_type = shared::json_int_any(row, {"taxtype", "tax_type"});
    // Only a known type can rule a row out. With allowed types 1 and 2, a row of type 3 is
    // dropped, while one without a readable type is kept.
    if (tax_type && std::find(allowed_types.begin(), allowed_types.end(), *tax_type) == allowed_types.end()) continue;
    Json tax = Json::object();
    tax["code"] = shared::json_text_any(row, {"code", "taxcode", "tax_code"});
    tax["description"] = shared::json_text_any(row, shaped_description);
    // The rate keeps its JSON type, so a number stays a number and a text stays a text; without
    // any rate the member is null. The two flags below fall back to false instead.
    tax["taxrate"] = shaper_value_any(row, {"taxrate", "tax_rate", "rate"});
    tax["isdefault"] = shared::json_get_any_key(row, {"isdefault", "is_default", "default"}, false);
    tax["taxinclusive"] = shared::json_get_any_key(row, {"taxinclusive", "tax_inclusive", "inclusive"}, false);
    if (!tax["code"].get_ref<const std::string&>().empty()) shaped.push_back(std::move(tax));
  }
  return shaped;
}

std::vector<Json> stock_group_gl_account_rows(const std::vector<Json>& rows) {
  std::vector<Json> shaped;
  for (const Json& row : rows) {
    // Accounts with a special type are left out, whatever their parent.
    if (!shared::json_text_any(row, {"specialacctype"}).empty()) continue;
    const auto parent = shared::json_int_any(row, {"parent"});
    // The account must name a parent other than -1. A missing or unreadable parent is treated like
    // -1, so a row with parent 12 stays and one without the member goes.
    if (!parent || *parent == -1) continue;
    std::string code = shared::json_text_any(row, {"code"});
    if (code.empty()) continue;
    shaped.push_back(text_pair("code", std::move(code), "description", shared::json_text_any(row, {"description"})));
  }
  return shaped;
}

// Gives the first row with exactly this code, or nothing. The row is a JSON value of its own,
// which the caller may go on using after the answer is gone.
std::optional<Json> answer_row_by_code(records::JsonPlace answer, std::string_view code) {
  std::optional<Json> found;
  records::answer_rows_each(answer, [&found, code](records::JsonPlace place) {
    // The walk cannot be stopped early, so this keeps the first match from being replaced by a
    // later one and spares converting the remaining rows.
    if (found) return;
    Json row = place.to_json();
    if (shared::json_text_any(row, {"code"}) == code) found = std::move(row);
  });
  return found;
}

}  // namespace vontrel::accounting::cloud_api
