/*
 * Feeds small JSON arrays to the row shapers and compares the dumped text of the whole result, so
 * member order and value types count as much as the values. One helper turns literal text into the
 * vector the shapers take, the other turns their result back into text. The lookup by code is
 * given a place in a parsed answer instead of rows.
 */
#include "accounting/cloud_api/row_shapers.hpp"

#include <gtest/gtest.h>

#include <array>

#include <nlohmann/json.hpp>

namespace vontrel::accounting::cloud_api {
namespace {

std::vector<Json> rows_of(const char* text) {
  std::vector<Json> rows;
  for (const Json& row : Json::parse(text)) rows.push_back(row);
  return rows;
}

std::string shaped(const std::vector<Json>& rows) { return Json(rows).dump(); }

// The first FOOD row falls to its "no" flag, the second has no flag and stays; "maybe" does not
// read as false, so DRK stays too. Numbers come out as text here: 2 becomes "2" and 7 becomes "7".
TEST(RowShapers, StockGroupsKeepActiveCodedRowsInTheirElevenMembers) {
  const auto groups = stock_group_rows(rows_of(R"([
    {"GroupCode":"FOOD","Active":"no"},
    {"groupcode":"FOOD"},
    {"code":"----"},
    {"code":"  "},
    {"CODE":"DRK","isactive":"maybe","costing_method":2,"SALESACCOUNT":"500-100","usc_nextautono":7,"remark":"x"},
    {"code":"OLD","isactive":false},
    "not an object"
  ])"));
  EXPECT_EQ(shaped(groups),
            R"([{"code":"FOOD","description":"","sales":"","salesreturned":"","cashsales":"","purchase":"",)"
            R"("cashpurchase":"","purchasereturned":"","balancestock":"","costingmethod":"1","usc_nextAutoNo":""},)"
            R"({"code":"DRK","description":"","sales":"500-100","salesreturned":"","cashsales":"","purchase":"",)"
            R"("cashpurchase":"","purchasereturned":"","balancestock":"","costingmethod":"2","usc_nextAutoNo":"7"}])");
}

// Type 5 is not allowed, B has no type and stays, and C's type matches although it is text. The
// rate keeps the type it came with ("6" or 6), and a default flag of 1.0 reads false where "Y"
// reads true.
TEST(RowShapers, TaxCodesOfTheAllowedTypes) {
  constexpr std::array<std::int64_t, 2> allowed = {1074921473, 1879179264};
  const auto taxes = tax_code_rows(rows_of(R"([
    {"code":"A","taxtype":5},
    {"code":"B","rate":"6","IsDefault":"Y"},
    {"taxcode":"C","tax_type":"1074921473","taxrate":6,"isdefault":1.0,"inclusive":true},
    {"description":"no code"}
  ])"),
                                   allowed);
  EXPECT_EQ(shaped(taxes), R"([{"code":"B","description":"","taxrate":"6","isdefault":true,"taxinclusive":false},)"
                           R"({"code":"C","description":"","taxrate":6,"isdefault":false,"taxinclusive":true}])");
}

// An empty special type counts as none, and a parent may be the number 3 or the text "3".
TEST(RowShapers, GlAccountsWithAParentAndNoSpecialType) {
  const auto accounts = stock_group_gl_account_rows(rows_of(R"([
    {"code":"500-200","description":"Drinks","parent":3,"specialacctype":""},
    {"code":"100-000","parent":-1},
    {"code":"200-000"},
    {"code":"310-100","parent":4,"SPECIALACCTYPE":"BA"},
    {"code":"","parent":3},
    {"code":"500-100","parent":"3"}
  ])"));
  EXPECT_EQ(shaped(accounts), R"([{"code":"500-200","description":"Drinks"},{"code":"500-100","description":""}])");
}

TEST(RowShapers, CategoriesAndItemCategories) {
  EXPECT_EQ(
      shaped(stock_category_rows(rows_of(R"([{"Code":"DRK","name":"Drinks"},{"stockcategory":"FD"},{"desc":"x"}])"))),
      R"([{"code":"DRK","description":"Drinks"},{"code":"FD","description":""}])");
  EXPECT_EQ(shaped(item_category_rows(rows_of(
                R"([{"product":"A1","stockcategory":"DRINK"},{"itemcode":"B2","category":""},{"category":"X"}])"))),
            R"([{"code":"A1","category":"DRINK"}])");
}

// " abc " matches once trimmed and stands before the exact "abc", so n is 2 and not 3.
TEST(RowShapers, FindByCodeIsExactAfterTrimming) {
  const auto answer =
      records::JsonAnswer::read(R"({"data":[{"code":"ABC","n":1},{"CODE":" abc ","n":2},{"code":"abc","n":3}]})")
          .value();
  auto found = answer_row_by_code(answer.root(), "abc");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["n"], 2);
  EXPECT_FALSE(answer_row_by_code(answer.root(), "Abc"));
}

}  // namespace
}  // namespace vontrel::accounting::cloud_api
