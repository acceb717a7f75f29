#pragma once
// The page side of the command bridge, and the path and key that tie a
// window's page to it.
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::platform::gtk {

// The path under the bundle's origin that carries the bridge's calls.
inline constexpr std::string_view bridge_path = "/__vontrel_bridge__/";
// The most a call's argument may hold, in bytes of its text.
inline constexpr std::uint64_t bridge_argument_limit = std::uint64_t{4} << 30;

// The bridge's script for a window whose page is given `key`.
std::string bridge_page_script(std::string_view key);

// `script` made to run only on a page of `origin` ("scheme://host[:port]"):
// the address patterns that WebKit's user scripts take may not tell ports
// apart, so the page's own origin is checked as well.
std::string script_for_origin(std::string_view origin, std::string_view script);

// The user-script address pattern of `origin`'s pages, its port left out.
std::string origin_address_pattern(std::string_view origin);

// A window's bridge key: 128 random bits as hex, or why the system gave
// none.
Result<std::string> random_bridge_key();

}  // namespace vontrel::platform::gtk
