/*
 * Checks program_in_folders against a temporary tree where four folders each hold an entry called
 * "tool", two of them runnable. The search path is passed as text, so the result does not hang on
 * the $PATH of the machine.
 */
#include "platform/core/program_lookup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::platform {
namespace {

namespace fs = std::filesystem;

TEST(ProgramInFolders, TheFirstExecutableFileAlongThePathWins) {
  vontrel::testing::TempFolder root;
  // "plain": a file that may not be run; "folder": a folder of the name;
  // "first" and "second": the program, runnable.
  for (const char* folder : {"plain", "folder", "first", "second"}) fs::create_directory(root / folder);
  vontrel::testing::write_text(root / "plain/tool", "#!/bin/sh\n");
  fs::create_directory(root / "folder/tool");
  for (const char* folder : {"first", "second"}) {
    vontrel::testing::write_text(root / folder / "tool", "#!/bin/sh\n");
    fs::permissions(root / folder / "tool", fs::perms::owner_exec, fs::perm_options::add);
  }
  const std::string at = root.path().native() + "/";
  struct Case {
    std::string search_path;
    std::optional<fs::path> found;
  };
  // The second row swaps the two runnable folders to show that the order decides. In the third, a
  // folder that does not exist and an empty entry, the working folder, are passed over; this needs
  // a working folder without a runnable "tool".
  const Case cases[] = {
      {at + "plain:" + at + "folder:" + at + "first:" + at + "second", root / "first/tool"},
      {at + "second:" + at + "first", root / "second/tool"},
      {at + "missing::" + at + "second", root / "second/tool"},
      {at + "plain:" + at + "folder", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search_path);
    EXPECT_EQ(program_in_folders("tool", c.search_path), c.found);
  }
}

}  // namespace
}  // namespace vontrel::platform
