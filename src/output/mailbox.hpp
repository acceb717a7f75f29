#pragma once
// One e-mail mailbox as a user types it: "address" or "Name <address>". The
// address goes into the SMTP envelope and the name into a header line, so
// both are held to what cannot change either: printable ASCII addresses, and
// names without line breaks or angle brackets.
#include <optional>
#include <string>
#include <string_view>

namespace vontrel::output {

struct Mailbox {
  std::string display_name;  // empty when none was given; quotes removed
  std::string address;       // local@domain
};

// None when the text is not exactly one mailbox (a bare user name, a list of
// addresses, an address with spaces or special characters).
std::optional<Mailbox> parse_mailbox(std::string_view text);

}  // namespace vontrel::output
