// Which page origins reach the command handler, before and after the local
// API has bound its port.
#include <gtest/gtest.h>

#include <string>

#include "app/page_access.hpp"

namespace vontrel::app {
namespace {

TEST(PageAccess, OnlyTheBundleAndTheBoundPortReachTheCommands) {
  http_api::PublishedPort published;
  // Before the bind only the bundle's pages: a loopback page then cannot be
  // the program's own.
  EXPECT_TRUE(page_may_invoke("vontrel://app", published));
  EXPECT_FALSE(page_may_invoke("http://127.0.0.1:3718", published));

  published.publish(3719);
  struct Case {
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"vontrel://app", true},
      {"http://127.0.0.1:3719", true},
      {"http://localhost:3719", true},
      // Another program's loopback port, the range's first and a port with
      // the bound one as its prefix.
      {"http://127.0.0.1:3718", false},
      {"http://localhost:3720", false},
      {"http://127.0.0.1:37190", false},
      {"http://127.0.0.1:371", false},
      {"http://127.0.0.1", false},
      {"https://127.0.0.1:3719", false},
      {"http://127.0.0.2:3719", false},
      {"http://127.0.0.1:3719.example.com", false},
      {"vontrel://app.example.com", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(page_may_invoke(c.origin, published), c.allowed) << c.origin;
}

}  // namespace
}  // namespace vontrel::app
