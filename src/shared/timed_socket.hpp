#pragma once
// A TCP client socket whose name lookup, connect, every write and every read
// wait at most a time limit, so a peer that stops answering or reading cannot
// hold the caller's thread. Each socket runs its operations on a private
// io_context on the calling thread; one operation at a time.
//
// At the deadline the socket is closed, which ends the operation; the call
// returns only after its handler has run, so nothing of it outlives the call.
// From then on every read and write fails with `closed`. A name lookup cannot
// be interrupted once it has started: its deadline drops the answer, but the
// call returns when the lookup ends.
//
// Failures say which step failed and how; each caller words them by its own
// rule. Boost.Asio stays inside the .cpp.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace vontrel::shared {

enum class SocketStep { lookup, connect, write, read };

struct SocketFailure {
  enum class Kind {
    deadline,  // the step did not end within the limit; the socket is closed
    closed,    // the socket was already closed (by close() or a deadline)
    network,   // the network layer's error; `message` is its text
  };
  SocketStep step;
  Kind kind;
  std::string message;
};

// What a caller's own texts call each step.
struct SocketStepNames {
  const char* lookup;
  const char* connect;
  const char* write;
  const char* read;
  const char* of(SocketStep step) const;
};

template <class T>
using SocketResult = std::expected<T, SocketFailure>;

class TimedSocket {
 public:
  explicit TimedSocket(std::chrono::milliseconds limit);
  TimedSocket(TimedSocket&&) noexcept;
  TimedSocket& operator=(TimedSocket&&) noexcept;
  ~TimedSocket();

  std::chrono::milliseconds limit() const;
  // Takes effect from the next operation.
  void set_limit(std::chrono::milliseconds limit);

  // Resolves the host (an address literal is taken as it is; the lookup is
  // one step with its own deadline) and tries the addresses in order; the
  // first that accepts is used (the connect step's deadline covers them all).
  SocketResult<void> connect(const std::string& host, std::uint16_t port);
  void set_no_delay();

  SocketResult<void> write_all(std::span<const std::byte> bytes);
  // Whatever arrives first, at most `into.size()` bytes; 0 at the end of the
  // stream.
  SocketResult<std::size_t> read_some(std::span<std::byte> into);
  // Exactly `into.size()` bytes; the end of the stream before that is a
  // network failure.
  SocketResult<void> read_exact(std::span<std::byte> into);

  bool is_open() const;
  // Shuts both directions down and closes; closing a closed socket does
  // nothing.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vontrel::shared
