/*
 * Tells the computer's name, its own IPv4 addresses and those of neighbours in the kernel's ARP
 * table. The functions share no state, and each call asks the system afresh. Only the address
 * listing reports an error; the other two answer empty on failure.
 */
#include "platform/core/network_addresses.hpp"

#include <unistd.h>

#include <climits>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/core/files.hpp"

namespace vontrel::platform {

std::string computer_name() {
  // The last byte stays zero, so even a cut-off name is terminated.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

Result<std::vector<std::string>> own_ipv4_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return fail(system_error_text(errno));
  std::vector<std::string> found;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) found.emplace_back(text);
  }
  ::freeifaddrs(list);
  return found;
}

std::vector<std::string> neighbour_ipv4_addresses() {
  // "IP address  HW type  Flags  HW address  Mask  Device", one heading line.
  std::ifstream table("/proc/net/arp");
  std::vector<std::string> found;
  std::string line;
  std::getline(table, line);
  // A table that could not be opened ends the loop at once, giving an empty list.
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string address, hardware_type, flags;
    if (!(fields >> address >> hardware_type >> flags)) continue;
    if (flags == "0x0") continue;  // never answered
    found.push_back(address);
  }
  return found;
}

}  // namespace vontrel::platform
