#pragma once
// The serial ports the settings pages can offer.
#include <cstdint>
#include <vector>

#include "platform/core/serial_port.hpp"
#include "shared/error.hpp"

namespace vontrel::payments {

// Port numbers in ascending order, each once; "Could not list COM ports: {}"
// when the system's list cannot be read.
Result<std::vector<std::uint16_t>> available_comm_ports(const platform::SerialPortFolder& ports);

// The numbers of reported port names, sorted, without repeats; names of
// other devices drop out.
std::vector<std::uint16_t> comm_port_numbers(const std::vector<std::string>& names);

}  // namespace vontrel::payments
