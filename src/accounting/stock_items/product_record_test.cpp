/*
 * Checks the record's layout and the reading of its fields, all through product_record_from_row.
 * Rows are written as JSON text and parsed, and results are mostly compared as dumped text, so a
 * value's JSON type and spelling count as well as its size. The tests share only the constant list
 * of expected keys and can run in any order.
 */
#include "accounting/stock_items/product_record.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vontrel::accounting::stock_items {
namespace {

// Written out by hand instead of taken from product_record_fields, so a key renamed, moved or
// dropped in the table fails here. A new field needs its key added at the same position.
const std::vector<std::string> record_keys = {"product",
                                              "code",
                                              "price",
                                              "cost",
                                              "uom",
                                              "description",
                                              "description2",
                                              "description3",
                                              "qoh",
                                              "stockgroup",
                                              "defuom_sl",
                                              "defuom_ph",
                                              "defuom_st",
                                              "itemtype",
                                              "refprice",
                                              "refcost",
                                              "isbase",
                                              "remark1",
                                              "remark2",
                                              "sltax",
                                              "phtax",
                                              "tariff",
                                              "irbm_classification",
                                              "isactive",
                                              "stockcontrol",
                                              "serialnumber",
                                              "udf_is_scale_item",
                                              "udf_price_revert_qty",
                                              "udf_expiretype",
                                              "udf_expiretypevalue",
                                              "udf_point",
                                              "udf_templatetype",
                                              "lastmodified"};

// Keeps the stored order and any repeated key, so comparing the result with record_keys checks
// order, count and uniqueness together; a lookup by key would show none of these.
std::vector<std::string> keys_of(const Json& record) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  return keys;
}

// Without an item row, the item's value fields are null, its flags false, and udf_point,
// udf_templatetype and lastmodified 0. REFPRICE appears twice: refprice reads it directly, and
// price reaches it as the last of its four columns. Cost has no such column in the row and stays
// null.
TEST(ProductRecord, UnitRowAloneGivesItemDefaults) {
  const Json record = product_record_from_row(
      Json::parse(R"({"CODE":" A1 ","UOM":" PCS ","REFPRICE":2.5,"ISBASE":true})"), nullptr);
  EXPECT_EQ(keys_of(record), record_keys);
  // The dump covers the whole record at once, so null in place of 0, or a number in place of a
  // boolean, fails here.
  EXPECT_EQ(record.dump(),
            R"({"product":"A1","code":"A1","price":2.5,"cost":null,"uom":"PCS","description":null,)"
            R"("description2":null,"description3":null,"qoh":null,"stockgroup":null,"defuom_sl":null,)"
            R"("defuom_ph":null,"defuom_st":null,"itemtype":null,"refprice":2.5,"refcost":null,"isbase":true,)"
            R"("remark1":null,"remark2":null,"sltax":null,"phtax":null,"tariff":null,"irbm_classification":null,)"
            R"("isactive":false,"stockcontrol":false,"serialnumber":false,"udf_is_scale_item":false,)"
            R"("udf_price_revert_qty":false,"udf_expiretype":null,"udf_expiretypevalue":null,"udf_point":0,)"
            R"("udf_templatetype":0,"lastmodified":0})");
}

