#pragma once
// The connection page's ping of the accounting database's server.
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::accounting::connection_setup {

inline constexpr std::string_view invalid_host_text = "Enter a valid server IP address or computer name.";

// The host of a server value as the user may type it (scheme, port and path
// cut away), or the refusal when what is left could be read as anything but
// a host name: only ASCII letters, digits, ".", "-" and "_", not starting
// with "-".
Result<std::string> ping_host_check(std::string_view server);

// One echo request to a checked host, waiting at most three seconds for the
// reply: the ping program's output followed by its error output, whatever
// its exit status. Only a ping that cannot be started is a failure.
Result<std::string> server_ping_run(const std::string& host);

}  // namespace vontrel::accounting::connection_setup
