#include "accounting/access/keyed_rows.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vontrel::accounting {
namespace {

TEST(KeyedRows, KeysOncePerStatementAndValuesInTheirStandardForm) {
  std::vector<Row> rows;
  rows.push_back({{" code ", ColumnValue("A1\x01")}, {"Qty", ColumnValue(2.5)}, {"CODE", ColumnValue("A2")},
                  {"DESCRIPTION3", ColumnValue("7B5C727466315C616E736920486964757020536568617421207D")}});
  rows.push_back({{" code ", ColumnValue()}, {"Qty", ColumnValue(std::int64_t{3})}, {"CODE", ColumnValue("B2")},
                  {"DESCRIPTION3", ColumnValue()}});
  const KeyedRows standard = keyed_rows(rows);
  EXPECT_EQ(standard.keys, (std::vector<std::string>{"CODE", "QTY", "CODE", "DESCRIPTION3"}));
  // An object of the row holds the later of two equal keys.
  EXPECT_EQ(standard.column("CODE"), 2u);
  EXPECT_EQ(standard.column("QTY"), 1u);
  EXPECT_FALSE(standard.column("qty").has_value());
  ASSERT_EQ(standard.rows.size(), 2u);
  EXPECT_EQ(Json(standard.rows[0]).dump(),
            R"(["A1",2.5,"A2","7B5C727466315C616E736920486964757020536568617421207D"])");
  EXPECT_EQ(Json(standard.rows[1]).dump(), R"([null,3,"B2",null])");

  const KeyedRows noted = keyed_rows(rows, KeyedValues::item_note);
  EXPECT_EQ(noted.rows[0][3], "{\\rtf1\\ansi Hidup Sehat! }");
  EXPECT_EQ(noted.rows[1][3], "");

  const KeyedRows none = keyed_rows({});
  EXPECT_TRUE(none.keys.empty());
  EXPECT_FALSE(none.column("CODE").has_value());
}

}  // namespace
}  // namespace vontrel::accounting
