// Which database failures the posting treats as a lost connection: the
// server's own end of the attachment, and a link whose keep-alives went
// unanswered, in both of its texts.
#include "accounting/bill_posting/database_failures.hpp"

#include <gtest/gtest.h>

namespace vontrel::accounting::bill_posting {
namespace {

TEST(DatabaseFailures, ALostLinkIsALostConnectionByItsKindAndALockConflictIsNot) {
  struct Case {
    Error error;
    bool lost;
  };
  const Case cases[] = {
      {Error("sql error -902: Error reading data from the connection."), true},
      {Error("sql error -901: connection shutdown"), true},
      {Error("io error: the accounting server SRV/3050 stopped answering | SQL: INSERT", ErrorKind::peer_lost), true},
      // The kind decides, whatever the text says.
      {Error("a text worded anew", ErrorKind::peer_lost), true},
      {Error("io error: the accounting server SRV/3050 stopped answering"), false},
      {Error("sql error -913: deadlock\nupdate conflicts with concurrent update"), false},
      {Error("io error: no answer to the connection request within 15000 ms [SRV:D:/A.FDB]"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(connection_lost(c.error), c.lost) << c.error.message;
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting
