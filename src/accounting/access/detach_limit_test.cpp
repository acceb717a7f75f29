// The detach of a connection after a failure, on a server that takes the
// detach and never answers it: the detach is given the ending limit, the
// watcher aborts the attachment's own handle (never the one the detach
// writes), and nothing cancels the attachment once the detach returned.
// Told by the order the stand-in client saw, not by time.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/access/test_support.hpp"
#include "testing/environment.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::accounting {
namespace {

using vontrel::testing::ScopedEnvironment;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(DetachLimit, TheDetachAfterAFailureIsAbortedAtTheEndingLimit) {
  ScopedEnvironment client("VONTREL_FIREBIRD_CLIENT", VONTREL_DETACH_WAITING_CLIENT);
  ScopedEnvironment ending("VONTREL_ACCOUNTING_ENDING_LIMIT_MS", "1000");
  const vontrel::testing::TempFolder folder("vontrel-detach-limit");
  const std::string record = (folder / "record").string();
  ScopedEnvironment recorded("VONTREL_WAITING_CLIENT_RECORD", record);
  // Something must take the program's own handshake; the stand-in client
  // never connects.
  test::StubbornServer listener;
  ASSERT_TRUE(listener.ok());
  {
    auto connection = ardenoacc_connect(listener.settings());
    ASSERT_TRUE(connection) << connection.error().message;
    auto refused = connection->execute("UPDATE ST_ITEM SET DESCRIPTION = 'x'");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().kind, ErrorKind::peer_lost) << refused.error().message;
  }
  EXPECT_EQ(lines_of(vontrel::testing::read_text(record)),
            (std::vector<std::string>{"detach waits", "abort of the attachment", "detach ended by the abort"}));
}

}  // namespace
}  // namespace vontrel::accounting
