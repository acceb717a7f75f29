#include "accounting/connection_setup/lan_addresses.hpp"

#include <algorithm>
#include <string_view>

#include "platform/core/network_info.hpp"

namespace vontrel::accounting::connection_setup {

namespace {

bool offered(std::string_view address) {
  if (address.empty() || address.ends_with(".255")) return false;
  for (std::string_view prefix : {"127.", "0.", "224.", "239.", "255."}) {
    if (address.starts_with(prefix)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> lan_ipv4_filter(std::vector<std::string> addresses) {
  std::erase_if(addresses, [](const std::string& address) { return !offered(address); });
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

Result<std::vector<std::string>> lan_ipv4_list() {
  auto own = platform::own_ipv4_addresses();
  if (!own) return std::unexpected(std::move(own.error()));
  std::vector<std::string> addresses = std::move(*own);
  for (auto& neighbour : platform::neighbour_ipv4_addresses()) addresses.push_back(std::move(neighbour));
  return lan_ipv4_filter(std::move(addresses));
}

}  // namespace vontrel::accounting::connection_setup