TEST(ProductRecord, FieldSources) {
  // Each case reads one key of one record. The expected value is JSON text, so a text result
  // carries its own quotes: the code X9 is expected as "X9" with them, and an empty code as a pair
  // of quotes.
  struct Case {
    std::string unit;
    std::string item;  // "" for no item row
    std::string key;
    std::string expected;
  };
  // Some cases mark edges that are easy to move by accident. A flag of -1 is true because any
  // nonzero integer is, yet 1.0 is false because a floating number is not read as a flag.
  // LASTMODIFIED drops its fraction toward zero, so 1.9 gives 1 and -1.9 gives -1, and 1e30 stops
  // at 9223372036854775807, the largest signed 64-bit value. The array rows have no columns to
  // find, so the unit's code and uom read as empty.
  const std::vector<Case> cases = {
      // The code falls back to the item's when the unit's is blank.
      {R"({"CODE":"   "})", R"({"CODE":" X9 "})", "product", R"("X9")"},
      {R"({"CODE":"   "})", R"({"CODE":" X9 "})", "code", R"("X9")"},
      {R"({"CODE":"   "})", "", "product", R"("")"},
      // The first present price column wins, whatever it holds.
      {R"({"PRICE":null,"REFPRICE":12.5})", "", "price", "12.5"},
      {R"({"PRICE":0,"REFPRICE":12.5})", "", "price", "0"},
      {R"({"UNITCOST":"1.10","REFCOST":2})", "", "cost", R"("1.10")"},
      // Copied values are not trimmed; CATEGORY beats STOCKGROUP.
      {"{}", R"({"DESCRIPTION":" B "})", "description", R"(" B ")"},
      {"{}", R"({"CATEGORY":"C","STOCKGROUP":"G"})", "stockgroup", R"("C")"},
      {"{}", R"({"CATEGORY":null,"STOCKGROUP":"G"})", "stockgroup", R"("G")"},
      {"{}", R"({"QOH":4})", "qoh", "4"},
      {"{}", R"({"UDF_POINT":7})", "udf_point", "7"},
      {"{}", R"({"UDF_TEMPLATETYPE":null})", "udf_templatetype", "0"},
      // Flags.
      {R"({"ISBASE":"T"})", "", "isbase", "true"},
      {R"({"ISBASE":" TRUE "})", "", "isbase", "true"},
      {R"({"ISBASE":"1"})", "", "isbase", "true"},
      {R"({"ISBASE":-1})", "", "isbase", "true"},
      {R"({"ISBASE":"Y"})", "", "isbase", "false"},
      {R"({"ISBASE":"yes"})", "", "isbase", "false"},
      {R"({"ISBASE":"F"})", "", "isbase", "false"},
      {R"({"ISBASE":""})", "", "isbase", "false"},
      {R"({"ISBASE":0})", "", "isbase", "false"},
      {R"({"ISBASE":1.0})", "", "isbase", "false"},
      {"{}", R"({"ISACTIVE":true,"UDF_IS_SCALE_ITEM":"t"})", "udf_is_scale_item", "true"},
      // LASTMODIFIED.
      {"{}", R"({"LASTMODIFIED":1700000000})", "lastmodified", "1700000000"},
      {"{}", R"({"LASTMODIFIED":" 1700000000 "})", "lastmodified", "1700000000"},
      {"{}", R"({"LASTMODIFIED":"abc"})", "lastmodified", "0"},
      {"{}", R"({"LASTMODIFIED":1.9})", "lastmodified", "1"},
      {"{}", R"({"LASTMODIFIED":-1.9})", "lastmodified", "-1"},
      {"{}", R"({"LASTMODIFIED":1e30})", "lastmodified", "9223372036854775807"},
      {"{}", R"({"LASTMODIFIED":-1e30})", "lastmodified", "-9223372036854775808"},
      {"{}", R"({"LASTMODIFIED":true})", "lastmodified", "0"},
      // A unit row that is not an object takes the item's code.
      {"[1]", R"({"CODE":"Z"})", "product", R"("Z")"},
      {"[1]", R"({"CODE":"Z"})", "uom", R"("")"},
  };
  for (const Case& c : cases) {
    const Json unit = Json::parse(c.unit);
    // Parsing an empty text would throw, so a case without an item row gets a null value that is
    // never passed on. The named variable keeps the parsed row alive while the call below points
    // to it.
    const Json item = c.item.empty() ? Json() : Json::parse(c.item);
    // No item row is passed as nullptr, the form the function tests for, and not as a pointer to a
    // null value.
    const Json record = product_record_from_row(unit, c.item.empty() ? nullptr : &item);
    // The rows and the key are added to the message because all cases fail on this same line.
    EXPECT_EQ(record.at(c.key).dump(), c.expected) << c.unit << " / " << c.item << " -> " << c.key;
    // The layout must not depend on the input, so it is checked again for every case, the array
    // rows included.
    EXPECT_EQ(keys_of(record), record_keys);
  }
}

// Here the item row exists but lacks the user-defined columns, a different path from having no
// item row: the column lookup fails instead of the row check. The three flags that are present
// come as a boolean, a number and a text.
TEST(ProductRecord, ItemRowWithoutUserDefinedColumnsGivesTheirDefaults) {
  const Json item = Json::parse(R"({"CODE":"A","ISACTIVE":true,"STOCKCONTROL":1,"SERIALNUMBER":"true"})");
  const Json record = product_record_from_row(Json::parse(R"({"CODE":"A","UOM":"U"})"), &item);
  EXPECT_EQ(record.at("isactive"), true);
  // The comparison is with a JSON boolean, so the cell's 1 must have been turned into true; a
  // copied 1 would not be equal.
  EXPECT_EQ(record.at("stockcontrol"), true);
  EXPECT_EQ(record.at("serialnumber"), true);
  EXPECT_EQ(record.at("udf_is_scale_item"), false);
  EXPECT_EQ(record.at("udf_price_revert_qty"), false);
  // Reading through at throws if the key is missing, so this asks for a key that is present and
  // holds null.
  EXPECT_TRUE(record.at("udf_expiretype").is_null());
  EXPECT_TRUE(record.at("udf_expiretypevalue").is_null());
  // The dump tells the integer 0 from a floating zero, which would print as 0.0, and from null.
  EXPECT_EQ(record.at("udf_point").dump(), "0");
  EXPECT_EQ(record.at("udf_templatetype").dump(), "0");
}

}  // namespace
}  // namespace vontrel::accounting::stock_items
