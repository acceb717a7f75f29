#pragma once
// The wait of a request on a waiting route (RouteWait, a long poll) before
// its handler answers.
//
// Contract: route_wait() runs on the connection's loop once the request has
// arrived whole. The route's watch runs there first; when it says the
// request is to wait, the request waits on a timer of the connection's own
// loop until its first wake or the route's limit, holding no thread. While
// it waits it gives its place under the connection cap back and stands in
// the fairness `waiting` list instead; past the limit of waiting requests
// the longest waiting one ends its wait at once. A wake may come from any
// thread, any number of times, also after the wait or the server has ended:
// it then touches nothing of the server.
#include <boost/asio/awaitable.hpp>

#include "http_api/router.hpp"
#include "http_api/server_state.hpp"

namespace vontrel::http_api::serving {

// Waits for the request's wake or the route's limit. True when the wait was
// ended to make way for another: the request's connection then closes after
// the answer, so that its place goes to another.
asio::awaitable<bool> route_wait(Server::Impl& server, const RouteWait& wait, const Request& request);

}  // namespace vontrel::http_api::serving
