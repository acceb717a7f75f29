/*
 * Builds the JavaScript that sets the token on a page behind a condition on the page's address:
 * each public function writes its own condition and both share one template for the rest. Scheme,
 * address, path and token become JSON string literals first, so a quote or backslash in them
 * cannot end the literal early.
 */
#include "shell/page_token.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/shell.hpp"
#include "shared/json.hpp"

namespace vontrel::shell {
namespace {

std::string js_text(std::string_view text) { return Json(std::string(text)).dump(); }

// `condition` goes into the script as code, so callers must quote the values in it.
std::string token_script_when(std::string_view condition, std::string_view token) {
  return fmt::format("if ({}) Object.defineProperty(window, '__VONTREL_API_TOKEN__', "
                     "{{ value: {}, writable: false, configurable: false }});",
                     condition, js_text(token));
}

}  // namespace

std::string bundle_page_token_script(std::string_view token) {
  return token_script_when(fmt::format("location.protocol === {}", js_text(std::string(platform::bundle_scheme) + ":")),
                           token);
}

// The pathname leaves out the query, so a page opened with "?v=..." still passes.
std::string local_api_page_token_script(std::string_view token, std::uint16_t port, std::string_view path) {
  return token_script_when(fmt::format("location.origin === {} && location.pathname === {}",
                                       js_text(fmt::format("http://127.0.0.1:{}", port)), js_text(path)),
                           token);
}

}  // namespace vontrel::shell
