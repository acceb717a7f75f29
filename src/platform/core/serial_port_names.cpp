#include "platform/core/serial_port_names.hpp"

#include <string>

#include "shared/ascii.hpp"

namespace vontrel::platform {

std::optional<std::uint16_t> comm_port_number(std::string_view name) {
  constexpr std::string_view device_prefix = "\\\\.\\";
  while (name.starts_with(device_prefix)) name.remove_prefix(device_prefix.size());
  const std::string upper = shared::ascii_upper(name);
  std::string_view rest = upper;
  if (!rest.starts_with("COM")) return std::nullopt;
  rest.remove_prefix(3);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string comm_port_name(std::uint16_t number) { return "COM" + std::to_string(number); }

}  // namespace vontrel::platform
