/*
 * Answers who this computer is on the network and whom it has lately seen there, from the host
 * name, the interface list and the ARP table. Interface addresses come as dotted text, one per
 * IPv4 entry, so an interface with two addresses appears twice.
 */
#include "platform/core/network_info.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vontrel::platform {

std::string computer_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

Result<std::vector<std::string>> own_ipv4_addresses() {
  ifaddrs* list = nullptr;
  // On failure there is no list to free, so returning here leaks nothing.
  if (::getifaddrs(&list) != 0) return fail(std::strerror(errno));
  std::vector<std::string> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // The family must be checked before the cast below: sockaddr_in fits AF_INET entries only.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) addresses.emplace_back(text);
  }
  ::freeifaddrs(list);
  return addresses;
}

std::vector<std::string> neighbour_ipv4_addresses() {
  // Columns: IP address, HW type, Flags, HW address, Mask, Device. Flags 0x0
  // is an entry that never completed.
  std::ifstream table("/proc/net/arp");
  std::vector<std::string> addresses;
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string address, type, flags;
    // Only the first three columns are read; a line with fewer, such as a blank one, is skipped.
    if (!(fields >> address >> type >> flags)) continue;
    if (flags == "0x0") continue;
    addresses.push_back(address);
  }
  return addresses;
}

}  // namespace vontrel::platform
