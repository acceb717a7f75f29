/*
 * Checks the reading of number formats, cell references and package paths with tables of literals,
 * then runs whole workbooks through xlsx_parts_read. The workbook tests build their packages in
 * memory with raw_workbook or packed_parts and look up the result by sheet name. Positions are
 * zero-based row and column pairs, so B2 appears as {1, 1}. A successful result that lacks a
 * sheet, one that holds an empty set for it and an error are three different outcomes, and the
 * tests keep them apart.
 */
#include "import_export/excel_percentage.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "import_export/test_support.hpp"
#include "import_export/workbook_package.hpp"

namespace vontrel::import_export {
namespace {

using testing::raw_styles;
using testing::raw_workbook;
using testing::RawSheet;

// A percent sign counts only in the first section and only when it is not literal. "0;0%" is false
// because an unquoted semicolon ends the first section, while "0\";\"%" is true because the quoted
// one does not. A backslash, underscore or asterisk takes the next character with it, so a percent
// sign right after one is no percentage. "0\\" ends in a lone backslash, where the scan has no
// next character to take.
TEST(FormatCodeIsPercentage, FirstSectionWithABarePercentSign) {
  const struct {
    const char* code;
    bool percentage;
  } cases[] = {
      {"0%", true},   {"0.00%", true}, {"[Red][<1]0.0%", true}, {"#,##0\"%\"", false}, {"0\\%", false}, {"0_%", false},
      {"0*%", false}, {"0;0%", false}, {"0\";\"%", true},       {"General", false},    {"0\\", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(format_code_is_percentage(c.code), c.percentage) << c.code;
}

// AA10 becomes row 9 and column 26: the letters give 1 * 26 + 1 = 27, less one. Lower case is
// accepted, but a dollar sign, row 0, a missing half or text after the digits is refused. The last
// two cases exceed 64 bits in the row and in the column, and must give no position instead of a
// wrapped number.
TEST(CellReferenceParse, LettersThenDigits) {
  const struct {
    const char* reference;
    std::optional<CellPosition> position;
  } cases[] = {
      {"A1", CellPosition{0, 0}},
      {"c5", CellPosition{4, 2}},
      {"AA10", CellPosition{9, 26}},
      {"IV1", CellPosition{0, 255}},
      {"$A$1", std::nullopt},
      {"12", std::nullopt},
      {"A0", std::nullopt},
      {"A", std::nullopt},
      {"A1B", std::nullopt},
      {"A99999999999999999999", std::nullopt},
      {"ZZZZZZZZZZZZZZZ1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_reference_parse(c.reference), c.position) << c.reference;
}

// The letters have no zero digit, so Z (25) is followed by AA (26) and ZZ (701) by AAA (702). IV
// is 9 * 26 + 22 = 256, less one for the zero-based index 255.
TEST(ColumnLetters, BijectiveBase26) {
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "A"},    {25, "Z"},   {26, "AA"},  {27, "AB"},
                                                         {255, "IV"}, {701, "ZZ"}, {702, "AAA"}};
  for (const auto& [index, letters] : cases) EXPECT_EQ(column_letters(index), letters) << index;
}

// A relative target starts in xl and a leading slash starts at the root. Empty and single-dot
// segments drop out, and ".." at the root stays there, so "../../a.xml" gives "a.xml". The result
// has no leading slash, like the part names packed in the last test.
TEST(PackagePartName, TargetsResolveFromTheRootOrXl) {
  const std::pair<const char*, const char*> cases[] = {
      {"worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"//xl/./worksheets//sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"../xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"../../a.xml", "a.xml"},
  };
  for (const auto& [target, part] : cases) EXPECT_EQ(package_part_name(target), part) << target;
}

// Sorting frees the comparison from the set's iteration order, so expected lists must be written
// in ascending row, then column order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> sorted_positions(const CellPositionSet& set) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& p : set) out.emplace_back(p.row, p.column);
  std::sort(out.begin(), out.end());
  return out;
}

using Positions = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The s attribute is an index into cell_formats, not a format id. In the third case A1 has no
// style of its own and takes the row's style 1, id 9, while B1's explicit 0 overrides the row. In
// row 2, B2 gets style 1 from columns 2 to 3, but C2 takes the last range covering it, style 2,
// which is not a percentage. In the last case B2 stands in row 1 and still counts as {1, 1}: the
// reference decides, and the unreadable style falls back to 0.
TEST(XlsxPartsRead, PercentageCellsByStyleRowAndColumn) {
  const struct {
    const char* label;
    std::vector<std::string> cell_formats;
    std::vector<std::pair<std::string, std::string>> custom;
    std::string sheet;
    Positions expected;
  } cases[] = {
      {"built-in ids 9 and 10, not 09",
       {"0", "9", "10", "09"},
       {},
       "<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"/><c r=\"B1\" s=\"2\"/><c r=\"C1\" s=\"3\"/>"
       "<c r=\"D1\"/></row></sheetData>",
       {{0, 0}, {0, 1}}},
      {"custom codes: bare, quoted, escaped, later section",
       {"0", "164", "165", "166", "167"},
       {{"164", "0.0%"}, {"165", "0&quot;%&quot;"}, {"166", "0\\%"}, {"167", "0;0%"}},
       "<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"/><c r=\"B1\" s=\"2\"/><c r=\"C1\" s=\"3\"/>"
       "<c r=\"D1\" s=\"4\"/></row></sheetData>",
       {{0, 0}}},
      {"row style, then the last matching column range, else style 0",
       {"0", "9", "0"},
       {},
       "<cols><col min=\"2\" max=\"3\" style=\"1\"/><col min=\"3\" max=\"3\"/><col min=\"3\" max=\"3\" style=\"2\"/>"
       "</cols><sheetData><row r=\"1\" s=\"1\"><c r=\"A1\"/><c r=\"B1\" s=\"0\"/></row>"
       "<row r=\"2\"><c r=\"A2\"/><c r=\"B2\"/><c r=\"C2\"/></row></sheetData>",
       {{0, 0}, {1, 1}}},
      {"style 0 a percentage marks every unstyled cell",
       {"9", "0"},
       {},
       "<sheetData><row r=\"1\"><c r=\"A1\"/><c r=\"B1\" s=\"1\"/></row><row r=\"3\"><c r=\"C3\"/></row></sheetData>",
       {{0, 0}, {2, 2}}},
      {"cells without a usable reference never count",
       {"9"},
       {},
       "<sheetData><row r=\"1\"><c/><c r=\"$A$1\"/><c r=\"7\"/><c r=\"B2\" s=\"x\"/></row></sheetData>",
       {{1, 1}}},
  };
  for (const auto& c : cases) {
    auto map = xlsx_parts_read(raw_workbook({{"Sheet1", c.sheet}}, raw_styles(c.cell_formats, c.custom)));
    ASSERT_TRUE(map) << c.label << ": " << map.error().message;
    ASSERT_EQ(map->count("Sheet1"), 1u) << c.label;
    EXPECT_EQ(sorted_positions(map->at("Sheet1")), c.expected) << c.label;
  }
}

// Without styles, or without a percentage format among them, the call succeeds and the map has no
// entry even for the sheet that exists. Broken input must come back as an error instead.
TEST(XlsxPartsRead, EmptyMapsAndFailures) {
  const std::string sheet = "<sheetData><row r=\"1\"><c r=\"A1\" s=\"0\"/></row></sheetData>";
  auto without_styles = xlsx_parts_read(raw_workbook({{"S", sheet}}));
  ASSERT_TRUE(without_styles);
  EXPECT_TRUE(without_styles->empty());

  auto no_percentage_format = xlsx_parts_read(raw_workbook({{"S", sheet}}, raw_styles({"0", "14"})));
  ASSERT_TRUE(no_percentage_format);
  EXPECT_TRUE(no_percentage_format->empty());

  // The style elements are never closed, so the XML cannot be parsed. The test pins only that the
  // message mentions a line.
  auto malformed = xlsx_parts_read(raw_workbook({{"S", sheet}}, "<styleSheet><cellXfs>"));
  ASSERT_FALSE(malformed);
  EXPECT_NE(malformed.error().message.find("line"), std::string::npos) << malformed.error().message;

  const std::uint8_t not_zip[] = {'n', 'o', 't', ' ', 'z', 'i', 'p'};
  EXPECT_FALSE(xlsx_parts_read(not_zip));
}

// Inside and Rooted reach the same part by a relative and a rooted target, and each gets its own
// entry. Outside is an external target and Missing has no relationship for rId4, so neither has
// one. Absent resolves to a part name that is not in the package and gets an empty set.
TEST(XlsxPartsRead, SheetsWhoseRelationshipDoesNotResolveGetNoEntry) {
  const std::string styles = raw_styles({"9"});
  const std::string workbook =
      "<?xml version=\"1.0\"?><workbook xmlns:r=\"r\"><sheets><sheet name=\"Inside\" r:id=\"rId1\"/>"
      "<sheet name=\"Outside\" r:id=\"rId2\"/><sheet name=\"Rooted\" r:id=\"rId3\"/>"
      "<sheet name=\"Missing\" r:id=\"rId4\"/><sheet name=\"Absent\" r:id=\"rId5\"/></sheets></workbook>";
  const std::string rels = "<?xml version=\"1.0\"?><Relationships>"
                           "<Relationship Id=\"rId1\" Target=\"worksheets/a.xml\"/>"
                           "<Relationship Id=\"rId2\" Target=\"worksheets/a.xml\" TargetMode=\"External\"/>"
                           "<Relationship Id=\"rId3\" Target=\"/xl/worksheets/a.xml\"/>"
                           "<Relationship Id=\"rId5\" Target=\"worksheets/none.xml\"/></Relationships>";
  // The cell has no style and falls back to style 0, which is format 9, so B2 counts wherever the
  // part is read.
  const std::string sheet = "<worksheet><sheetData><row><c r=\"B2\"/></row></sheetData></worksheet>";
  auto map = xlsx_parts_read(testing::packed_parts({{"xl/workbook.xml", workbook},
                                                    {"xl/_rels/workbook.xml.rels", rels},
                                                    {"xl/styles.xml", styles},
                                                    {"xl/worksheets/a.xml", sheet}}));
  ASSERT_TRUE(map) << map.error().message;
  EXPECT_EQ(sorted_positions(map->at("Inside")), (Positions{{1, 1}}));
  EXPECT_EQ(sorted_positions(map->at("Rooted")), (Positions{{1, 1}}));
  EXPECT_TRUE(map->at("Absent").empty());
  EXPECT_FALSE(map->contains("Outside"));
  EXPECT_FALSE(map->contains("Missing"));
}

}  // namespace
}  // namespace vontrel::import_export
