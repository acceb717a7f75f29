/*
 * Keeps the routes in a map of paths to maps of methods, with one fallback route apart from them.
 * Registration fills the maps and adjusts the options given; lookups then only read them. While an
 * outside family is set on the router, routes and fallbacks registered take their waits and peer
 * function from it.
 */
#include "http_api/router.hpp"

#include <fmt/format.h>

namespace vontrel::http_api {

// Until set_fallback is called, the fallback answers 404 without reading the body or using the
// blocking pool.
Router::Router()
    : fallback_{std::string(1, '*'), std::string(), [](const Request&) { return error_envelope(404, "Not Found"); },
                RouteOptions{default_body_limit, BodyMode::ignore, false}, RouteWait{}} {}

Result<void> Router::add(std::string method, std::string path, Handler handler, RouteOptions options) {
  return add_waiting(std::move(method), std::move(path), RouteWait{}, std::move(handler), options);
}

Result<void> Router::add_waiting(std::string method, std::string path, RouteWait wait, Handler handler,
                                 RouteOptions options) {
  if (path.empty() || path.front() != '/') return fail(fmt::format("Route path must begin with /: {}", path));
  if (!handler) return fail(fmt::format("Route {} {} has no handler", method, path));
  // operator[] creates a missing path, so the checks above must come first: a refused route would
  // otherwise leave an empty entry that has_path reports.
  auto& methods = routes_[path];
  if (methods.contains(method)) return fail(fmt::format("Route {} {} is already registered", method, path));
  if (outside_family_) {
    options.waits = shared::JobWaits::outside(*outside_family_);
    options.peer_of = outside_peer_of_;
  }
  // A GET request's body means nothing (RFC 9110 section 9.3.1): its
  // route reads none, so a body that never ends holds nothing up.
  if (method == "GET") options.body = BodyMode::ignore;
  // Method and path are copied here because the method is moved into the map key next.
  Route route{method, path, std::move(handler), options, std::move(wait)};
  methods.emplace(std::move(method), std::move(route));
  return {};
}

void Router::set_fallback(Handler handler, RouteOptions options) {
  if (outside_family_) {
    options.waits = shared::JobWaits::outside(*outside_family_);
    options.peer_of = outside_peer_of_;
  }
  fallback_.handler = std::move(handler);
  fallback_.options = options;
}

const Route* Router::find(std::string_view method, std::string_view path) const {
  auto p = routes_.find(path);
  if (p == routes_.end()) return nullptr;
  // Unlike the outer map, the inner one has no transparent comparator, so the lookup needs a
  // std::string.
  auto m = p->second.find(std::string(method));
  return m == p->second.end() ? nullptr : &m->second;
}

bool Router::has_path(std::string_view path) const { return routes_.find(path) != routes_.end(); }

// Map order makes the list alphabetical, as in "GET, POST"; an unknown path gives an empty string.
std::string Router::methods_of(std::string_view path) const {
  std::string out;
  auto p = routes_.find(path);
  if (p == routes_.end()) return out;
  for (const auto& [method, route] : p->second) {
    if (!out.empty()) out += ", ";
    out += method;
  }
  return out;
}

std::size_t Router::size() const {
  std::size_t n = 0;
  for (const auto& [path, methods] : routes_) n += methods.size();
  return n;
}

std::vector<RouteKey> Router::routes() const {
  std::vector<RouteKey> keys;
  for (const auto& [path, methods] : routes_) {
    for (const auto& [method, route] : methods) keys.push_back(RouteKey{method, path});
  }
  return keys;
}

}  // namespace vontrel::http_api
