/*
 * Runs the spreadsheet commands through a real dispatcher built from this folder's command table,
 * with a scripted application handle in place of dialogs, resource folder and opener. Each test
 * sends JSON payloads by command name and compares the reply, success or rejection, with the exact
 * text expected or its beginning. Workbooks and templates live in a temporary folder. One test
 * also checks memory growth during a large read.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/test_support.hpp"
#include "import_export/command_bindings.hpp"
#include "import_export/test_support.hpp"
#include "import_export/xlsx_writer.hpp"
#include "testing/files.hpp"
#include "testing/peak_memory.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::import_export {
namespace {

namespace fs = std::filesystem;
using commands::testing::ok;
using commands::testing::rejected;

class SpreadsheetCommandsTest : public ::testing::Test {
 protected:
  // Sends one command and returns its reply. The check is an EXPECT because a googletest ASSERT
  // cannot be used in a function that returns a value.
  commands::InvokeReply call(const std::string& name, Json payload) {
    commands::testing::Probe probe(name, std::move(payload));
    EXPECT_TRUE(dispatcher.dispatch(probe.request)) << name;
    return probe.answer();
  }

  vontrel::testing::TempFolder folder{"commands"};
  shared::BlockingPool pool{2};
  commands::PoolRuntime runtime{pool, pool};
  testing::ScriptedAppHandle app;
  StateRegistry state;
  // The dispatcher holds pointers to the runtime, handle and registry, and the runtime is built on
  // the pool. Declaring it last means it is built after them and destroyed before them.
  commands::CommandDispatcher dispatcher{commands::CommandServices{&runtime, &app, &state},
                                         commands::testing::composed({command_bindings()})};
};

TEST_F(SpreadsheetCommandsTest, ReadAndSelect) {
  auto bytes = xlsx_workbook_write({"Code", "Qty"}, Json::parse(R"([["A",1]])"));
  ASSERT_TRUE(bytes);
  vontrel::testing::write_text(folder / "in.xlsx", std::string(bytes->begin(), bytes->end()));
  // The first row comes back as headers, and the integer 1 returns as 1.0.
  EXPECT_EQ(call("read_import_xlsx", {{"path", (folder / "in.xlsx").string()}}),
            ok(R"([{"name":"Items","startRow":1,"headers":["Code","Qty"],"rows":[["A",1.0]]}])"));
  // No book.xls exists in this test, yet the reply is about the file type, so the extension is
  // judged before the file is missed.
  EXPECT_EQ(call("read_import_xlsx", {{"path", "book.xls"}}), rejected("Select an .xlsx file"));
  EXPECT_EQ(
      call("read_import_xlsx", Json::object()),
      rejected(
          "invalid args `path` for command `read_import_xlsx`: command read_import_xlsx missing required key path"));

  // No choice is scripted yet, which stands for a dialog closed without picking a file.
  EXPECT_EQ(call("select_import_xlsx", Json::object()), ok("null"));
  app.open_dialog.choice = folder / "picked.xlsx";
  EXPECT_EQ(call("select_import_xlsx", Json::object()), ok("\"" + (folder / "picked.xlsx").string() + "\""));
}

// Two cells, A1 and IV100001, make a sheet of 100,000 rows of 256 values
// each: an answer of about 128 MB from a workbook of a few kilobytes. It is
// written without a value for every cell, so the read needs little more
// memory than the answer itself.
TEST_F(SpreadsheetCommandsTest, ASparseWorkbookCostsNoMoreThanTwiceItsAnswer) {
  // Column IV is number 9 * 26 + 22 = 256. Row 1 gives the headers, so rows 2 to 100001 are the
  // 100,000 data rows.
  const auto workbook =
      testing::raw_workbook({{"S", R"(<sheetData><row r="1"><c r="A1"><v>7</v></c></row>)"
                                   R"(<row r="100001"><c r="IV100001"><v>2.5</v></c></row></sheetData>)"}});
  ASSERT_LT(workbook.size(), 4096u);
  vontrel::testing::write_text(folder / "sparse.xlsx", std::string(workbook.begin(), workbook.end()));

  commands::testing::Probe probe("read_import_xlsx", {{"path", (folder / "sparse.xlsx").string()}});
  // The watch starts after the probe is built and is read before the expected strings are made, so
  // neither adds to the growth measured.
  const vontrel::testing::PeakMemoryWatch memory;
  ASSERT_TRUE(dispatcher.dispatch(probe.request));
  const commands::InvokeReply answer = probe.answer();
  const std::int64_t growth = memory.growth();
  ASSERT_TRUE(answer.ok) << answer.text.substr(0, 200);

  // The numeric header cell 7 is expected as the text "7", and the 255 headers without a cell as
  // empty strings.
  std::string head = R"([{"name":"S","startRow":1,"headers":["7")";
  for (int j = 1; j < 256; ++j) head += R"(,"")";
  head += R"(],"rows":[)";
  // An empty row is 1 + 4 + 255 * 5 + 1 = 1281 characters, 1282 with its comma; times 100,000 that
  // is about 128 MB.
  std::string empty_row = "[null";
  for (int j = 1; j < 256; ++j) empty_row += ",null";
  empty_row += "]";
  // Cutting five characters removes the final "null]", so 2.5 takes the place of the 256th value.
  const std::string last_row = empty_row.substr(0, empty_row.size() - 5) + "2.5]";
  const std::string tail = "]}]";
  const std::size_t rows = 100000;
  // Checking the whole length first keeps the index in the loop below within the text. The last
  // row has no comma after it, so it is counted apart.
  ASSERT_EQ(answer.text.size(), head.size() + (rows - 1) * (empty_row.size() + 1) + last_row.size() + tail.size());
  std::string_view rest(answer.text);
  ASSERT_TRUE(rest.starts_with(head));
  rest.remove_prefix(head.size());
  // The view is shortened row by row without copying, and a mismatch reports the row number
  // instead of printing the whole answer.
  for (std::size_t i = 0; i + 1 < rows; ++i) {
    ASSERT_TRUE(rest.starts_with(empty_row) && rest[empty_row.size()] == ',') << "row " << i;
    rest.remove_prefix(empty_row.size() + 1);
  }
  EXPECT_EQ(rest, last_row + tail);
  // The answer text itself accounts for half of this limit, leaving about another 128 MB for the
  // reading.
  EXPECT_LT(growth, 2 * static_cast<std::int64_t>(answer.text.size()));
}

TEST_F(SpreadsheetCommandsTest, Export) {
  const Json args = {{"filename", "Items.xlsx"}, {"headers", {"Code"}}, {"rows", Json::parse(R"([["A"]])")}};
  // With no save choice scripted, the export succeeds with null.
  EXPECT_EQ(call("export_stock_items_xlsx", args), ok("null"));
  app.save_choice = folder / "out.xlsx";
  EXPECT_EQ(call("export_stock_items_xlsx", args), ok("\"" + (folder / "out.xlsx").string() + "\""));
  EXPECT_TRUE(fs::exists(folder / "out.xlsx"));

  // The same arguments with a flat list fail in rows_arg, before the save dialog. Just the start
  // of the message is compared, as the rest comes from the value reader.
  Json flat = args;
  flat["rows"] = Json::parse(R"(["A"])");
  const auto refused = call("export_stock_items_xlsx", flat);
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.text.starts_with("invalid args `rows` for command `export_stock_items_xlsx`: ")) << refused.text;
}

TEST_F(SpreadsheetCommandsTest, OpenImportTemplate) {
  // Modes are case-sensitive: "Items" is unknown, while "items" passes that check and fails on the
  // unset resource folder.
  EXPECT_EQ(call("open_import_template", {{"mode", "Items"}}), rejected("Unknown Excel import template"));
  EXPECT_EQ(call("open_import_template", {{"mode", "items"}}),
            rejected("The program's resource folder could not be found"));
  app.resources = folder.path();
  fs::create_directories(folder / "static" / "templates");
  // The content need not be a real workbook, because the scripted opener merely records the path.
  vontrel::testing::write_text(folder / "static" / "templates" / "CustomerList.xlsx", "t");
  app.opener_works = true;
  const std::string path = (folder / "static" / "templates" / "CustomerList.xlsx").string();
  // When the opener succeeds, the template is opened where it lies: saved is false and the path is
  // the template's own.
  EXPECT_EQ(call("open_import_template", {{"mode", "customers"}}),
            ok(R"({"saved":false,"filename":"CustomerList.xlsx","path":")" + path + "\"}"));
}

}  // namespace
}  // namespace vontrel::import_export
