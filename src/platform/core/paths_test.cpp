/*
 * Checks how the runtime, home, download and default database folders are worked out from
 * environment variables, the password database and the text of a user-dirs file. The usual path is
 * to point a variable at a temporary folder, call the function, then compare the returned path
 * and, for folders it creates, their kind or mode. The environment is shared by the whole process,
 * so each guard is declared before the call it serves and stays in scope through it. Expected
 * answers change with the variables inside one run, so a function that kept its first answer would
 * fail here. Refusals are compared by message, which makes that wording part of the contract.
 */
#include "platform/core/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "testing/environment.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::platform {
namespace {

namespace fs = std::filesystem;
using vontrel::testing::ScopedEnvironment;
using vontrel::testing::TempFolder;
using vontrel::testing::write_text;

// Uses lstat, so a link is judged by its own mode and not by its target's. A path that cannot be
// read gives 0, which can never pass for the 0700 the callers expect. The mask keeps the nine
// permission bits only.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// An empty path stands for a user without an entry; the caller must rule that out before building
// on the result.
fs::path password_entry_home() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr ? fs::path(entry->pw_dir) : fs::path();
}

TEST(RuntimeDir, CreatesPrivateFolders) {
  TempFolder root;
  {
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", root.path().string());
    auto folder = runtime_dir();
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, root / "vontrel");
    EXPECT_EQ(mode_of(*folder), 0700u);
  }
  {
    // Without a runtime folder (or with a relative one, which does not
    // count) a private folder of this user under TMPDIR stands in.
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "relative/run");
    ScopedEnvironment temporary("TMPDIR", root.path().string());
    auto folder = runtime_dir();
    ASSERT_TRUE(folder) << folder.error().message;
    // Both levels are made by the call, so both must come out as 0700, not just the innermost one.
    const fs::path base = root / ("vontrel-" + std::to_string(::getuid()));
    EXPECT_EQ(*folder, base / "vontrel");
    EXPECT_EQ(mode_of(base), 0700u);
    EXPECT_EQ(mode_of(*folder), 0700u);
  }
}

