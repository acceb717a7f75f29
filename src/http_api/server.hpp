#pragma once
// The local HTTP API server: a loopback listener on the first free port of
// its range, serving a Router. The HTTP library stays inside the server's
// own files (server.cpp and the server_* files, router.hpp lists them) and
// file_answer.cpp, which sends the bodies that come from files.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http_api/router.hpp"
#include "http_api/security.hpp"
#include "shared/error.hpp"

namespace vontrel::http_api {

inline constexpr std::uint16_t first_api_port = 3718;
inline constexpr std::uint16_t last_api_port = 3727;

// The bound port and its ready flag, written once by the server and read by
// any thread: the port is stored before the flag (release), and a reader
// that sees the flag (acquire) sees the port.
class PublishedPort {
 public:
  std::uint16_t port() const { return port_.load(std::memory_order_acquire); }
  bool ready() const { return ready_.load(std::memory_order_acquire); }
  // Only the first call has an effect; neither value is ever reset.
  void publish(std::uint16_t port);

 private:
  std::atomic<std::uint16_t> port_{first_api_port};
  std::atomic<bool> ready_{false};
  std::atomic<bool> claimed_{false};
};

// A request's head must arrive within this time: a connection's first head
// from the connection's start, a later one from its first byte (between
// requests a connection is idle, and gives way at the cap).
inline constexpr std::chrono::milliseconds default_head_timeout = std::chrono::seconds(10);
// A request's body must arrive within this time; the client has as long to
// take each piece of an answer.
inline constexpr std::chrono::milliseconds default_read_timeout = std::chrono::seconds(60);

// A request body must keep arriving: from the end of its head, after
// `grace`, it must have brought at least `bytes_per_second` for every second
// since, or its connection is closed. The program's own pages and tools
// write a body at once, at loopback speed (megabytes a second); the grace
// covers a client paused by a busy machine, and the rate lies far below any
// real writer and far above a sender dripping a byte at a time, whose
// connection then ends within seconds instead of at the read time limit.
struct BodyRate {
  std::size_t bytes_per_second = 0;  // zero: no minimum
  std::chrono::milliseconds grace{0};
};
inline constexpr std::size_t min_body_bytes_per_second = 4096;
inline constexpr std::chrono::milliseconds min_body_rate_grace = std::chrono::seconds(5);
inline constexpr BodyRate default_body_rate{min_body_bytes_per_second, min_body_rate_grace};

// After its last handler each loop keeps looking for ready events this long
// before it sleeps (platform/asio/spinning_run.hpp), so a client that sends
// its next request as soon as it has an answer is served without the
// system having to wake the loop. Each pause between bursts of work costs
// at most this much processor time more; an idle server costs nothing. A
// server started on a thread that may run on one processor only never
// looks.
inline constexpr std::chrono::microseconds default_idle_spin{50};

// The program's setting of the idle spin, for a machine that would rather
// save the processor time: the environment variable below, in whole
// microseconds from 0 (the loops sleep at once) to max_idle_spin, blanks
// around it allowed. The spin it gives, the default when the variable is
// unset, or an error that names the variable and what it takes.
inline constexpr std::string_view idle_spin_variable = "VONTREL_API_IDLE_SPIN_US";
inline constexpr std::chrono::microseconds max_idle_spin = std::chrono::seconds(1);
Result<std::chrono::microseconds> idle_spin_setting(const std::optional<std::string>& text);

// How many connections the server holds, from the descriptors the process
// may hold: a quarter of them, past what the rest of the program keeps, for
// connections being served and as many again for requests waiting on a
// route; lingering closes may take a quarter more.
struct ConnectionLimits {
  std::size_t serving = 0;
  std::size_t waiting = 0;
};
ConnectionLimits connection_limits_for(std::size_t descriptors);

// Runs a job on the program's blocking pool.
using BlockingRunner = std::function<void(std::function<void()>)>;

struct ServerOptions {
  std::uint16_t first_port = first_api_port;
  std::uint16_t last_port = last_api_port;
  // Names the token file ("api-token-<folder key>"); empty: no file.
  std::string folder_key;
  // The per-run token; empty: a fresh random one.
  std::string token;
  // Each thread runs a loop of its own, and a connection stays on one loop
  // for its whole life, so that a request never passes between threads.
  std::size_t io_threads = 2;
  std::chrono::microseconds idle_spin = default_idle_spin;  // zero: sleep at once
  // Connections served at once (zero: from the descriptor limit). Past the
  // limit, each new connection takes the place of the one that has waited
  // longest for a request head, which is closed; with none idle, of the
  // one whose request body has come slowest so far; with neither, new ones
  // wait (the next accepted, the rest in the listen backlog) until a
  // connection ends, turns idle or begins to read a body.
  std::size_t max_connections = 0;
  // Requests waiting on a route's wait, which do not count above (zero:
  // from the descriptor limit). At the limit, the longest waiting one is
  // answered at once and its connection closed.
  std::size_t max_waiting = 0;
  std::chrono::milliseconds head_timeout = default_head_timeout;
  std::chrono::milliseconds read_timeout = default_read_timeout;
  BodyRate body_rate = default_body_rate;
  // Where blocking handlers run; empty: the program's blocking pool.
  BlockingRunner blocking;
  // Where the bound port is published (`api_port`, `api_ready`); null:
  // nowhere.
  PublishedPort* published = nullptr;
  // Lists the token file for removal at the program's end (it must outlive
  // the server); null: only the server's stop removes it.
  ApiTokenFiles* token_files = nullptr;
  std::function<void(std::string_view line)> log;  // null: the error output
};

// How long a stop lets calls in flight finish: a posting that is already
// written commits and reads back within it on a sound link.
inline constexpr std::chrono::seconds stop_job_limit{10};

class Server {
 public:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;
  // The token file's path, empty when none was written.
  const std::string& token_file() const;
  // Stops accepting, ends the connections, waits for running handlers and
  // removes the token file. The destructor does the same. A handler still
  // running after stop_job_limit is not waited for: its client is answered
  // 503 with the route's stop text (at most stop_answer_limit for all of
  // them), the token file is removed and false answered, and the caller
  // ends the process at once (platform::end_process_now), since the
  // handler's answer would go into a server that is gone.
  bool stop();

 private:
  std::unique_ptr<Impl> impl_;
};

// Binds the listener on the first free port of the range (only "address in
// use" moves on to the next), publishes the port, and serves on threads of
// its own until the server is stopped. A bind failure is its error.
Result<std::unique_ptr<Server>> http_api_router(Router router, ServerOptions options);

// As above; a failure writes "[deskshell-api] server stopped: {}" to the log
// and answers null.
std::unique_ptr<Server> http_api_serve(Router router, ServerOptions options);

struct PortWait {
  int looks = 100;
  std::chrono::milliseconds interval{50};
};

// `app_api_port`: waits for the ready flag (at most `looks` sleeps of
// `interval`), then answers the port as decimal text, or the error "Local API
// server is not running" when the server never bound a port.
Result<std::string> app_api_port(const PublishedPort& published, PortWait wait = {});

}  // namespace vontrel::http_api
