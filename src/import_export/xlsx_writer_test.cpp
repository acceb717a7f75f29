/*
 * Checks the workbook writer from several sides: openpyxl rereads a whole workbook, xmllint parses
 * each part, and exact bytes are compared where the format of a cell matters. Further cases pin
 * number texts and the limits, with values just inside and just past them. The last group drives
 * saving through a scripted app handle that records what the dialog was asked and supplies the
 * chosen path. Those tests work in a temporary folder, so they can also check which files are left
 * behind.
 */
#include "import_export/xlsx_writer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "import_export/excel_workbook_save.hpp"
#include "import_export/test_support.hpp"
#include "platform/core/process.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"
#include "zip/zip_reader.hpp"

namespace vontrel::import_export {
namespace {

namespace fs = std::filesystem;

// Inflates one entry block by block until a read returns 0 bytes. A failed read is reported and
// ends the loop too, giving the text so far.
std::string entry_text(zip::ZipArchive& archive, std::size_t index) {
  auto entry = archive.open_entry(index);
  EXPECT_TRUE(entry);
  std::string text;
  std::uint8_t block[4096];
  while (true) {
    auto got = entry->read(block);
    EXPECT_TRUE(got);
    if (!got || *got == 0) return text;
    text.append(reinterpret_cast<const char*>(block), *got);
  }
}

// Exactly the longest text a cell may hold, so the reread shows that the limit itself is accepted.
const std::string long_cell(32'767, 'x');

// openpyxl's view of our workbook: sheet names, then each row's values
// with their Python types.
constexpr const char* openpyxl_reread = R"PY(
import sys, json
from openpyxl import load_workbook
wb = load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames, "rows": []}
for row in wb["Items"].iter_rows(values_only=True):
    out["rows"].append([[type(v).__name__, v if not isinstance(v, str) or len(v) < 40 else "len%d" % len(v)] for v in row])
print(json.dumps(out))
)PY";

// Puts one value of each sort into a row of the full 256 columns. The Python side reports type
// names next to values, because 12 and "12" would otherwise be hard to tell apart, and replaces
// texts of 40 or more characters by their length.
TEST(XlsxWorkbookWrite, OpenpyxlReadsOurWorkbook) {
  std::vector<std::string> headers(256);
  for (std::size_t i = 0; i < headers.size(); ++i) headers[i] = "h" + std::to_string(i);
  Json row = Json::array();
  // Columns not set below stay null and are written as no cell at all; column 5 stands for them in
  // the checks.
  for (std::size_t i = 0; i < 256; ++i) row.push_back(nullptr);
  row[0] = 12;
  row[1] = 12.5;
  row[2] = "12";
  row[3] = true;
  row[4] = Json::parse(R"({"b":1,"a":[2,"x"]})");
  // Mixes markup, quotes, a tab and two control characters. The tab must survive and the other two
  // must vanish, as the expected value further down shows.
  row[6] = "a&b<c>\"d'\t\x0b\x07";
  row[7] = long_cell;
  // A value in the last column shows that the gap of nulls before it does not shift positions.
  row[255] = "last";
  vontrel::testing::TempFolder folder("writer");
  auto bytes = xlsx_workbook_write(headers, Json::array({row}));
  ASSERT_TRUE(bytes) << bytes.error().message;
  vontrel::testing::write_text(folder / "out.xlsx", std::string(bytes->begin(), bytes->end()));
  const Json seen = Json::parse(testing::run_python(openpyxl_reread, {(folder / "out.xlsx").string()}));
  EXPECT_EQ(seen["sheets"], Json::array({"Items"}));
  // The header row and the one data row.
  ASSERT_EQ(seen["rows"].size(), 2u);
  EXPECT_EQ(seen["rows"][0][255], Json::parse(R"(["str","h255"])"));
  const Json& values = seen["rows"][1];
  ASSERT_EQ(values.size(), 256u);
  EXPECT_EQ(values[0], Json::parse(R"(["int",12])"));
  EXPECT_EQ(values[1], Json::parse(R"(["float",12.5])"));
  EXPECT_EQ(values[2], Json::parse(R"(["str","12"])"));
  // The boolean comes back as a string, because the writer stores it as text.
  EXPECT_EQ(values[3], Json::parse(R"(["str","true"])"));
  EXPECT_EQ(values[4], Json::parse(R"(["str","{\"b\":1,\"a\":[2,\"x\"]}"])"));
  // A skipped cell reads back as None.
  EXPECT_EQ(values[5], Json::parse(R"(["NoneType",null])"));
  EXPECT_EQ(values[6], Json::parse(R"(["str","a&b<c>\"d'\t"])"));
  EXPECT_EQ(values[7], Json::parse(R"(["str","len32767"])"));
  EXPECT_EQ(values[255], Json::parse(R"(["str","last"])"));
}

// Compares the archive with the table of fixed parts, the worksheet with its literal bytes, and
// then has xmllint check that each part is well formed. The all-null middle row must appear as an
// empty row 3, leaving "B" in row 4.
TEST(XlsxWorkbookWrite, PartsPassXmllintAndTheFixedOnesMatchTheirBytes) {
  auto bytes = xlsx_workbook_write({"Code", "Qty"}, Json::parse(R"([["A",1],[null,null],["B",2.5e-7]])"));
  ASSERT_TRUE(bytes);
  auto archive = zip::ZipArchive::open_memory(*bytes);
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->size(), 5u);
  vontrel::testing::TempFolder folder("parts");
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(archive->name(i), xlsx_fixed_parts[i].name);
    EXPECT_EQ(entry_text(*archive, i), xlsx_fixed_parts[i].text);
  }
  // The loop above compares the archive with the same table the writer packs from, so an edit to
  // the table would go unnoticed there. This literal copy catches one in the workbook part.
  EXPECT_EQ(std::string(xlsx_fixed_parts[2].text),
            "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet "
            "name=\"Items\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  // The worksheet follows the four fixed parts, hence index 4.
  EXPECT_EQ(archive->name(4), "xl/worksheets/sheet1.xml");
  EXPECT_EQ(entry_text(*archive, 4),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
            "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">Code</t></is></c>"
            "<c r=\"B1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">Qty</t></is></c></row>"
            "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">A</t></is></c>"
            "<c r=\"B2\"><v>1</v></c></row><row r=\"3\"></row>"
            "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t xml:space=\"preserve\">B</t></is></c>"
            "<c r=\"B4\"><v>2.5e-7</v></c></row></sheetData></worksheet>");
  for (std::size_t i = 0; i < 5; ++i) {
    const fs::path part = folder / ("part" + std::to_string(i) + ".xml");
    vontrel::testing::write_text(part, entry_text(*archive, i));
    // With --noout, xmllint prints no document; its complaints go to the error stream, which is
    // piped so that a failure can show them.
    platform::ProcessSpec invocation{VONTREL_XMLLINT, {"--noout", part.string()}};
    invocation.errors = platform::Stream::pipe;
    auto lint = platform::run_process(invocation);
    ASSERT_TRUE(lint);
    EXPECT_EQ(lint->exit_code, 0) << archive->name(i) << ": " << lint->errors;
  }
}

// A cell's text as the sheet holds it: markup as entities, quotes as they
// are, the controls XML has no form for left out (tab kept), U+FFFF kept.
TEST(XlsxWorkbookWrite, CellTextBytes) {
  // The last three bytes are U+FFFF in UTF-8. The expected text keeps them and drops the two
  // controls before them.
  auto bytes = xlsx_workbook_write({"T"}, Json::array({Json::array({"a&b<c>\"d'\t\x0b\x07\xEF\xBF\xBF"})}));
  ASSERT_TRUE(bytes);
  auto archive = zip::ZipArchive::open_memory(*bytes);
  ASSERT_TRUE(archive);
  const std::string sheet = entry_text(*archive, 4);
  EXPECT_NE(
      sheet.find("<c r=\"A2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">a&amp;b&lt;c&gt;\"d'\t\xEF\xBF\xBF</t>"),
      std::string::npos)
      << sheet;
}

TEST(XlsxNumberText, IntegersAndShortestDoubles) {
  // Each number is parsed from JSON first, so its stored type is the parser's choice: "3.0"
  // becomes a double and must keep its ".0", while the largest unsigned 64-bit value stays an
  // integer and must not be rounded.
  const std::pair<const char*, const char*> cases[] = {
      {"12", "12"},
      {"-7", "-7"},
      {"3.0", "3.0"},
      {"0.25", "0.25"},
      {"1e16", "1e16"},
      {"1.5e-7", "1.5e-7"},
      {"0.00001", "0.00001"},
      {"123456789012345678", "123456789012345678"},
      {"18446744073709551615", "18446744073709551615"},
      {"12.5", "12.5"},
  };
  for (const auto& [json, text] : cases) EXPECT_EQ(xlsx_number_text(Json::parse(json)), text) << json;
}

// Each case breaks one rule, and the message is compared in full. The header and row counts are
// one past their limits: 257 and 100,001.
TEST(XlsxWorkbookWrite, Refusals) {
  const std::string too_long(32'768, 'x');
  // 32,768 characters as given but 32,767 once the control is dropped. The refusal shows that the
  // length is measured before dropping.
  const std::string long_with_controls = std::string(32'767, 'x') + "\x07";
  const Json hundred_thousand_and_one = Json(std::vector<Json>(100'001, Json::array({1})));
  const struct {
    const char* label;
    std::vector<std::string> headers;
    Json rows;
    std::string text;
  } cases[] = {
      {"no header", {}, Json::array(), "Export requires 1\u2013256 columns and at most 100,000 rows"},
      {"257 headers", std::vector<std::string>(257, "h"), Json::array(),
       "Export requires 1\u2013256 columns and at most 100,000 rows"},
      {"100,001 rows", {"h"}, hundred_thousand_and_one, "Export requires 1\u2013256 columns and at most 100,000 rows"},
      {"a short row", {"a", "b"}, Json::parse(R"([["x","y"],["x"]])"), "Export row does not match its columns"},
      {"a long header", {too_long}, Json::array(), "An Excel cell exceeds 32,767 characters"},
      {"long even with control characters",
       {"h"},
       Json::array({Json::array({long_with_controls})}),
       "An Excel cell exceeds 32,767 characters"},
  };
  for (const auto& c : cases) {
    auto bytes = xlsx_workbook_write(c.headers, c.rows);
    ASSERT_FALSE(bytes) << c.label;
    EXPECT_EQ(bytes.error().message, c.text) << c.label;
  }
  // The counterpart to the 100,001-row case: exactly 100,000 data rows are accepted, with the
  // header not counted.
  EXPECT_TRUE(xlsx_workbook_write({"h"}, Json(std::vector<Json>(100'000, Json::array({1})))));
}

// GoogleTest builds a new fixture for each test, so the recorded dialogs and the folder start
// afresh. The default rows match the single header and make a valid workbook.
class WorkbookSaveTest : public ::testing::Test {
 protected:
  vontrel::testing::TempFolder folder{"save"};
  testing::ScriptedAppHandle app;
  std::vector<std::string> headers{"Code"};
  Json rows = Json::parse(R"([["A"]])");
};

TEST_F(WorkbookSaveTest, TheDialogProposesANameAndTheChoiceIsWritten) {
  // The proposal is the last path component, with backslashes counting as separators. Where none
  // usable remains (an empty name, a trailing slash, ".."), a fixed name stands in. "Plain" shows
  // that no extension is added.
  const std::pair<const char*, const char*> names[] = {
      {"exports/Items.xlsx", "Items.xlsx"},     {"", "StockItems.xlsx"},        {"a/..", "StockItems.xlsx"},
      {"C:\\Users\\x\\List.xlsx", "List.xlsx"}, {"folder/", "StockItems.xlsx"}, {"Plain", "Plain"},
  };
  for (const auto& [filename, proposed] : names) EXPECT_EQ(export_default_file_name(filename), proposed) << filename;

  // The upper-case extension must be accepted, and the path returned as chosen.
  app.save_choice = folder / "Chosen.XLSX";
  auto saved = excel_workbook_save("x/Items.xlsx", headers, rows, app);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, folder / "Chosen.XLSX");
  EXPECT_EQ(app.save_titles, std::vector<std::string>{"Export to Excel file"});
  // Only the file name reaches the dialog, without the "x/" folder of the request.
  EXPECT_EQ(app.save_default_names, std::vector<std::string>{"Items.xlsx"});
  ASSERT_EQ(app.save_filters.size(), 1u);
  EXPECT_EQ(app.save_filters[0].name, "Excel workbook");
  EXPECT_EQ(app.save_filters[0].extensions, std::vector<std::string>{"xlsx"});
  // "PK" opens a ZIP archive's first entry, which is enough to show that a workbook was written.
  EXPECT_EQ(vontrel::testing::read_text(folder / "Chosen.XLSX").substr(0, 2), "PK");
}

TEST_F(WorkbookSaveTest, CancelRefusalsAndNoDialogForARefusedWorkbook) {
  // No save choice has been set, which the handle plays as a cancelled dialog. That is a success
  // holding no path, not an error.
  auto cancelled = excel_workbook_save("Items.xlsx", headers, rows, app);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());

  // The extension is judged on the path chosen in the dialog, and a refusal must leave no file
  // behind.
  app.save_choice = folder / "Items.csv";
  auto csv = excel_workbook_save("Items.xlsx", headers, rows, app);
  ASSERT_FALSE(csv);
  EXPECT_EQ(csv.error().message, "Save with an .xlsx filename");
  EXPECT_FALSE(fs::exists(folder / "Items.csv"));

  // The saves above went through the dialog, so the record is emptied first; an empty list
  // afterwards proves that the refused rows never opened one.
  app.save_titles.clear();
  auto refused = excel_workbook_save("Items.xlsx", {"a", "b"}, rows, app);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Export row does not match its columns");
  EXPECT_TRUE(app.save_titles.empty());
}

// A save that fails while writing must leave the existing target as it was.
TEST_F(WorkbookSaveTest, AFailedWriteKeepsThePreviousFile) {
  const fs::path target = folder / "Items.xlsx";
  vontrel::testing::write_text(target, "previous workbook");
  app.save_choice = target;
  Json big = Json::array();
  // The rows differ in letter and number to keep the compressed workbook well above the 1,024-byte
  // limit below; otherwise the write would succeed.
  for (int i = 0; i < 2000; ++i)
    big.push_back(Json::array({std::string(200, static_cast<char>('a' + i % 26)) + std::to_string(i * 7919)}));
  // The lambda confines the size limit to the save. It is gone when the lambda returns, before the
  // checks below touch the files.
  auto saved = [&] {
    testing::FileSizeLimit limit(1024);
    return excel_workbook_save("Items.xlsx", headers, big, app);
  }();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Unable to save workbook: File too large");
  EXPECT_EQ(vontrel::testing::read_text(target), "previous workbook");
  // The target is the folder's sole entry, so the failed save left no temporary file beside it.
  EXPECT_EQ(vontrel::testing::names_in(folder.path()), std::vector<std::string>{"Items.xlsx"});
}

}  // namespace
}  // namespace vontrel::import_export