// Whatever already sits at the folder's name must be refused, not repaired. The three modes keep
// the owner's full access and add a single right each, so 0750, 0701 and 0720 each fail for that
// addition alone. They are set by chmod because the umask would cut down a mode given at creation.
TEST(RuntimeDir, RefusesFoldersThatAreNotPrivate) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path& folder);
  };
  const Case cases[] = {
      {"group may read", [](const fs::path& f) { fs::create_directory(f), ::chmod(f.c_str(), 0750); }},
      {"others may enter", [](const fs::path& f) { fs::create_directory(f), ::chmod(f.c_str(), 0701); }},
      {"group may write", [](const fs::path& f) { fs::create_directory(f), ::chmod(f.c_str(), 0720); }},
      {"a link to a folder", [](const fs::path& f) { fs::create_directory_symlink("/tmp", f); }},
      {"a file", [](const fs::path& f) { write_text(f, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case leaves the name "vontrel" free for the next plant.
    TempFolder root;
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", root.path().string());
    c.plant(root / "vontrel");
    auto folder = runtime_dir();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message,
              "Cannot use " + (root / "vontrel").string() + ": it is not a private folder of this user");
  }
}

TEST(RuntimeDir, RefusesAFolderOfAnotherUser) {
  TempFolder root;
  ScopedEnvironment unset("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnvironment temporary("TMPDIR", root.path().string());
  const fs::path base = root / ("vontrel-" + std::to_string(::getuid()));
  fs::create_directory(base);
  ::chmod(base.c_str(), 0700);
  // Without the right to give the folder away it would still belong to this user and be accepted,
  // so the test is skipped. With mode 0700 already set, the owner is the only ground for refusal,
  // and the error names the outer folder, where the check stops.
  if (::chown(base.c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "giving a folder away needs root (scripts/check-network-lab runs it as root)";
  auto folder = runtime_dir();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "Cannot use " + base.string() + ": it is not a private folder of this user");
}

TEST(HomeDir, FollowsHomeElseThePasswordDatabase) {
  {
    ScopedEnvironment home("HOME", "/home/cashier");
    EXPECT_EQ(*home_dir(), fs::path("/home/cashier"));
    EXPECT_EQ(*default_database_folder(), fs::path("/home/cashier/lumacrest/vontrel7"));
  }
  const fs::path entry = password_entry_home();
  // An empty entry would turn the expected path into the relative "lumacrest/vontrel7".
  ASSERT_FALSE(entry.empty());
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnvironment home("HOME", value);
    auto folder = default_database_folder();
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, entry / "lumacrest" / "vontrel7");
  }
}

// The value must be quoted, closed and absolute once $HOME is replaced; blanks around the name and
// a missing last newline do no harm. Of two entries the later wins, so "a" then "b" gives home/b.
// A backslash keeps the next quote or backslash as a plain character.
TEST(UserDirsFile, DownloadEntryAsTheConventionReadsIt) {
  const fs::path home = "/home/cashier";
  struct Case {
    const char* text;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Muat turun\"\n",
       home / "Muat turun"},
      {"  XDG_DOWNLOAD_DIR = \"/srv/shared/downloads\"", fs::path("/srv/shared/downloads")},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", home},
      {"XDG_DOWNLOAD_DIR=\"$HOME/say \\\"hi\\\" \\\\ there\"\n", home / "say \"hi\" \\ there"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", home / "b"},
      {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unfinished\n", std::nullopt},
      {"#XDG_DOWNLOAD_DIR=\"$HOME/off\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"$HOME/other\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(user_dirs_download_dir(c.text, home), c.expected) << c.text;
}

// Member order matters: home_ must exist before HOME is pointed at it, and being destroyed last it
// outlives both guards. XDG_CONFIG_HOME is cleared so that the real user's settings cannot decide
// the result.
class DownloadDir : public ::testing::Test {
 protected:
  TempFolder home_;
  ScopedEnvironment home_variable_{"HOME", home_.path().string()};
  ScopedEnvironment config_variable_{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(DownloadDir, ReadsTheUserDirsFileAndCreatesTheFolder) {
  fs::create_directories(home_ / ".config");
  write_text(home_ / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Muat turun\"\n");
  auto folder = download_dir();
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, home_ / "Muat turun");
  EXPECT_TRUE(fs::is_directory(*folder));
}

TEST_F(DownloadDir, ConfigHomeNamesTheFileElsewhere) {
  TempFolder config;
  // Lies over the fixture's cleared variable. The entry names a folder outside home, so falling
  // back to home's Downloads could not pass by chance.
  ScopedEnvironment config_variable("XDG_CONFIG_HOME", config.path().string());
  write_text(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + (config / "dl").string() + "\"\n");
  auto folder = download_dir();
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, config / "dl");
  EXPECT_TRUE(fs::is_directory(*folder));
}

TEST_F(DownloadDir, WithoutAnEntryTheHomeDownloadsFolderIsMade) {
  auto folder = download_dir();
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, home_ / "Downloads");
  EXPECT_TRUE(fs::is_directory(*folder));
}

// The entry stands at the file's end, after comment lines that fill it to
// its size: a file of exactly the limit is read, one byte more is not read
// at all.
TEST_F(DownloadDir, AUserDirsFilePastItsLimitIsNotRead) {
  const std::string entry = "XDG_DOWNLOAD_DIR=\"$HOME/Muat turun\"\n";
  struct Case {
    std::size_t size;
    fs::path expected;
  };
  const Case cases[] = {
      {user_dirs_file_limit, home_ / "Muat turun"},
      {user_dirs_file_limit + 1, home_ / "Downloads"},
  };
  fs::create_directories(home_ / ".config");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes");
    std::string text;
    while (text.size() + entry.size() < c.size) {
      const std::size_t room = c.size - entry.size() - text.size();
      // Each comment line takes 80 bytes or what is left. The entry is 36 bytes, so 65536 needs
      // 65500 of filler: 818 full lines and one of 60. With a single byte left, the "#" itself
      // becomes the newline.
      text += "#" + std::string(std::min<std::size_t>(room, 80) - 1, ' ');
      text.back() = '\n';
    }
    text += entry;
    // Guards the boundary itself: one byte off in the filler and the two cases would no longer sit
    // on either side of the limit.
    ASSERT_EQ(text.size(), c.size);
    write_text(home_ / ".config" / "user-dirs.dirs", text);
    auto folder = download_dir();
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, c.expected);
  }
}

TEST_F(DownloadDir, AFileInTheFoldersPlaceIsAnError) {
  write_text(home_ / "Downloads", "not a folder");
  auto folder = download_dir();
  ASSERT_FALSE(folder);
  // Only the start of the message is fixed; the reason after the path is left open.
  EXPECT_TRUE(
      folder.error().message.starts_with("Cannot create the Downloads folder " + (home_ / "Downloads").string()))
      << folder.error().message;
}

}  // namespace
}  // namespace vontrel::platform
