/*
 * Launches small shell scripts for real and checks where they ran and with how many arguments.
 * `marker_program` makes a script that leaves a file in its working folder, and `wait_for_text`
 * polls for that file because the launch does not wait for the program. Refused paths are compared
 * by their exact messages, and the dialog filter by its full list.
 */
#include "shell/welcome_media.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::shell {
namespace {

namespace fs = std::filesystem;

// A program that writes its working folder and its argument count, then
// ends.
fs::path marker_program(const testing::TempFolder& folder) {
  // The blank in the name shows that the path is not split into a program and an argument.
  fs::path program = folder / "after export";
  // `ran.txt` is a relative name, so the place where it appears already reveals the working
  // folder.
  testing::write_text(program, "#!/bin/sh\npwd > ran.txt\necho $# >> ran.txt\n");
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

std::string wait_for_text(const fs::path& path) {
  // Gives up after 3000 rounds of 20 ms, about 60 seconds; a file that appears ends the wait
  // early.
  for (int i = 0; i < 3000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The file exists as soon as the script opens it, before both lines are in, so the script gets a
  // moment to finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(path) ? testing::read_text(path) : "";
}

TEST(LaunchExecutable, StartsTheChosenFileAloneInItsFolder) {
  testing::TempFolder folder;
  fs::path program = marker_program(folder);
  // Wrapped in quotes and blanks as a user might paste it; both must be dropped.
  auto launched = launch_executable(" \"" + program.string() + "\" ");
  ASSERT_TRUE(launched.has_value()) << launched.error().message;
  EXPECT_EQ(launched->path, fs::canonical(program).string());
  EXPECT_GT(launched->process_id, 0);
  // The final `0` is the argument count. The folder is made canonical because the program starts
  // in its resolved folder.
  EXPECT_EQ(wait_for_text(folder / "ran.txt"), fs::canonical(folder.path()).string() + "\n0\n");
}

TEST(LaunchExecutable, ALinkStartsItsTarget) {
  testing::TempFolder folder;
  fs::path program = marker_program(folder);
  // The link sits in another folder than its target, so a marker file beside the target proves
  // which of the two became the working folder.
  fs::create_directories(folder / "links");
  fs::create_symlink(program, folder / "links" / "run");
  auto launched = launch_executable((folder / "links" / "run").string());
  ASSERT_TRUE(launched.has_value()) << launched.error().message;
  EXPECT_EQ(launched->path, fs::canonical(program).string());
  // The started program has written before its folder goes: a late write
  // would leave the folder behind.
  EXPECT_EQ(wait_for_text(folder / "ran.txt"), fs::canonical(folder.path()).string() + "\n0\n");
}

TEST(LaunchExecutable, RefusedPaths) {
  testing::TempFolder folder;
  testing::write_text(folder / "tool.bat", "echo");
  fs::permissions(folder / "tool.bat", fs::perms::owner_read | fs::perms::owner_write);
  // Named as a program is elsewhere, without the permission that makes one here.
  testing::write_text(folder / "tool.EXE", "#!/bin/sh\n");
  fs::permissions(folder / "tool.EXE", fs::perms::owner_read | fs::perms::owner_write);
  // Exists but is no regular file, and is therefore reported as not found.
  fs::create_directories(folder / "dir");
  const std::string missing = (folder / "missing").string();
  struct Case {
    std::string typed;
    std::string error;
  } cases[] = {
      {"", "Select an executable to run after export."},
      {"  \"\"  ", "Select an executable to run after export."},
      {missing, "Executable file not found: " + missing},
      {(folder / "dir").string(), "Executable file not found: " + (folder / "dir").string()},
      {(folder / "tool.bat").string(), "Run after export requires a .exe file: " + (folder / "tool.bat").string()},
      {(folder / "tool.EXE").string(), "Run after export requires a .exe file: " + (folder / "tool.EXE").string()},
  };
  for (const auto& c : cases) {
    auto refused = launch_executable(c.typed);
    ASSERT_FALSE(refused.has_value()) << c.typed;
    EXPECT_EQ(refused.error().message, c.error);
  }
}

TEST(WelcomeMedia, TheFileDialogOffersFiveExtensions) {
  auto filters = welcome_media_filters();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, "Welcome media");
  // Compared as a whole list, so order counts, and the extensions carry no leading dot.
  EXPECT_EQ(filters[0].extensions, (std::vector<std::string>{"jpg", "jpeg", "png", "pdf", "mp4"}));
}

}  // namespace
}  // namespace vontrel::shell
