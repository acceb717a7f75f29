#include "platform/shell.hpp"

#include <gtest/gtest.h>

namespace vontrel::platform {
namespace {

TEST(ContentType, FollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/_app/immutable/chunks/BIHI7g3E.js", "text/javascript; charset=utf-8"},
      {"/_app/immutable/assets/app.CSS", "text/css; charset=utf-8"},
      {"/_app/version.json", "application/json"},
      {"/icons/vontrel.svg", "image/svg+xml"},
      {"/icons/icon-192.png", "image/png"},
      {"/templates/StockList.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"/bin/sqlite3.exe", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for_path(path), type) << path;
}

}  // namespace
}  // namespace vontrel::platform
