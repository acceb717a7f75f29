// A handshake no address of the server took names what each address did:
// those that did not answer, those that refused at once, and those the
// limit left untried, every one by its address.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "accounting/access/native_connection.hpp"

namespace vontrel::accounting::native_client {
namespace {

using Outcome = platform::TcpReach::Outcome;

// The reach results are built by hand and no connection is opened, so the addresses serve only as
// text and the wording alone is tested.
TEST(UnreachedText, EachAddressIsNamedForWhatItDid) {
  const platform::HostAddress a{"127.0.0.2", false};
  const platform::HostAddress b{"127.0.0.3", false};
  const platform::HostAddress c{"::1", true};
  // The 3000 here must match the limit passed to unreached_text in the loop below.
  const std::string no_answer = "io error: no answer to the connection request within 3000 ms";
  struct Case {
    const char* what;
    std::vector<platform::HostAddress> addresses;
    // In these cases the whole counts as silent once one address was silent, and as refused only
    // when both refused.
    Outcome outcome;
    // One outcome for each address that was started, in the order of the addresses; it may be
    // shorter than that list.
    std::vector<Outcome> each;
    bool the_host_itself;
    std::string text;
  };
  const Case cases[] = {
      {"the host's one address silent", {a}, Outcome::silent, {Outcome::silent}, true, no_answer},
      {"a name's one address silent", {a}, Outcome::silent, {Outcome::silent}, false, no_answer + " from 127.0.0.2"},
      {"both silent",
       {a, b},
       Outcome::silent,
       {Outcome::silent, Outcome::silent},
       false,
       no_answer + " from 127.0.0.2, 127.0.0.3"},
      {"the first silent, the second refused",
       {a, b},
       Outcome::silent,
       {Outcome::silent, Outcome::refused},
       false,
       no_answer + " from 127.0.0.2; the connection request was refused by 127.0.0.3"},
      {"the first refused, the second silent",
       {a, b},
       Outcome::silent,
       {Outcome::refused, Outcome::silent},
       false,
       no_answer + " from 127.0.0.3; the connection request was refused by 127.0.0.2"},
      {"both refused",
       {a, b},
       Outcome::refused,
       {Outcome::refused, Outcome::refused},
       false,
       "io error: the connection request was refused by 127.0.0.2, 127.0.0.3"},
      {"the limit reached before the last was started",
       {a, b, c},
       Outcome::silent,
       {Outcome::silent, Outcome::refused},
       false,
       no_answer + " from 127.0.0.2; the connection request was refused by 127.0.0.3; not tried within the limit: ::1"},
  };
  for (const Case& one : cases) {
    platform::TcpReach reach;
    reach.outcome = one.outcome;
    // The count follows from the outcomes: in the last case 2 of 3 addresses were started, so ::1
    // is the one reported as not tried.
    reach.tried = one.each.size();
    reach.each = one.each;
    EXPECT_EQ(unreached_text(one.addresses, reach, one.the_host_itself, std::chrono::milliseconds(3000)), one.text)
        << one.what;
  }
}

}  // namespace
}  // namespace vontrel::accounting::native_client
