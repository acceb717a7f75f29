// Which database failures the posting treats as a lost connection: the
// server's own end of the attachment, and a link whose keep-alives went
// unanswered, in both of its texts.
#include "accounting/bill_posting/database_failures.hpp"

#include <gtest/gtest.h>

namespace vontrel::accounting::bill_posting {
namespace {

TEST(DatabaseFailures, ALostLinkIsALostConnectionAndALockConflictIsNot) {
  struct Case {
    const char* text;
    bool lost;
  };
  const Case cases[] = {
      {"sql error -902: Error reading data from the connection.", true},
      {"sql error -901: connection shutdown", true},
      {"io error: the accounting server SRV/3050 stopped answering; nothing was posted | SQL: INSERT", true},
      {"io error: the accounting server SRV/3050 stopped answering before it confirmed the commit", true},
      {"sql error -913: deadlock\nupdate conflicts with concurrent update", false},
      {"io error: no answer to the connection request within 15000 ms [SRV:D:/A.FDB]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(connection_lost(Error{c.text}), c.lost) << c.text;
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting
