#pragma once
// Which pages reach the program's command handler at all: the asset
// bundle's, and the local HTTP API's own pages (the second display) on the
// port this run bound, under either loopback name. A page of any other
// origin, another program's loopback port among them, reaches none.
#include <string_view>

#include "http_api/server.hpp"

namespace vontrel::app {

// False for a loopback origin while no port is bound yet.
bool page_may_invoke(std::string_view origin, const http_api::PublishedPort& published);

}  // namespace vontrel::app
