/*
 * Pins the exact JSON text of the reply records. A table pairs the text that to_json_text makes
 * from a filled record with the literal expected, and one parameterized test compares the two
 * strings for each row. Two plain tests go further: one iterates the Json value that to_json
 * gives, the other sends a FolderChoice through its writer and back through its reader. The
 * records are filled by position, so reordering the fields of a struct changes what a row here
 * means as well as the expected key order.
 */
#include "records/replies.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/stored_records.hpp"

namespace vontrel::records {
namespace {

// The text is rendered while the table is built, before a test body runs, so a case carries two
// finished strings and needs no knowledge of the record type behind them.
struct Golden {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string text;
  std::string expected;
};

class ReplyGolden : public testing::TestWithParam<Golden> {};

// Whole strings are compared: a moved key, an added space or a null left out fails the case.
TEST_P(ReplyGolden, CompactTextInDeclaredOrder) { EXPECT_EQ(GetParam().text, GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Records, ReplyGolden,
    testing::Values(
        Golden{"ok", to_json_text(OkReply{true}), R"({"ok":true})"},
        Golden{"print_pdf_success", to_json_text(PrintPdfReply{true, "EPSON TM", false, std::nullopt}),
               R"({"ok":true,"printer":"EPSON TM","cancelled":false,"error":null})"},
        Golden{"print_pdf_failure", to_json_text(PrintPdfReply{false, std::nullopt, false, "Missing printer"}),
               R"({"ok":false,"printer":null,"cancelled":false,"error":"Missing printer"})"},
        Golden{"unzip", to_json_text(UnzipReply{true, {0, 83, 255}}), R"({"ok":true,"database":[0,83,255]})"},
        Golden{"saved_file_cancelled", to_json_text(SavedFileReply{false, true, std::nullopt}),
               R"({"ok":false,"canceled":true,"path":null})"},
        Golden{"printers_none", to_json_text(PrintersReply{}),
               R"({"printers":[],"defaultPrinter":"","raw":[],"error":null})"},
        Golden{"printers_two", to_json_text(PrintersReply{{"A", "B"}, "A", {}, std::nullopt}),
               R"({"printers":["A","B"],"defaultPrinter":"A","raw":[],"error":null})"},
        Golden{"path", to_json_text(PathReply{true, "C:\\db\\vontrel-0001.sqlite"}),
               R"({"ok":true,"path":"C:\\db\\vontrel-0001.sqlite"})"},
        Golden{"database_file",
               to_json_text(DatabaseFileReply{true, "/d/x.sqlite", false, "none", "", std::nullopt, std::nullopt}),
               R"({"ok":true,"path":"/d/x.sqlite","existed":false,"companions":"none",)"
               R"("companionsReason":"","companionsKept":null,"recordTrouble":null})"},
        Golden{"database_file_companions",
               to_json_text(DatabaseFileReply{true, "/d/x.sqlite", true, "setAside", "why", "/d/x-251214-0001.sqlite",
                                              "cannot"}),
               R"({"ok":true,"path":"/d/x.sqlite","existed":true,"companions":"setAside","companionsReason":"why",)"
               R"("companionsKept":"/d/x-251214-0001.sqlite","recordTrouble":"cannot"})"},
        Golden{"launch_mode", to_json_text(LaunchModeReply{true, true}), R"({"ok":true,"posMe":true})"},
        Golden{"database_check", to_json_text(DatabaseCheckReply{false, "p", {"line one\nline two", "caf\u00e9"}}),
               "{\"ok\":false,\"path\":\"p\",\"messages\":[\"line one\\nline two\",\"caf\u00e9\"]}"},
        Golden{"query_rows",
               to_json_text(QueryRowsReply{{"b", "a"}, {Json::parse(R"({"b":1.0,"a":"x"})"), Json::parse("{}")}}),
               R"({"columns":["b","a"],"rows":[{"b":1.0,"a":"x"},{}]})"},
        Golden{"file_exists", to_json_text(FileExistsReply{true, "/x", 18446744073709551615ull}),
               R"({"exists":true,"path":"/x","sizeBytes":18446744073709551615})"},
        Golden{"export_data", to_json_text(ExportDataReply{true, {1, 2}}), R"({"ok":true,"data":[1,2]})"},
        Golden{"window_state", to_json_text(WindowStateReply{true, true, false}),
               R"({"ok":true,"maximized":true,"fullscreen":false})"},
        Golden{"execute", to_json_text(ExecuteReply{true, 3, -9}), R"({"ok":true,"changes":3,"lastInsertRowid":-9})"},
        Golden{"recover_cancelled", to_json_text(RecoverReply{false, true, false, "", ""}),
               R"({"ok":false,"canceled":true,"active":false,"path":"","originalPath":""})"},
        Golden{"shortcut", to_json_text(ShortcutStatusReply{true, false, "/s.desktop"}),
               R"({"ok":true,"exists":false,"path":"/s.desktop"})"},
        Golden{"service_state", to_json_text(ServiceStateReply{true, true, true, false, "Running", std::nullopt}),
               R"({"supported":true,"installed":true,"running":true,"started":false,"state":"Running","error":null})"},
        Golden{"launch", to_json_text(LaunchReply{true, "/bin/x", 4294967295u}),
               R"({"ok":true,"path":"/bin/x","processId":4294967295})"},
        Golden{"templates", to_json_text(TemplatesReply{true, "/t/demo.sqlite", "/t/blank.sqlite"}),
               R"({"ok":true,"demoPath":"/t/demo.sqlite","blankPath":"/t/blank.sqlite"})"},
        Golden{"backup_file_choice", to_json_text(BackupFileChoice{"b.zip", "/x/b.zip"}),
               R"({"name":"b.zip","path":"/x/b.zip"})"},
        Golden{"escapes", to_json_text(PathReply{true, std::string("q\"b\\s/\t\x01", 8)}),
               R"({"ok":true,"path":"q\"b\\s/\t\u0001"})"}),
    [](const testing::TestParamInfo<Golden>& info) { return std::string(info.param.name); });

// A default record has no error text, yet its key must still be there. A Json that sorted its keys
// would give "error" first and fail.
TEST(ReplyJson, ValueKeepsDeclaredOrder) {
  Json j = to_json(ServiceStateReply{});
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"supported", "installed", "running", "started", "state", "error"}));
}

TEST(FolderChoiceFile, WritesAndReadsBack) {
  auto bytes = write_folder_choice(FolderChoice{"D:\\Scale"});
  // Fatal on failure, because the lines below dereference the result.
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, R"({"folder":"D:\\Scale"})");
  // 10 bytes for {"folder": then 11 for the quoted path, whose backslash is doubled, and 1 for the
  // closing brace.
  EXPECT_EQ(bytes->size(), 22u);
  auto back = parse_folder_choice(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->folder, std::filesystem::path("D:\\Scale"));

  // The byte 0xFF occurs nowhere in valid UTF-8, so the writer must answer with an error and give
  // no text.
  auto broken = write_folder_choice(FolderChoice{std::filesystem::path(std::string("/x/\xff"))});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace vontrel::records
