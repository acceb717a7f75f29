#pragma once
// What this computer knows of itself and its local network: its name, its
// own IPv4 addresses and those of the neighbours it has seen.
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::platform {

// The computer's host name; empty when the system gives none.
std::string computer_name();

// The IPv4 addresses of this computer's interfaces, dotted, in interface
// order (loopback included; callers filter).
Result<std::vector<std::string>> own_ipv4_addresses();

// The IPv4 addresses of neighbours in the system's neighbour table whose
// entries are not marked unreachable (incomplete or failed).
std::vector<std::string> neighbour_ipv4_addresses();

}  // namespace vontrel::platform
