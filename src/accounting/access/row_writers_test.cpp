/*
 * Checks how a JSON value becomes an SQL parameter for a column, judged by the column's entry in a
 * shared type map. Two outcomes must stay apart: std::nullopt means the column yields no parameter
 * at all, while a default-constructed SqlParam is still a parameter. The push test then shows what
 * each outcome does to a growing parameter list.
 */
#include "accounting/access/row_writers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vontrel::accounting {
namespace {

// NOTE and DESCRIPTION3 carry the same three numbers, so their different results below come from
// the column name, not the type.
const ColumnTypeMap types = {
    {"ISACTIVE", {23, 0, 1}},      {"QTY", {8, 0, 4}},    {"PRICE", {16, 2, 8}},
    {"SMALLPRICE", {8, 1, 4}},     {"NAME", {37, 0, 80}}, {"FIXED", {14, 0, 10}},
    {"DOCDATE", {12, 0, 4}},       {"NOTE", {261, 1, 8}}, {"PICTURE", {261, 0, 8}},
    {"DESCRIPTION3", {261, 1, 8}}, {"RATE", {27, 0, 8}},
};

TEST(ColumnParamValue, ByColumnAndValue) {
  struct Case {
    const char* column;
    const char* json;
    std::optional<SqlParam> expected;
  };
  // The JSON kind matters as well as the content: for QTY the text "4.5" gives the empty
  // parameter, while the bare number 4.5 passes as a double. 18446744073709551615 exceeds the
  // signed 64-bit range and is expected as a double.
  const Case cases[] = {
      {"isactive", R"("yes")", SqlParam(true)},
      {"ISACTIVE", "1", SqlParam(true)},
      {"ISACTIVE", "true", SqlParam(true)},
      {"ISACTIVE", R"("no")", SqlParam(false)},
      {"ISACTIVE", "0", SqlParam(false)},
      {"ISACTIVE", "null", SqlParam(false)},
      {"QTY", R"(" 42 ")", SqlParam(std::int64_t{42})},
      {"QTY", R"("4.5")", SqlParam()},
      {"QTY", R"("abc")", SqlParam()},
      {"QTY", "4.5", SqlParam(4.5)},
      {"QTY", "-3", SqlParam(std::int64_t{-3})},
      {"QTY", "18446744073709551615", SqlParam(18446744073709551615.0)},
      {"QTY", "null", SqlParam()},
      {"QTY", "true", SqlParam(true)},
      {"PRICE", R"("12.50")", SqlParam(12.5)},
      {"SMALLPRICE", R"("12.50")", SqlParam("12.50")},
      {"RATE", R"(" 1e3 ")", SqlParam(1000.0)},
      {"NAME", R"("")", SqlParam(std::string())},
      {"FIXED", R"("  padded ")", SqlParam("  padded ")},
      {"DOCDATE", R"("")", SqlParam()},
      {"DOCDATE", R"("2024-05-01")", SqlParam("2024-05-01")},
      {"NAME", R"({"a":[1]})", SqlParam(R"({"a":[1]})")},
      {"NOTE", R"("text")", std::nullopt},
      {"MISSING", R"("x")", std::nullopt},
      {"PICTURE", R"("data:image/png;base64,AQID")", SqlParam(Binary{"\x01\x02\x03"})},
      {"PICTURE", R"("AQID")", SqlParam(Binary{"\x01\x02\x03"})},
      {"PICTURE", R"("data:image/png")", SqlParam()},
      {"PICTURE", R"("AQ\nID")", SqlParam()},
      {"PICTURE", R"("")", SqlParam()},
      {"PICTURE", "null", SqlParam()},
      {"DESCRIPTION3", R"("")", SqlParam(Binary{})},
      {"DESCRIPTION3", "null", SqlParam(Binary{})},
      {"DESCRIPTION3", R"("a}")", SqlParam(Binary{rtf_note_text("a}")})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(column_param_value(types, c.column, Json::parse(c.json)), c.expected) << c.column << " " << c.json;
  }
  // With an empty map even a plain number finds no column type.
  EXPECT_FALSE(column_param_value({}, "QTY", Json(1)).has_value());
}

// NOTE is in the map and "unknown" is not, yet both must leave the list untouched.
TEST(ColumnParamPush, UpperCasesAndDropsColumnsWithoutParameter) {
  std::vector<ParamColumn> params;
  column_param_push(types, params, "qty", Json(" 7 "));
  column_param_push(types, params, "note", Json("x"));
  column_param_push(types, params, "unknown", Json("x"));
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].column, "QTY");
  EXPECT_EQ(params[0].param, SqlParam(std::int64_t{7}));
}

}  // namespace
}  // namespace vontrel::accounting
