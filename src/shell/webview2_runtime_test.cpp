/*
 * Checks the runtime choice against real files and environment variables, kept apart from the
 * user's own by a temporary folder and scoped variables. Each test arranges up to two inputs, the
 * preference file and a pretend installation made of tiny files, then reads the status or the
 * variable that results. Storing is tested by its written bytes and by the system's error text.
 */
#include "shell/webview2_runtime.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "testing/environment.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::shell {
namespace {

namespace fs = std::filesystem;

class Webview2Runtime : public ::testing::Test {
 protected:
  // The unnamed stream closes at the end of its statement, so the text is on disk before the code
  // under test reads it.
  void write_preference(const std::string& text) {
    fs::create_directories(root / "local" / "Vontrel");
    std::ofstream(root / "local" / "Vontrel" / "webview2-runtime.txt", std::ios::binary) << text;
  }
  // Without the DLL the folder is an incomplete installation, which must not count as installed.
  fs::path install_runtime(const fs::path& program_files, bool with_dll) {
    fs::path folder = program_files / "Vontrel-WebView2";
    fs::create_directories(folder);
    std::ofstream(folder / "msedgewebview2.exe") << "x";
    if (with_dll) std::ofstream(folder / "msedge.dll") << "x";
    return folder;
  }
  // Declaration order matters: `root` comes from this folder and the variables below from `root`.
  // Destruction runs backwards, so the environment is restored before the folder goes.
  vontrel::testing::TempFolder folder_;
  fs::path root = folder_.path();
  // Each test starts without a runtime anywhere and with its own local
  // application data; what it or the code under test sets goes back after.
  vontrel::testing::ScopedEnvironment local_app_data_{"LOCALAPPDATA", (root / "local").string()};
  vontrel::testing::ScopedEnvironment program_files_64_{"ProgramW6432", std::nullopt};
  vontrel::testing::ScopedEnvironment program_files_{"ProgramFiles", std::nullopt};
  vontrel::testing::ScopedEnvironment browser_folder_{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt};
};

TEST_F(Webview2Runtime, PreferenceFileContents) {
  const std::pair<const char*, bool> cases[] = {
      {"system", false}, {"system\r\n", false}, {"  system ", false}, {"System", true}, {"shared", true},
      {"", true},        {"other", true},
  };
  for (const auto& [content, fixed] : cases) {
    write_preference(content);
    EXPECT_EQ(webview2_prefers_fixed_runtime(), fixed) << content;
  }
  // "system" padded with white space to the limit, and one byte past it.
  const std::string at_limit = "system" + std::string(webview2_preference_limit - 6, ' ');
  write_preference(at_limit);
  EXPECT_FALSE(webview2_prefers_fixed_runtime()) << "at the limit";
  write_preference(at_limit + " ");
  EXPECT_TRUE(webview2_prefers_fixed_runtime()) << "one byte past the limit";
  fs::remove(root / "local" / "Vontrel" / "webview2-runtime.txt");
  // A missing file means the fixed runtime is preferred.
  EXPECT_TRUE(webview2_prefers_fixed_runtime());
}

TEST_F(Webview2Runtime, NoRuntimeOnThisMachine) {
  auto status = webview2_runtime_status();
  EXPECT_FALSE(status.installed);
  EXPECT_TRUE(status.use_shared);
  EXPECT_EQ(status.path, "");
  // Set beforehand to show that applying removes an inherited value and does not merely leave the
  // variable alone.
  browser_folder_.set("/inherited");
  apply_webview2_runtime_choice();
  EXPECT_EQ(::getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), nullptr);
  EXPECT_EQ(webview2_status_json(status), R"({"installed":false,"useShared":true,"path":""})");
}

TEST_F(Webview2Runtime, FixedRuntimeChosenWhenInstalledAndPreferred) {
  fs::path folder = install_runtime(root / "pf64", true);
  program_files_64_.set((root / "pf64").string());
  // This folder is never created; `ProgramW6432` is set and takes precedence.
  program_files_.set((root / "pf").string());
  auto status = webview2_runtime_status();
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.path, folder.string());
  apply_webview2_runtime_choice();
  ASSERT_NE(::getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), nullptr);
  EXPECT_EQ(std::string(::getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER")), folder.string());

  // The runtime is still installed here, so the preference alone must clear the variable set
  // above.
  write_preference("system");
  apply_webview2_runtime_choice();
  EXPECT_EQ(::getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), nullptr);
}

TEST_F(Webview2Runtime, CandidateNeedsBothFilesAndPrefersProgramW6432) {
  // The complete runtime lies under `ProgramFiles`, yet the incomplete one under `ProgramW6432` is
  // the candidate and the status reports its path.
  install_runtime(root / "pf", true);
  fs::path half = install_runtime(root / "pf64", false);
  program_files_.set((root / "pf").string());
  program_files_64_.set((root / "pf64").string());
  auto status = webview2_runtime_status();
  EXPECT_FALSE(status.installed);
  EXPECT_EQ(status.path, half.string());
}

TEST_F(Webview2Runtime, StoreWritesTheWordAndAnswersTheNewStatus) {
  auto stored = store_webview2_preference(false);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_FALSE(stored->use_shared);
  std::ifstream in(root / "local" / "Vontrel" / "webview2-runtime.txt", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Exactly the word, with no line break after it.
  EXPECT_EQ(content, "system");
  stored = store_webview2_preference(true);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->use_shared);
}

TEST_F(Webview2Runtime, StoreFailureIsTheSystemText) {
  // A regular file stands where the local data folder should be, so creating `Vontrel` below it
  // fails and the system's message is passed on.
  std::ofstream(root / "blocker") << "x";
  local_app_data_.set((root / "blocker").string());
  auto stored = store_webview2_preference(true);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "Not a directory");
}

}  // namespace
}  // namespace vontrel::shell
