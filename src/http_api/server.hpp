#pragma once
// The local HTTP API server: a loopback listener on the first free port of
// its range, serving a Router. The HTTP library stays inside server.cpp and
// file_answer.cpp, which sends the bodies that come from files.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// Connections served at once unless the options say otherwise.
inline constexpr std::size_t default_max_connections = 256;
// A request's head must arrive within this time, and then its body within
// the same time again; each answer's write has as long.
inline constexpr std::chrono::milliseconds default_read_timeout = std::chrono::seconds(60);

// Runs a job on the program's blocking pool.
using BlockingRunner = std::function<void(std::function<void()>)>;

struct ServerOptions {
  std::uint16_t first_port = first_api_port;
  std::uint16_t last_port = last_api_port;
  // Names the token file ("api-token-<folder key>"); empty: no file.
  std::string folder_key;
  // The per-run token; empty: a fresh random one.
  std::string token;
  std::size_t io_threads = 2;
  // Connections served at once; further ones wait in the listen backlog,
  // not accepted, until one of these ends.
  std::size_t max_connections = default_max_connections;
  std::chrono::milliseconds read_timeout = default_read_timeout;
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
  // removes the token file. The destructor does the same.
  void stop();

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
