/*
 * Converts serial port names to numbers and back; parsing accepts more spellings than formatting
 * produces, so com03 comes back as COM3.
 */
#include "platform/core/serial_port_names.hpp"

#include <string>

#include "shared/ascii.hpp"
#include "shared/number_text.hpp"

namespace vontrel::platform {

std::optional<std::uint16_t> comm_port_number(std::string_view name) {
  constexpr std::string_view device_prefix = "\\\\.\\";
  while (name.starts_with(device_prefix)) name.remove_prefix(device_prefix.size());
  const std::string upper = shared::ascii_upper(name);
  // A view into the local copy, so it is valid only inside this function.
  std::string_view rest = upper;
  if (!rest.starts_with("COM")) return std::nullopt;
  rest.remove_prefix(3);
  const auto value = shared::parse_u16_text(rest);
  if (!value || *value == 0) return std::nullopt;
  return value;
}

std::string comm_port_name(std::uint16_t number) { return "COM" + std::to_string(number); }

}  // namespace vontrel::platform
