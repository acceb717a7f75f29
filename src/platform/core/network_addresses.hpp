#pragma once
// What this computer knows of itself and its local networks: its name, its
// own IPv4 addresses and its neighbours'.
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::platform {

// The computer's host name; empty when the system gives none.
std::string computer_name();

// The IPv4 addresses of this computer's network interfaces, dotted decimal.
Result<std::vector<std::string>> own_ipv4_addresses();

// The neighbours of the ARP table that answered (incomplete entries are left
// out), dotted decimal; empty when the table cannot be read.
std::vector<std::string> neighbour_ipv4_addresses();

}  // namespace vontrel::platform
