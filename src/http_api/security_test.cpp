/*
 * Checks the request rules with plain values, then the token file's life on a real file system.
 * The rule tests call the functions directly with port 3719. The file tests share a fixture that
 * redirects the runtime and temporary folders, and cover a running server's file, the fallback
 * folder, and the keys and folders that must be refused.
 */
#include "http_api/security.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "http_api/core_routes.hpp"
#include "http_api/test_support.hpp"
#include "testing/environment.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::http_api {
namespace {

// The refused cases each differ in one respect from an accepted one, such as a missing port, a
// leading zero in the port or a trailing dot after the name.
TEST(SecurityRules, HostNamesThisServerOnly) {
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:3719", true},
      {"localhost:3719", true},
      {"LOCALHOST:3719", true},
      {"[::1]:3719", true},
      {"127.0.0.1", false},
      {"127.0.0.1:3718", false},
      {"127.0.0.1:03719", false},
      {"evil.example:3719", false},
      {"127.0.0.2:3719", false},
      {"localhost.:3719", false},
      {"", false},
      {"[::1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host_allowed(c.host, 3719), c.allowed) << c.host;
}

// Scheme, host and port must all fit: https on the right port is refused, and so is a path after
// the port. Browsers send "null" for an origin they do not disclose.
TEST(SecurityRules, OriginsOfTheProgramOnly) {
  struct Case {
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"vontrel://app", true},
      {"http://127.0.0.1:3719", true},
      {"http://localhost:3719", true},
      {"https://127.0.0.1:3719", false},
      {"http://127.0.0.1:3718", false},
      {"http://localhost:3719/x", false},
      {"null", false},
      {"vontrel://other", false},
      {"http://evil.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_allowed(c.origin, 3719), c.allowed) << c.origin;
}

TEST(SecurityRules, TokenExemptPathsAndComparison) {
  for (const char* path :
       {"/", "/health", "/chkalive.wc", "/oauth/callback", "/second-display/native", "/einvoice-view"}) {
    EXPECT_TRUE(token_exempt_path(path)) << path;
  }
  for (const char* path : {"/oauth/result", "/oauth/clear", "/HEALTH", "/post_bill", "/second-display/state",
                           "/einvoice-view/x", "/EINVOICE-VIEW"}) {
    EXPECT_FALSE(token_exempt_path(path)) << path;
  }
  // The refused pairs cover a different last byte, a shorter text, a longer one that begins with
  // the expected token, and two empty texts.
  EXPECT_TRUE(token_matches("abc", "abc"));
  EXPECT_FALSE(token_matches("abd", "abc"));
  EXPECT_FALSE(token_matches("ab", "abc"));
  EXPECT_FALSE(token_matches("abcd", "abc"));
  EXPECT_FALSE(token_matches("", ""));
  auto a = api_token_generate();
  auto b = api_token_generate();
  ASSERT_TRUE(a && b);
  // 32 random bytes give two hex digits each, hence 64.
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
}

// Points XDG_RUNTIME_DIR (or, once a test unsets it, TMPDIR) at a fresh
// folder for one test.
class TokenFileTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: root_ needs the folder, both
  // variables need root_, and the folder outlives them.
  vontrel::testing::TempFolder folder_;
  const std::string root_ = folder_.path().string();
  vontrel::testing::ScopedEnvironment runtime_dir_{"XDG_RUNTIME_DIR", root_};
  vontrel::testing::ScopedEnvironment temporary_dir_{"TMPDIR", root_};
};

// A file that cannot be opened reads as an empty text, so comparing it with a real token fails.
std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(TokenFileTest, ServerWritesAPrivateTokenFileAndRemovesItWhenStopped) {
  OAuthResultSlot oauth;
  // Declared before the server so that it outlives it: stopping the server removes the file
  // through this object.
  ApiTokenFiles token_files;
  Router router;
  ASSERT_TRUE(add_core_routes(router, oauth).has_value());
  ServerOptions options;
  options.folder_key = "k1";
  options.token_files = &token_files;
  test::TestServer s(std::move(router), options);
  ASSERT_TRUE(s.server);
  const std::string path = root_ + "/vontrel/api-token-k1";
  EXPECT_EQ(s.server->token_file(), path);
  EXPECT_EQ(file_text(path), s.server->token());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root_ + "/vontrel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A tool of the same user reads the file and calls a guarded route.
  auto reply = s.call("GET", "/oauth/result", {{"x-vontrel-token", file_text(path)}}, {}, false);
  // This route is not exempt from the token, so a 200 shows that the file's text passes the gate.
  EXPECT_EQ(reply.status, 200);

  // token_files is still alive at the check below, so the removal comes from the stop and not from
  // its destructor.
  s.server->stop();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(TokenFileTest, WithoutRuntimeFolderAPrivateTemporaryFolderIsUsed) {
  // With the variable unset the folder falls back to TMPDIR, which the fixture points at the same
  // root.
  runtime_dir_.set(std::nullopt);
  ApiTokenFiles token_files;
  auto path = api_token_file_write(token_files, "k2", "secret-token");
  ASSERT_TRUE(path.has_value()) << path.error().message;
  // The user id is part of the name: for id 1000 the token file is under vontrel-1000/vontrel.
  const std::string folder = root_ + "/vontrel-" + std::to_string(::getuid());
  EXPECT_EQ(*path, folder + "/vontrel/api-token-k2");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(file_text(*path), "secret-token");
  api_token_file_remove(token_files, *path);
  EXPECT_FALSE(std::filesystem::exists(*path));
}

TEST_F(TokenFileTest, FolderKeysThatLeaveTheFolderAreRefused) {
  // These keys are refused before the token folder is even asked for.
  for (const char* key : {"", ".", "..", "a/b", "../x"}) {
    EXPECT_FALSE(api_token_file_path(key).has_value()) << key;
  }
}

TEST_F(TokenFileTest, AFolderOfAnotherShapeIsRefused) {
  runtime_dir_.set(std::nullopt);
  // Someone planted a link where the private folder belongs.
  const std::string folder = root_ + "/vontrel-" + std::to_string(::getuid());
  // The link leads to a folder that exists, so a write that simply followed it could succeed; the
  // refusal must come from checking the folder itself.
  ASSERT_EQ(::symlink("/tmp", folder.c_str()), 0);
  ApiTokenFiles token_files;
  EXPECT_FALSE(api_token_file_write(token_files, "k3", "t").has_value());
}

}  // namespace
}  // namespace vontrel::http_api
