#pragma once
#include <string_view>

#include "shared/app_origin.hpp"

namespace vontrel::commands {

inline constexpr std::string_view own_page_origin = shared::app_origin;

}  // namespace vontrel::commands
