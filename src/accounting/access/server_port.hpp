#pragma once
// The port a Firebird server listens on when its address names none.
#include <cstdint>

namespace vontrel::accounting {

inline constexpr std::uint16_t default_server_port = 3050;

}  // namespace vontrel::accounting
