#include "payments/comm_ports.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "platform/core/serial_port_names.hpp"

namespace vontrel::payments {

std::vector<std::uint16_t> comm_port_numbers(const std::vector<std::string>& names) {
  std::vector<std::uint16_t> numbers;
  for (const auto& name : names)
    if (auto number = platform::comm_port_number(name)) numbers.push_back(*number);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

Result<std::vector<std::uint16_t>> available_comm_ports(const platform::SerialPortFolder& ports) {
  auto names = ports.list_port_names();
  if (!names) return fail(fmt::format("Could not list COM ports: {}", names.error().message));
  return comm_port_numbers(*names);
}

}  // namespace vontrel::payments
