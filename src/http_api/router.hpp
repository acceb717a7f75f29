#pragma once
// The local HTTP API library, in the order a request flows through it.
// Open first: this file, then server.hpp.
//   server: the loopback listener, its start, accepting and stop, and
//   server_state, what the server's parts share; then a connection's life:
//   server_connection (requests one after another, time limits between
//   them, the lingering close), server_heads (reading a head),
//   server_bodies (reading a body), server_route_wait (a request waiting on
//   its route), server_answers (routing, running the handler, writing the
//   answer) and file_answer (bodies from files); server_fairness: who gives
//   way at the connection cap; server_stop_answers: the calls a stop cannot
//   wait for, told that the program stopped
//   security, api_state: who may call, the run's port and token files
//   router (this file), http_types, extract, request_helpers: the route
//   table, the request and response as handlers see them, their input read
//   core_routes, fallback: the server's own routes and the legacy paths
//   hosted, upload_proxy, http_client, url_parts, form_encoding: requests
//   handed on to outside servers, and the texts they need; answer_budget:
//   the process's share of memory for the answers they bring back
//
// The route table of the local HTTP API. Feature subsystems add their routes
// here before the server starts; paths are exact and case-sensitive, and the
// order of registration does not matter.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_api/http_types.hpp"
#include "shared/blocking_pool.hpp"
#include "shared/error.hpp"

namespace vontrel::http_api {

inline constexpr std::size_t default_body_limit = 2u * 1024 * 1024;    // 2 MiB
inline constexpr std::size_t large_body_limit = 16u * 1024 * 1024;     // 16 MiB routes
inline constexpr std::size_t fallback_body_limit = 20u * 1024 * 1024;  // legacy paths
inline constexpr std::size_t upload_body_limit = 80u * 1024 * 1024;    // upload routes

using Handler = std::function<Response(const Request&)>;
// The text a request still running when the program stops is answered with
// (status 503): it says only what is known of the call's outcome.
using StopText = std::function<std::string(const Request&)>;

// How the server treats a route's request body before the handler runs.
enum class BodyMode {
  // Read whole within the limit; a longer body is refused with status 413
  // and the handler does not run. The JSON and text extractors rely on it.
  extract,
  // Read within the limit; a longer body reaches the handler marked
  // `body_over_limit`, and the handler answers it itself
  // (`request_body_read` gives "length limit exceeded").
  handler_reads,
  // Not read at all: the handler answers without looking at it.
  ignore,
};

struct RouteOptions {
  std::size_t body_limit = default_body_limit;
  BodyMode body = BodyMode::extract;
  // Blocking handlers (databases, files, devices, outside services) run on
  // the blocking pool; quick ones run on the connection's own task.
  bool blocking = true;
  // What a blocking handler waits on; set through OutsidePeerRoutes.
  shared::JobWaits waits = shared::JobWaits::local();
  // The one peer of its family a request waits on (shared::JobWaits),
  // when the family tells its peers apart; set through OutsidePeerRoutes.
  std::function<std::uint64_t(const Request&)> peer_of = {};
  // Empty: stopped_call_text.
  StopText stop_text = {};
};

// What a request still running at the program's stop is told when its
// route says nothing of its own.
inline constexpr const char* stopped_call_text = "The program stopped before the call ended";

// A request that first waits for a change, holding no thread meanwhile (a
// long poll). `watch` runs on the server's own loop once the request has
// arrived: it answers how to stop watching when the request is to wait, or
// an empty function when it need not. `wake` may be called from any thread,
// any number of times; its first call, or `limit`, ends the wait, and the
// route's handler then answers as usual.
using Wake = std::function<void()>;
using Unwatch = std::function<void()>;
using Watch = std::function<Unwatch(const Request&, Wake wake)>;

struct RouteWait {
  Watch watch;  // empty: the request never waits
  std::chrono::milliseconds limit{0};
};

struct Route {
  std::string method;
  std::string path;
  Handler handler;
  RouteOptions options;
  RouteWait wait;
};

// One registered method of one path.
struct RouteKey {
  std::string method;
  std::string path;
  bool operator==(const RouteKey&) const = default;
};

class Router {
 public:
  Router();

  // Adds one method of one path. Adding the same method and path twice is
  // an error, so two subsystems can never silently shadow each other. A GET
  // route reads no body, whatever its options say.
  Result<void> add(std::string method, std::string path, Handler handler, RouteOptions options = {});
  // As above, for a route whose requests may first wait (see RouteWait).
  Result<void> add_waiting(std::string method, std::string path, RouteWait wait, Handler handler,
                           RouteOptions options = {});

  // The handler of every request whose path is in no route.
  void set_fallback(Handler handler, RouteOptions options);

  // The route for this method and path, or null.
  const Route* find(std::string_view method, std::string_view path) const;
  // Whether any method is registered for the path.
  bool has_path(std::string_view path) const;
  // The methods of a path, joined with ", " (for the Allow header).
  std::string methods_of(std::string_view path) const;
  std::size_t size() const;
  // Every registered route, by path and then method.
  std::vector<RouteKey> routes() const;

  const Route& fallback() const { return fallback_; }

 private:
  friend class OutsidePeerRoutes;

  // path -> method -> route
  std::map<std::string, std::map<std::string, Route>, std::less<>> routes_;
  Route fallback_;
  // The family of the routes added now, while an OutsidePeerRoutes lives,
  // and how a request names its peer.
  std::optional<shared::PeerFamily> outside_family_;
  std::function<std::uint64_t(const Request&)> outside_peer_of_;
};

// While it lives, every route added to the router (and a fallback set)
// waits on a peer of `family`: its handler runs as an outside-peer job of
// that family on the blocking pool, and never takes the threads kept for the
// program's local routes and commands nor the places other families keep.
// The composition adds the routes of every subsystem that talks to another
// machine under the one of its peers' family.
class OutsidePeerRoutes {
 public:
  // `peer_of`, when given: the peer of the family each request waits on.
  OutsidePeerRoutes(Router& router, shared::PeerFamily family,
                    std::function<std::uint64_t(const Request&)> peer_of = {})
      : router_(router) {
    router_.outside_family_ = family;
    router_.outside_peer_of_ = std::move(peer_of);
  }
  ~OutsidePeerRoutes() {
    router_.outside_family_.reset();
    router_.outside_peer_of_ = {};
  }
  OutsidePeerRoutes(const OutsidePeerRoutes&) = delete;
  OutsidePeerRoutes& operator=(const OutsidePeerRoutes&) = delete;

 private:
  Router& router_;
};

}  // namespace vontrel::http_api
