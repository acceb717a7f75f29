/*
 * Pins down how product records are compared, merged and read, mostly with tables of JSON texts
 * that are parsed, passed to the functions and printed on a mismatch. Next to the plain cases the
 * tables hold the edges: zero dockeys, null members, blank filters and values that are not
 * objects.
 */
#include "accounting/stock_items/record_matching.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vontrel::accounting::stock_items {
namespace {

// The cases cover two positive dockeys, then codes, then records that name no item. "DocKey":"13"
// also shows that a dockey may be cased differently and held as text.
TEST(ProductRecordSame, DockeysThenCodes) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const std::vector<Case> cases = {
      {R"({"dockey":12,"code":"A"})", R"({"dockey":12,"code":"B"})", true},
      {R"({"dockey":12,"code":"A"})", R"({"DocKey":"13","code":"A"})", false},
      {R"({"dockey":12,"code":"abc"})", R"({"code":"ABC"})", true},
      {R"({"dockey":12,"code":"abc"})", R"({"itemcode":"abd"})", false},
      {R"({"dockey":12})", R"({"code":"X"})", true},
      {R"({"code":"X"})", R"({"code":" "})", false},
      {R"({"code":"A","dockey":0})", R"({"stock_code":"a"})", true},
      // A record that names no item matches nothing, not everything.
      {R"({})", R"({"code":"A"})", false},
      {R"({"code":"A"})", R"({"dockey":0,"code":""})", false},
      {R"({})", R"({})", false},
      {R"(null)", R"({"dockey":5})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(product_record_same(Json::parse(c.a), Json::parse(c.b)), c.same) << c.a << " vs " << c.b;
    // The swapped call holds the comparison to being symmetric, so a rule added for one side only
    // would fail here.
    EXPECT_EQ(product_record_same(Json::parse(c.b), Json::parse(c.a)), c.same) << c.b << " vs " << c.a;
  }
}

// `usable` and `rows` are stated apart because neither follows from the other: a unit text gives
// true with 0 rows, and two rows without a unit text give false. A single object under
// "stockitemuoms" counts as one row.
TEST(ProductRecordUom, UnitTextOrUnitRows) {
  struct Case {
    std::string record;
    bool usable;
    std::size_t rows;
  };
  const std::vector<Case> cases = {
      {R"({"uom":"PCS"})", true, 0},
      {R"({"UOMS":[{"uom":"BOX"}]})", true, 1},
      {R"({"uoms":[{"rate":1},{"unit":""}]})", false, 2},
      // "uom" held as null stops the list lookup before "units".
      {R"({"uom":null,"units":[{"uom":"PCS"}]})", false, 0},
      {R"({"stockitemuoms":{"uom":"KG"}})", true, 1},
      {R"({"code":"A"})", false, 0},
      {R"("text")", false, 0},
  };
  for (const Case& c : cases) {
    const Json record = Json::parse(c.record);
    EXPECT_EQ(product_record_uom_check(record), c.usable) << c.record;
    EXPECT_EQ(product_uom_rows(record).size(), c.rows) << c.record;
  }
}

// Results are compared as dumped text, not as JSON values, so key order is tested too: "b" keeps
// its second place when its value becomes 3.
TEST(JsonObjectMerge, OverlayWinsInPlace) {
  EXPECT_EQ(json_object_merge(Json::parse(R"({"a":1,"b":2})"), Json::parse(R"({"b":3,"c":4})")).dump(),
            R"({"a":1,"b":3,"c":4})");
  EXPECT_EQ(json_object_merge(Json::parse(R"({"a":1,"b":2})"), Json::parse(R"({"B":3})")).dump(),
            R"({"a":1,"b":2,"B":3})");
  // A default Json is null, hence not an object, and the other side comes back whole.
  EXPECT_EQ(json_object_merge(Json(), Json::parse(R"({"c":4})")).dump(), R"({"c":4})");
  EXPECT_EQ(json_object_merge(Json::parse(R"({"a":1})"), Json()).dump(), R"({"a":1})");
}

TEST(AliasReads, ValueFlagAndFilter) {
  const std::vector<std::string_view> rate = {"taxrate", "tax_rate", "rate"};
  EXPECT_EQ(json_value_any(Json::parse(R"({"Rate":6,"tax_rate":null})"), rate).dump(), "null");
  EXPECT_EQ(json_value_any(Json::parse(R"({"RATE":6})"), rate).dump(), "6");
  EXPECT_EQ(json_value_any(Json::parse(R"([1])"), rate).dump(), "null");

  struct FlagCase {
    std::string record;
    std::optional<bool> flag;
  };
  // std::nullopt means that no answer could be read and is kept apart from false: "maybe", blanks,
  // null and a missing key give it, while "N" and 0 give false. The number 1.0 is expected to read
  // as false although -3 reads as true.
  const std::vector<std::string_view> active = {"isactive", "active"};
  const std::vector<FlagCase> flags = {
      {R"({"isactive":true})", true},       {R"({"Active":"N"})", false},
      {R"({"active":0})", false},           {R"({"active":-3})", true},
      {R"({"active":1.0})", false},         {R"({"active":"maybe"})", std::nullopt},
      {R"({"active":"  "})", std::nullopt}, {R"({"active":null})", std::nullopt},
      {R"({"active":" Yes "})", true},      {R"({})", std::nullopt},
  };
  for (const FlagCase& c : flags) EXPECT_EQ(json_flag_any_opt(Json::parse(c.record), active), c.flag) << c.record;

  struct FilterCase {
    std::string record;
    std::int64_t kind;
    std::string filter;
    bool match;
  };
  // Kind 1 passes whatever the filter says, and a blank filter passes under kind 2. The "category"
  // record fails under kind 2 because only the stock group spellings are read there.
  const std::vector<FilterCase> filters = {
      {R"({"stockgroup":"BEV"})", 1, "food", true},    {R"({"stockgroup":"BEV"})", 2, "  ", true},
      {R"({"stockgroup":"BEV"})", 2, "bev", true},     {R"({"category":"BEV"})", 2, "bev", false},
      {R"({"ItemCategory":"bev"})", 3, " BEV ", true}, {R"({})", 3, "BEV", false},
  };
  for (const FilterCase& c : filters) {
    EXPECT_EQ(item_group_filter_match(Json::parse(c.record), c.kind, c.filter), c.match) << c.record << c.kind;
  }
}

TEST(ColumnTextUnhex, OnlyRtfNotesAreDecoded) {
  EXPECT_EQ(column_text_unhex(ColumnValue("7B5C72746631204869217D")), "{\\rtf1 Hi!}");
  // Being made of hex digits is not enough to be decoded: this text comes back as it is, and the
  // digits of the next case lose only the blanks around them.
  EXPECT_EQ(column_text_unhex(ColumnValue("414243444546")), "414243444546");
  EXPECT_EQ(column_text_unhex(ColumnValue(" 123456789012 ")), "123456789012");
  EXPECT_EQ(column_text_unhex(ColumnValue()), "");
}

}  // namespace
}  // namespace vontrel::accounting::stock_items
