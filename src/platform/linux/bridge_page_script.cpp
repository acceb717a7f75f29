/*
 * Builds the script text that gives a page its bridge, the guard and address pattern that bind a
 * script to one origin, and random hex keys.
 */
#include "platform/linux/bridge_page_script.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "platform/shell.hpp"
#include "shared/hex_digits.hpp"

namespace vontrel::platform::gtk {

// The page side's script files, joined in the order they run; they expect
// `base` and `key` to be set first.
extern "C" const unsigned char vontrel_bridge_page_js[];
extern "C" const unsigned long long vontrel_bridge_page_js_size;

std::string bridge_page_script(std::string_view key) {
  // The array is declared without a length, so its size comes from the second symbol.
  const std::string_view files(reinterpret_cast<const char*>(vontrel_bridge_page_js), vontrel_bridge_page_js_size);
  // Doubled braces come out of fmt as single ones; the files go in as an argument, so their own
  // braces stay untouched.
  return fmt::format("(function () {{\n  if (window.__VONTREL__) return;\n  var base = '{}{}', key = '{}';\n{}}})();\n",
                     bundle_origin, bridge_path, key, files);
}

std::string script_for_origin(std::string_view origin, std::string_view script) {
  return fmt::format("if (location.protocol + '//' + location.host === '{}') {{\n{}\n}}\n", origin, script);
}

std::string origin_address_pattern(std::string_view origin) {
  const auto host_at = origin.find("://");
  if (host_at == std::string_view::npos) return fmt::format("{}/*", origin);
  auto host_end = origin.find(':', host_at + 3);
  return fmt::format("{}/*", origin.substr(0, host_end));
}

Result<std::string> random_bridge_key() {
  std::uint8_t bits[16] = {};
  // getrandom may give fewer bytes than asked, so each turn fills on from `got`.
  for (std::size_t got = 0; got < sizeof bits;) {
    const ssize_t n = ::getrandom(bits + got, sizeof bits - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // Only an interrupted wait is tried again: any other error stays.
      return fail(fmt::format("The window's bridge key could not be made: {}", std::strerror(errno)));
    }
  }
  return shared::hex_lower(std::span<const std::uint8_t>(bits));
}

}  // namespace vontrel::platform::gtk
