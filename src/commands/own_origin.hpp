#pragma once
// The origin of the program's own pages: the shell serves the asset bundle
// to its web views under this custom scheme and host.
#include <string_view>

namespace vontrel::commands {

inline constexpr std::string_view own_page_origin = "vontrel://app";

}  // namespace vontrel::commands
