#include "shell/launch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_folder.hpp"

namespace vontrel::shell {
namespace {

namespace fs = std::filesystem;

struct GrammarCase {
  std::vector<std::string> args;
  const char* folder;  // nullptr: the start fails
  bool kiosk;
  const char* error;
};

void check(const GrammarCase& c, PathStyle style, const char* working, const char* default_folder) {
  std::string trace;
  for (const auto& a : c.args) trace += "[" + a + "]";
  SCOPED_TRACE(trace);
  auto parsed = parse_launch_arguments(c.args, working, style, default_folder);
  if (c.folder == nullptr) {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, c.error);
  } else {
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->folder, c.folder);
    EXPECT_EQ(parsed->self_kiosk, c.kiosk);
  }
}

const char* usage = "Usage: vontrel.exe [\"database folder\"] [--self-kiosk]";
const char* full_path = "Use a full database folder path, for example C:\\temp\\aaa.";
const char* unicode = "The database folder must contain valid Unicode.";

TEST(LaunchGrammar, WindowsRules) {
  const GrammarCase cases[] = {
      {{}, "C:\\lumacrest\\vontrel7", false, nullptr},
      {{"--POS-ME"}, "C:\\lumacrest\\vontrel7", true, nullptr},
      {{"--self-kiosk", "--Self-Kiosk", "--pos-me"}, "C:\\lumacrest\\vontrel7", true, nullptr},
      {{"E:\\shop2", "--self-kiosk"}, "E:\\shop2", true, nullptr},
      {{"--self-kiosk", "E:\\shop2"}, "E:\\shop2", true, nullptr},
      {{"data"}, "D:\\pos\\data", false, nullptr},
      {{"\\\\server\\share\\pos"}, "\\\\server\\share\\pos", false, nullptr},
      {{"\\\\?\\C:\\pos"}, "\\\\?\\C:\\pos", false, nullptr},
      {{" spaced "}, "D:\\pos\\ spaced ", false, nullptr},
      {{"\\data"}, nullptr, false, full_path},
      {{"C:data"}, nullptr, false, full_path},
      {{"E:\\a", "E:\\b"}, nullptr, false, usage},
      {{""}, nullptr, false, usage},
      {{"--kiosk"}, nullptr, false, usage},
      {{"-x"}, nullptr, false, usage},
      {{"--self-kiosk=1"}, nullptr, false, usage},
      {{"\xff"}, nullptr, false, unicode},
      {{"--bad", "\xff"}, nullptr, false, usage},
      {{"\xc0\xaf"}, nullptr, false, unicode},
      {{"\xed\xa0\x80"}, nullptr, false, unicode},
  };
  for (const auto& c : cases) check(c, PathStyle::windows, "D:\\pos", "C:\\lumacrest\\vontrel7");
}

TEST(LaunchGrammar, LinuxRules) {
  const GrammarCase cases[] = {
      {{}, "/home/u/lumacrest/vontrel7", false, nullptr},
      {{"/srv/shop2", "--pos-me"}, "/srv/shop2", true, nullptr},
      {{"data"}, "/work/pos/data", false, nullptr},
      {{"../other"}, "/work/pos/../other", false, nullptr},
      {{"C:data"}, "/work/pos/C:data", false, nullptr},
      {{"/a", "/b"}, nullptr, false, usage},
      {{"-"}, nullptr, false, usage},
      {{"\xfe"}, nullptr, false, unicode},
  };
  for (const auto& c : cases) check(c, PathStyle::posix, "/work/pos", "/home/u/lumacrest/vontrel7");
}

TEST(LaunchGrammar, UsageTextHasItsExactLength) { EXPECT_EQ(std::string_view(usage_text).size(), 53u); }

// Kiosk mode comes from the options, any process argument (the program
// name too) or a later hand-over; each run's state is its own.
TEST(LaunchStateFlags, OptionsArgumentsAndLaterHandOver) {
  struct Case {
    bool option;
    std::vector<std::string> arguments;
    bool present;
  } cases[] = {
      {false, {"vontrel", "/srv/shop"}, false},      {true, {"vontrel"}, true},
      {false, {"vontrel", "--POS-ME"}, true},        {false, {"--self-kiosk"}, true},
      {false, {"vontrel", "--self-kiosk=1"}, false},
  };
  for (const auto& c : cases) {
    LaunchState launch({"/srv/shop", c.option}, c.arguments);
    EXPECT_EQ(launch.launch_flags_present(), c.present) << c.arguments.back();
  }
  LaunchState first({"/srv/shop", false}, {"vontrel"});
  LaunchState second({"/srv/other", false}, {"vontrel"});
  first.set_self_kiosk_flag();
  EXPECT_TRUE(first.launch_flags_present());
  EXPECT_FALSE(second.launch_flags_present());
  EXPECT_EQ(second.options().folder, "/srv/other");
}

