#pragma once
// One TCP connection of the FTP client: connecting, every write and every
// line read wait at most their time limit, so a server that stops answering
// or reading cannot hold the blocking pool's thread forever.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::mall_reporting {

class FtpConnection {
 public:
  // Resolves the host (an address literal is taken as it is) and tries the
  // addresses in order; the first that accepts is used. Errors are the
  // network layer's texts.
  static Result<FtpConnection> open(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit);
  FtpConnection(FtpConnection&&) noexcept;
  FtpConnection& operator=(FtpConnection&&) noexcept;
  ~FtpConnection();

  void set_limit(std::chrono::milliseconds limit);
  Result<void> write_all(std::string_view bytes);
  std::chrono::milliseconds limit() const;
  // One line up to and including LF, read through an 8,192-byte buffer;
  // nullopt at the end of the stream (a last line without LF is still
  // returned first). A line longer than `max_bytes` fails, so a server
  // that never ends its line cannot grow the buffer without end.
  Result<std::optional<std::string>> read_line(std::size_t max_bytes = 65536);
  void close();

  struct State;

 private:
  explicit FtpConnection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vontrel::mall_reporting
