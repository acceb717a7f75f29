#pragma once
// The Windows naming of serial ports, as plain text rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vontrel::platform {

// The number of a port name as the system reports it: leading "\\.\"
// prefixes dropped, ASCII case folded, "COM" then an optional "+" and
// decimal digits (leading zeros allowed) up to 65535; 0 and anything else
// give none.
std::optional<std::uint16_t> comm_port_number(std::string_view name);

// "COM<n>"
std::string comm_port_name(std::uint16_t number);

}  // namespace vontrel::platform