TEST(DefaultFolder, WindowsComparisonIgnoresAsciiCaseOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\lumacrest\\vontrel7", true}, {"c:\\LUMACREST\\Vontrel7", true},  {"C:\\lumacrest\\vontrel7\\", false},
      {"C:/lumacrest/vontrel7", false},  {"D:\\lumacrest\\vontrel7", false},
  };
  for (const auto& [folder, expected] : cases)
    EXPECT_EQ(is_default_database_folder({folder, false}, PathStyle::windows, windows_default_folder), expected)
        << folder;
}

TEST(DefaultFolder, LinuxComparisonIsExact) {
  EXPECT_TRUE(is_default_database_folder({"/home/u/lumacrest/vontrel7", false}, PathStyle::posix,
                                         "/home/u/lumacrest/vontrel7"));
  EXPECT_FALSE(is_default_database_folder({"/home/u/Lumacrest/Vontrel7", false}, PathStyle::posix,
                                          "/home/u/lumacrest/vontrel7"));
}

TEST(FolderKey, WindowsSpellingsOfOneFolderShareAKey) {
  std::string key = database_folder_key("C:\\Shop\\Data", PathStyle::windows);
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(database_folder_key("c:/shop/data", PathStyle::windows), key);
  EXPECT_NE(database_folder_key("C:\\Shop\\Data2", PathStyle::windows), key);
  // Full Unicode lower-casing: "Ä" and "ä" are one folder.
  EXPECT_EQ(database_folder_key("C:\\\xc3\x84", PathStyle::windows),
            database_folder_key("C:\\\xc3\xa4", PathStyle::windows));
  EXPECT_EQ(database_folder_key("C:\\lumacrest\\vontrel7", PathStyle::windows),
            "71cf4d8558e8333f526737f1921225045b7bda55aa6858e2af34e591bfcfe3fe");
}

TEST(FolderKey, LinuxKeyIsTheExactPath) {
  // SHA-256 of "/srv/pos".
  EXPECT_EQ(database_folder_key("/srv/pos", PathStyle::posix),
            "5144ebea41262ff01dd917bc91ee3f8968e73a56039cf65c5f05a7373eb2da36");
  EXPECT_NE(database_folder_key("/srv/Pos", PathStyle::posix), database_folder_key("/srv/pos", PathStyle::posix));
  EXPECT_NE(database_folder_key("/srv\\pos", PathStyle::posix), database_folder_key("/srv/pos", PathStyle::posix));
}

class PrepareFolder : public ::testing::Test {
 protected:
  vontrel::testing::TempFolder folder_;
  fs::path root = fs::canonical(folder_.path());
};

TEST_F(PrepareFolder, CreatesParentsAndCanonicalises) {
  LaunchOptions options{(root / "a" / "b" / ".." / "c").string(), false};
  ASSERT_TRUE(prepare_database_folder(options, PathStyle::posix));
  EXPECT_EQ(options.folder, (root / "a" / "c").string());
  EXPECT_TRUE(fs::is_directory(root / "a" / "c"));
  // An existing folder is fine, and a link resolves to its target.
  fs::create_directory_symlink(root / "a" / "c", root / "link");
  LaunchOptions linked{(root / "link").string(), false};
  ASSERT_TRUE(prepare_database_folder(linked, PathStyle::posix));
  EXPECT_EQ(linked.folder, (root / "a" / "c").string());
}

TEST_F(PrepareFolder, FolderThatCannotBeCreated) {
  std::ofstream(root / "file") << "x";
  LaunchOptions options{(root / "file" / "db").string(), false};
  auto prepared = prepare_database_folder(options, PathStyle::posix);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message,
            "Cannot create database folder " + (root / "file" / "db").string() + ": Not a directory");
}

}  // namespace
}  // namespace vontrel::shell
