#include "shell/webview2_runtime.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace vontrel::shell {
namespace {

namespace fs = std::filesystem;

class Webview2Runtime : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vontrel-webview2-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    ::unsetenv("ProgramW6432");
    ::unsetenv("ProgramFiles");
    ::unsetenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  }
  void TearDown() override {
    fs::remove_all(root);
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("ProgramW6432");
    ::unsetenv("ProgramFiles");
  }
  void write_preference(const std::string& text) {
    fs::create_directories(root / "local" / "Vontrel");
    std::ofstream(root / "local" / "Vontrel" / "webview2-runtime.txt", std::ios::binary) << text;
  }
  fs::path install_runtime(const fs::path& program_files, bool with_dll) {
    fs::path folder = program_files / "Vontrel-WebView2";
    fs::create_directories(folder);
    std::ofstream(folder / "msedgewebview2.exe") << "x";
    if (with_dll) std::ofstream(folder / "msedge.dll") << "x";
    return folder;
  }
  fs::path root;
};

TEST_F(Webview2Runtime, PreferenceFileContents) {
  const std::pair<const char*, bool> cases[] = {
      {"system", false}, {"system\r\n", false}, {"  system ", false}, {"System", true},
      {"shared", true},  {"", true},            {"other", true},
  };
  for (const auto& [content, fixed] : cases) {
    write_preference(content);
    EXPECT_EQ(webview2_prefers_fixed_runtime(), fixed) << content;
  }
  fs::remove(root / "local" / "Vontrel" / "webview2-runtime.txt");
  EXPECT_TRUE(webview2_prefers_fixed_runtime());
}

TEST_F(Webview2Runtime, NoRuntimeOnThisMachine) {
  auto status = webview2_runtime_status();
  EXPECT_FALSE(status.installed);
  EXPECT_TRUE(status.use_shared);
  EXPECT_EQ(status.path, "");
  ::setenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "/inherited", 1);
  apply_webview2_runtime_choice();
  EXPECT_EQ(::getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), nullptr);
  EXPECT_EQ(webview2_status_json(status), R"({"installed":false,"useShared":true,"path":""})");
}

TEST_F(Webview2Runtime, FixedRuntimeChosenWhenInstalledAndPreferred) {
  fs::path folder = install_runtime(root / "pf64", true);
  ::setenv("ProgramW6432", (root / "pf64").c_str(), 1);
  ::setenv("ProgramFiles", (root / "pf").c_str(), 1);
  auto status = webview2_runtime_status();
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.path, folder.string());
  apply_webview2_runtime_choice();
  ASSERT_NE(::getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), nullptr);
  EXPECT_EQ(std::string(::getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER")), folder.string());

  write_preference("system");
  apply_webview2_runtime_choice();
  EXPECT_EQ(::getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), nullptr);
}

TEST_F(Webview2Runtime, CandidateNeedsBothFilesAndPrefersProgramW6432) {
  install_runtime(root / "pf", true);
  fs::path half = install_runtime(root / "pf64", false);
  ::setenv("ProgramFiles", (root / "pf").c_str(), 1);
  ::setenv("ProgramW6432", (root / "pf64").c_str(), 1);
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
  EXPECT_EQ(content, "system");
  stored = store_webview2_preference(true);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->use_shared);
}

TEST_F(Webview2Runtime, StoreFailureIsTheSystemText) {
  std::ofstream(root / "blocker") << "x";
  ::setenv("LOCALAPPDATA", (root / "blocker").c_str(), 1);
  auto stored = store_webview2_preference(true);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "Not a directory");
}

}  // namespace
}  // namespace vontrel::shell
