#pragma once
// The local API's per-run token, handed to the program's own pages by a
// script that the shell injects at document start. The script defines the
// read-only `window.__VONTREL_API_TOKEN__` only on a page whose address
// passes its own check, so a window that has gone elsewhere never sees it;
// no page that the API serves carries the token itself.
#include <cstdint>
#include <string>
#include <string_view>

namespace vontrel::shell {

// For the pages of the asset bundle (the main window).
std::string bundle_page_token_script(std::string_view token);

// For one page of the local HTTP API ("http://127.0.0.1:<port><path>").
std::string local_api_page_token_script(std::string_view token, std::uint16_t port, std::string_view path);

}  // namespace vontrel::shell
