#pragma once
// IPv4 addresses this computer knows of: its own, and its neighbours on the
// local networks.
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::platform {

// The IPv4 addresses of this computer's network interfaces, dotted decimal.
Result<std::vector<std::string>> own_ipv4_addresses();

// The neighbours of the ARP table that answered (incomplete entries are left
// out), dotted decimal; empty when the table cannot be read.
std::vector<std::string> neighbour_ipv4_addresses();

}  // namespace vontrel::platform
