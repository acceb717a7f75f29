#pragma once
// The local HTTP API's state for one run: the published port, the browser
// login outcome and the token files. The program owns one for the run; its
// routes get it through add_routes and the `app_api_port` command through
// the program's state registry. Each part has its own lock, held only for
// a single store or read, and never takes another.
#include <string>

#include "http_api/core_routes.hpp"
#include "http_api/security.hpp"
#include "http_api/server.hpp"

namespace vontrel::http_api {

struct ApiState {
  PublishedPort published;
  // The run's token, which the shell hands to its own windows' pages. Set
  // once before the shell starts, only read afterwards.
  std::string page_token;
  OAuthResultSlot oauth;
  ApiTokenFiles token_files;
};

}  // namespace vontrel::http_api
