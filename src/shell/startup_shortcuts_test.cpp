/*
 * Runs the shortcut operations on real files below a temporary home and checks the results, the
 * files left behind and the exact error texts. The tests follow a shortcut from creation through
 * status to removal, under its current and its earlier name, then cover refused requests. Others
 * compare the generated entry text and pass a written entry to the system's validator program. The
 * last one resolves the user's folders from a controlled environment, where the others hand in
 * folders of their own.
 */
#include "shell/startup_shortcuts.hpp"

#include <gtest/gtest.h>

#include "testing/environment.hpp"
#include "testing/files.hpp"
#include "testing/program_runner.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::shell {
namespace {

namespace fs = std::filesystem;

// The temporary folder is declared first because `folders` is built from its path. Neither
// subfolder is created here, so a test that places files itself must make them, while
// `create_kiosk_shortcut` makes its own.
struct Home {
  testing::TempFolder home{"vontrel-home"};
  ShortcutFolders folders{home / ".config" / "autostart", home / "Desktop"};
  fs::path startup() const { return *folders.startup; }
  fs::path desktop() const { return *folders.desktop; }
};

// Need not exist: creating a shortcut uses the path's text and its parent, and does not look for
// the program on disk.
const fs::path executable = "/opt/vontrel/bin/vontrel";

TEST(StartupShortcuts, CreateCheckAndRemoveInTheStartupFolder) {
  Home h;
  // The start-up folder does not exist yet; that counts as no shortcut, not as an error, and the
  // path still tells where one would go.
  auto none = kiosk_startup_shortcut_status(h.folders);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->exists);
  EXPECT_EQ(none->path, (h.startup() / "Vontrel Self-Kiosk.desktop").string());

  // Blanks and capitals are dropped before the comparison, so this selects the start-up folder.
  auto created = create_kiosk_shortcut(h.folders, "  STARTUP ", executable, "/srv/shop");
  ASSERT_TRUE(created.has_value()) << created.error().message;
  EXPECT_EQ(*created, (h.startup() / "Vontrel Self-Kiosk.desktop").string());
  EXPECT_EQ(testing::read_text(*created), kiosk_shortcut_text(executable, "/srv/shop"));
  EXPECT_NE(fs::status(*created).permissions() & fs::perms::owner_exec, fs::perms::none);
  auto status = kiosk_startup_shortcut_status(h.folders);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exists);
  EXPECT_EQ(status->path, *created);

  auto removed = remove_kiosk_startup_shortcut(h.folders);
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  EXPECT_FALSE(removed->exists);
  // Removal reports the current name's path although nothing is there any more.
  EXPECT_EQ(removed->path, *created);
  EXPECT_FALSE(fs::exists(*created));
  EXPECT_FALSE(kiosk_startup_shortcut_status(h.folders)->exists);
}

TEST(StartupShortcuts, TheEarlierNameIsRecognisedAndReplaced) {
  Home h;
  fs::create_directories(h.startup());
  // The content is irrelevant: an entry is recognised by its name and by not being a folder.
  testing::write_text(h.startup() / "Vontrel POS-ME.desktop", "old");
  auto status = kiosk_startup_shortcut_status(h.folders);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exists);
  EXPECT_EQ(status->path, (h.startup() / "Vontrel POS-ME.desktop").string());

  // Creating under the current name also clears the earlier one from the same folder, so that the
  // session does not find two entries.
  ASSERT_TRUE(create_kiosk_shortcut(h.folders, "Startup", executable, "/srv/shop").has_value());
  EXPECT_TRUE(fs::exists(h.startup() / "Vontrel Self-Kiosk.desktop"));
  EXPECT_FALSE(fs::exists(h.startup() / "Vontrel POS-ME.desktop"));
}

TEST(StartupShortcuts, TheDesktopShortcutCleansOnlyTheDesktop) {
  Home h;
  fs::create_directories(h.startup());
  // The same earlier file is placed in both folders; the one in the start-up folder must survive a
  // request for the desktop.
  testing::write_text(h.startup() / "Vontrel POS-ME.desktop", "old");
  fs::create_directories(h.desktop());
  testing::write_text(h.desktop() / "Vontrel POS-ME.desktop", "old");
  auto created = create_kiosk_shortcut(h.folders, "desktop", executable, "/srv/shop");
  ASSERT_TRUE(created.has_value()) << created.error().message;
  EXPECT_EQ(*created, (h.desktop() / "Vontrel Self-Kiosk.desktop").string());
  // A desktop starts only an entry its owner may execute.
  EXPECT_NE(fs::status(*created).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_FALSE(fs::exists(h.desktop() / "Vontrel POS-ME.desktop"));
  EXPECT_TRUE(fs::exists(h.startup() / "Vontrel POS-ME.desktop"));
}

TEST(StartupShortcuts, RemovalOfBothNamesAndOfAFolderInTheWay) {
  Home h;
  fs::create_directories(h.startup());
  testing::write_text(h.startup() / "Vontrel Self-Kiosk.desktop", "new");
  testing::write_text(h.startup() / "Vontrel POS-ME.desktop", "old");
  ASSERT_TRUE(remove_kiosk_startup_shortcut(h.folders).has_value());
  // Both names must go in one call, which leaves the folder empty.
  EXPECT_TRUE(testing::names_in(h.startup()).empty());

  // An empty folder is the telling case, since a plain remove would delete it; the call must
  // refuse instead.
  fs::create_directories(h.startup() / "Vontrel Self-Kiosk.desktop");
  auto refused = remove_kiosk_startup_shortcut(h.folders);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "The Self-Kiosk Startup shortcut path is not a file.");
}

