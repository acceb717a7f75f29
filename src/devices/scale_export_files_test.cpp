/*
 * Checks the export folder code against real files in a temporary folder. Name and prefix rules
 * are tested as tables, while the folder tests build an ExportBench, pick a folder and then change
 * the disk behind the code's back to see which writes are refused. Error messages are mostly
 * compared word for word, so rewording one in the code breaks a test here. Folder listings are
 * compared as well, to show that temporary files are gone.
 */
#include "devices/scale_export_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "testing/temp_folder.hpp"

namespace vontrel::devices {
namespace {

namespace fs = std::filesystem;

// The rows sit on both sides of each limit: COM0 against COM9, CONSOLE against CON, 255 units
// against 256. "\xC2\x85" is one C1 control character in UTF-8, and "bad\xFF" is not valid UTF-8
// at all.
TEST(ExportFileName, WindowsNameRules) {
  std::string emoji_127;
  // Each emoji is four bytes but two UTF-16 units, so 127 of them make 254. One more letter
  // reaches the limit of 255 and two exceed it, which a count of bytes or characters would not
  // show.
  for (int i = 0; i < 127; ++i) emoji_127 += "\xF0\x9F\x98\x80";
  const std::pair<std::string, bool> cases[] = {
      {"plu.txt", true},
      {"COM0.txt", true},
      {"CONSOLE.txt", true},
      {".plu", true},
      {std::string(255, 'a'), true},
      {emoji_127 + "a", true},
      {"CON", false},
      {"con.txt", false},
      {"Lpt1.csv", false},
      {"COM9", false},
      {"nul.tar.gz", false},
      {"..", false},
      {".", false},
      {"a.", false},
      {"a ", false},
      {"a/b", false},
      {"a:b", false},
      {"a\\b", false},
      {"a|b", false},
      {"a\"b", false},
      {"a\x1F", false},
      {"a\xC2\x85", false},
      {std::string(256, 'a'), false},
      {emoji_127 + "ab", false},
      {"", false},
      {"bad\xFF", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(export_file_name_ok(name), ok) << name;
}

// The last row shows the lossy conversion: the stray byte 0xFF comes out as U+FFFD, the three
// bytes EF BF BD.
TEST(StripVerbatimPrefix, ShowsPlainPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(\\?\C:\Labels)", R"(C:\Labels)"},
      {R"(\\?\UNC\server\share\Labels)", R"(\\server\share\Labels)"},
      {"/home/u/Labels", "/home/u/Labels"},
      {"/home/u/\xFF", "/home/u/\xEF\xBF\xBD"},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(strip_verbatim_prefix(path), shown);
}

// Binary mode keeps the bytes as they are on disk, so the comparison is exact.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The app data folder and the folders a user may pick, in one temporary
// folder.
struct ExportBench {
  // Declared first because `labels` is built from it; as the first member it is also destroyed
  // last.
  vontrel::testing::TempFolder root{"vontrel-export"};
  DeviceEnvironment env{platform::SerialPortFolder("/nonexistent")};
  fs::path labels = root / "shop" / "Labels";
  ExportBench() {
    // Only the path is set and the folder is not created, so the first pick has to create
    // config/app itself. `labels` does have to exist, since a pick refuses a missing folder.
    env.app_data_folder = root / "config" / "app";
    fs::create_directories(labels);
  }
  // Spelled out here instead of asking scale_export_prefs_path, so a change of the file's name or
  // place shows up as a failure.
  fs::path prefs() const { return root / "config" / "app" / "scale-export-folder.json"; }
  Result<std::string> write(std::string_view name, std::string_view content) {
    return scale_export_folder_write(env, prefs(), name, content);
  }
  // Nothing but the named files in the folder (no temporary file).
  std::vector<std::string> entries(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // directory_iterator returns entries in no fixed order, so they are sorted before being
    // compared.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(ScaleExportFolder, PickGetWriteAndClear) {
  ExportBench bench;
  EXPECT_EQ(scale_export_get_folder(bench.env).value(), std::nullopt);
  EXPECT_EQ(bench.write("plu.txt", "x").error().message, "No export folder set. Select an export folder first.");

  // The dialog's answer is shown as picked; the canonical form is stored.
  const fs::path picked = bench.root / "shop" / "." / "Labels";
  EXPECT_EQ(scale_export_pick_folder(bench.env, picked).value(), picked.string());
  const fs::path canonical = fs::canonical(bench.labels);
  EXPECT_EQ(read_text(bench.prefs()), R"({"folder":")" + canonical.string() + R"("})");
  EXPECT_EQ(scale_export_get_folder(bench.env).value(), canonical.string());

  EXPECT_EQ(bench.write("plu.txt", "first").value(), "plu.txt");
  // The second write goes to the same name, so it must replace the first file whole and leave
  // neither a second file nor a temporary one.
  EXPECT_EQ(bench.write("plu.txt", "Caf\xC3\xA9 second").value(), "plu.txt");
  EXPECT_EQ(read_text(bench.labels / "plu.txt"), "Caf\xC3\xA9 second");
  EXPECT_EQ(bench.entries(bench.labels), std::vector<std::string>{"plu.txt"});
  // The preference file is written through a temporary file too, so its folder gets the same
  // check.
  EXPECT_EQ(bench.entries(bench.prefs().parent_path()), std::vector<std::string>{"scale-export-folder.json"});

  // A cancelled dialog changes nothing.
  EXPECT_EQ(scale_export_pick_folder(bench.env, std::nullopt).value(), std::nullopt);
  EXPECT_EQ(scale_export_get_folder(bench.env).value(), canonical.string());

  EXPECT_TRUE(scale_export_clear_folder(bench.env));
  // The second call finds no file and must still succeed.
  EXPECT_TRUE(scale_export_clear_folder(bench.env));
  EXPECT_EQ(scale_export_get_folder(bench.env).value(), std::nullopt);
}

// Both refusals happen before the preference file is touched: a missing folder fails to resolve,
// and a plain file resolves but is not a folder.
TEST(ScaleExportFolder, RefusedPicksKeepThePreviousChoice) {
  ExportBench bench;
  ASSERT_TRUE(scale_export_pick_folder(bench.env, bench.labels));
  auto missing = scale_export_pick_folder(bench.env, bench.root / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Cannot open export folder: No such file or directory (os error 2)");
  std::ofstream(bench.root / "file.txt") << "x";
  EXPECT_EQ(scale_export_pick_folder(bench.env, bench.root / "file.txt").error().message,
            "Select an existing export folder.");
  EXPECT_EQ(scale_export_get_folder(bench.env).value(), fs::canonical(bench.labels).string());

  DeviceEnvironment no_app_data{platform::SerialPortFolder("/nonexistent")};
  // The environment holds an error in place of the path, and both commands must hand its message
  // on unchanged.
  no_app_data.app_data_folder = fail("The app data folder is unknown");
  EXPECT_EQ(scale_export_pick_folder(no_app_data, bench.labels).error().message, "The app data folder is unknown");
  EXPECT_EQ(scale_export_get_folder(no_app_data).error().message, "The app data folder is unknown");
}

TEST(ScaleExportFolder, BrokenPreferenceFiles) {
  // In order: a relative folder, text that is not JSON, valid JSON followed by extra text, and an
  // object without the folder key. The bench is rebuilt for each row, so no state carries over.
  for (const char* text : {R"({"folder":"Labels"})", "not json", R"({"folder":"/a"} x)", R"({"other":"/a"})"}) {
    ExportBench bench;
    fs::create_directories(bench.prefs().parent_path());
    std::ofstream(bench.prefs()) << text;
    EXPECT_EQ(scale_export_get_folder(bench.env).error().message,
              "Invalid saved export folder. Select the folder again.")
        << text;
    EXPECT_EQ(bench.write("a.txt", "x").error().message, "Invalid saved export folder. Select the folder again.");
  }
}

TEST(ScaleExportFolder, WritesAreRefusedWhenTheFolderOrDestinationChanged) {
  ExportBench bench;
  ASSERT_TRUE(scale_export_pick_folder(bench.env, bench.labels));
  EXPECT_EQ(bench.write("CON.txt", "x").error().message,
            "Enter a valid filename without a folder path or reserved characters.");

  fs::create_directory(bench.labels / "plu.txt");
  // The link's target does not exist, so a check that followed the link would take this for a new
  // file. The later exists() check shows that nothing was created through it.
  fs::create_symlink(bench.root / "elsewhere.txt", bench.labels / "link.txt");
  for (const char* name : {"plu.txt", "link.txt"})
    EXPECT_EQ(bench.write(name, "x").error().message,
              "Export filename must refer to a regular file, not a folder or link.");
  EXPECT_FALSE(fs::exists(bench.root / "elsewhere.txt"));

  // A component of the remembered path swapped for a link to another folder.
  fs::rename(bench.root / "shop", bench.root / "old-shop");
  fs::create_directories(bench.root / "other" / "Labels");
  fs::create_directory_symlink(bench.root / "other", bench.root / "shop");
  EXPECT_EQ(bench.write("a.txt", "x").error().message, "Export folder changed. Select it again.");
  EXPECT_TRUE(fs::is_empty(bench.root / "other" / "Labels"));

  // The remembered folder deleted: still shown, but not written.
  fs::remove(bench.root / "shop");
  fs::remove_all(bench.root / "old-shop");
  EXPECT_EQ(bench.write("a.txt", "x").error().message,
            "Export folder is unavailable. Select it again: No such file or directory (os error 2)");
  // The root is resolved and the rest appended as text, because canonical() would fail on the
  // deleted folder.
  EXPECT_EQ(scale_export_get_folder(bench.env).value(), fs::canonical(bench.root.path()).string() + "/shop/Labels");
}

TEST(ReplaceFileAtomically, AFailedReplacementLeavesNoTemporaryFile) {
  ExportBench bench;
  // A destination that cannot be replaced: a folder that holds a file.
  fs::create_directories(bench.labels / "taken");
  std::ofstream(bench.labels / "taken" / "inside") << "x";
  // The temporary file is written in full and only the rename fails, so this covers the cleanup
  // after a failed rename. The system's part of the message is left open.
  auto replaced = replace_file_atomically(bench.env, bench.labels / "taken", "new");
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().message.starts_with("Cannot save export file: ")) << replaced.error().message;
  EXPECT_EQ(bench.entries(bench.labels), std::vector<std::string>{"taken"});

  // Taken temporary names are passed over.
  const auto next = bench.env.export_temp_counter.load();
  for (std::uint64_t i = next; i < next + 3; ++i)
    std::ofstream(bench.labels / fmt::format(".vontrel-export-{}-{}.tmp", ::getpid(), i)) << "other";
  ASSERT_TRUE(replace_file_atomically(bench.env, bench.labels / "plu.txt", "data"));
  EXPECT_EQ(read_text(bench.labels / "plu.txt"), "data");
  // Five entries: "taken", the three files that held the names, and plu.txt. Files found under a
  // taken name are not deleted.
  EXPECT_EQ(bench.entries(bench.labels).size(), 5u);

  EXPECT_EQ(replace_file_atomically(bench.env, "plu.txt", "x").error().message, "Invalid export destination.");
}

}  // namespace
}  // namespace vontrel::devices
