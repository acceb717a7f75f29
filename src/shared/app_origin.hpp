#pragma once
// The origin of the program's own pages: the shell serves the asset bundle to
// its web views under this custom scheme and host; the command layer and the
// local HTTP API trust it and nothing else of the kind.
#include <string_view>

namespace vontrel::shared {

inline constexpr std::string_view app_origin = "vontrel://app";

}  // namespace vontrel::shared