TEST(StartupShortcuts, RefusedRequests) {
  Home h;
  // The word must match in full once trimmed and lowered: neither the shortened `desk` nor the
  // longer `Startup folder` is accepted.
  for (const char* location : {"desk", "", "  ", "Startup folder"}) {
    auto refused = create_kiosk_shortcut(h.folders, location, executable, "/srv/shop");
    ASSERT_FALSE(refused.has_value()) << location;
    EXPECT_EQ(refused.error().message, "Shortcut location must be Desktop or Startup.") << location;
  }
  // The location is valid here, so the check of the executable is reached, and its message carries
  // the cause `gone`.
  auto no_exe = create_kiosk_shortcut(h.folders, "Desktop", fail("gone"), "/srv/shop");
  ASSERT_FALSE(no_exe.has_value());
  EXPECT_EQ(no_exe.error().message, "Cannot find the Vontrel executable: gone");

  // Both folders carry an error of their own, which the operations replace with fixed texts.
  ShortcutFolders homeless{fail("no home"), fail("no home")};
  EXPECT_EQ(kiosk_startup_shortcut_status(homeless).error().message, "Windows AppData folder is unavailable.");
  EXPECT_EQ(remove_kiosk_startup_shortcut(homeless).error().message, "Windows AppData folder is unavailable.");
  EXPECT_EQ(create_kiosk_shortcut(homeless, "Desktop", executable, "/srv").error().message,
            "Windows special folder is unavailable.");
}

TEST(StartupShortcuts, EntryTextQuotesEveryPath) {
  // No `bin` level in this path: two levels up from `/opt/vontrel/vontrel` is `/opt`, hence the
  // icon under `/opt/share`.
  EXPECT_EQ(kiosk_shortcut_text("/opt/vontrel/vontrel", "/srv/shop"),
            "[Desktop Entry]\nType=Application\nName=Vontrel Self-Kiosk\n"
            "Comment=Vontrel Self-Kiosk self scan and payment\n"
            "Exec=\"/opt/vontrel/vontrel\" \"/srv/shop\" --self-kiosk\nPath=/opt/vontrel\n"
            "Icon=/opt/share/icons/hicolor/256x256/apps/com.lumacrest.vontrel.png\n"
            "Terminal=false\n");
  // An apostrophe, a dollar, a back quote, a double quote, a percent sign and
  // a backslash stay part of the one argument.
  std::string text = kiosk_shortcut_text("/home/o'neil/app/vontrel", "/home/o'neil/$shop `x` \"q\" 50% a\\b");
  // The C++ literal adds one more layer of escaping. In the file the dollar stands as `\\$`, and
  // the single backslash in `a\b` as four: doubled once as an argument and once more as an entry
  // value.
  EXPECT_NE(text.find("Exec=\"/home/o'neil/app/vontrel\" \"/home/o'neil/\\\\$shop \\\\`x\\\\` \\\\\"q\\\\\" 50%% "
                      "a\\\\\\\\b\" --self-kiosk\n"),
            std::string::npos)
      << text;
  // `Path` is a plain value and not a command argument, so it gets no quotes and its apostrophe
  // stays as it is.
  EXPECT_NE(text.find("Path=/home/o'neil/app\n"), std::string::npos);
}

// The written file as a desktop's strict reader takes it: no error, no
// warning, not even a hint, and an icon that is the program's own as the
// install placed it (the executable's path is no image).
TEST(StartupShortcuts, TheWrittenEntryPassesAStrictReaderAndNamesTheInstalledIcon) {
  Home h;
  // Apostrophe, blank and dollar sit in the prefix, so they reach the `Exec`, `Path` and `Icon`
  // lines alike.
  const fs::path prefix = h.home / "opt" / "it's $x";
  const fs::path installed = prefix / "bin" / "vontrel";
  for (const char* location : {"Desktop", "Startup"}) {
    auto created = create_kiosk_shortcut(h.folders, location, installed, h.home / "shop 50% \"q\"");
    ASSERT_TRUE(created.has_value()) << created.error().message;
    // Needs the validator installed at this path.
    auto checked = testing::run_program("/usr/bin/desktop-file-validate", {*created});
    ASSERT_TRUE(checked.has_value()) << checked.error().message;
    EXPECT_EQ(checked->exit_code, 0) << location;
    // Both streams must be empty, as an exit code of 0 alone would not rule out a hint.
    EXPECT_EQ(checked->output + checked->errors, "") << location;
    const std::string text = testing::read_text(*created);
    // The line breaks at both ends make this match a whole line, not part of a longer one.
    const std::string icon =
        "\nIcon=" + (prefix / "share/icons/hicolor/256x256/apps/com.lumacrest.vontrel.png").string() + "\n";
    EXPECT_NE(text.find(icon), std::string::npos) << text;
  }
}

TEST(StartupShortcuts, UserFoldersFollowTheXdgSettings) {
  testing::TempFolder home{"vontrel-home"};
  testing::ScopedEnvironment home_var("HOME", home.path().string());
  // Unset so that the configuration folder falls back to `.config` below the temporary `HOME`.
  testing::ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
  auto folders = user_shortcut_folders();
  ASSERT_TRUE(folders.startup.has_value());
  EXPECT_EQ(*folders.startup, home / ".config" / "autostart");
  EXPECT_EQ(*folders.desktop, home / "Desktop");
  std::filesystem::create_directories(home / ".config");
  testing::write_text(home / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  // The folders are looked up afresh on this call, so the settings file written just before takes
  // effect.
  EXPECT_EQ(*user_shortcut_folders().desktop, home / "Schreibtisch");
}

}  // namespace
}  // namespace vontrel::shell
