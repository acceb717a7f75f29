#pragma once
// A host's addresses, looked up within a time limit. The system's lookup
// cannot be interrupted (a name server that drops packets holds it for its
// own time-outs, tens of seconds with several servers), so it runs on a
// thread of its own that the caller leaves behind at the limit: that thread
// ends when the lookup does, and its answer goes nowhere.
#include <chrono>
#include <string>
#include <vector>

namespace vontrel::platform {

struct HostAddress {
  std::string text;  // the address as digits: "192.0.2.7", "2001:db8::7"
  bool ipv6 = false;
};

struct HostLookup {
  enum class Outcome {
    found,
    // The name servers said the name does not exist.
    no_such_name,
    // No answer within the limit.
    not_in_time,
    // Any other failure of the lookup, the name servers' failing to answer
    // before the limit among them (`detail` says which).
    failed,
  };
  Outcome outcome = Outcome::failed;
  // The TCP addresses in the order the system gives them; found only.
  std::vector<HostAddress> addresses;
  std::string detail;
};

// An address written as one (IPv4 dotted decimal, or IPv6) is taken as it
// is, and "localhost" (in any case) is 127.0.0.1 then ::1, with no thread
// and no lookup; another name is looked up for TCP, at most `limit`.
HostLookup host_lookup_within(const std::string& host, std::chrono::milliseconds limit);

}  // namespace vontrel::platform
