#pragma once
// The IPv4 addresses the connection page offers as the accounting server:
// this computer's own and those of the neighbours it sees.
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::accounting::connection_setup {

// Drops empty texts, loopback, "this network", multicast and broadcast
// addresses (those beginning 127., 0., 224., 239. or 255., and those ending
// .255), then sorts as texts and lists each address once.
std::vector<std::string> lan_ipv4_filter(std::vector<std::string> addresses);

// This computer's addresses and its neighbours', filtered as above.
Result<std::vector<std::string>> lan_ipv4_list();

}  // namespace vontrel::accounting::connection_setup
