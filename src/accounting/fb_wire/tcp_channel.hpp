#pragma once
// A TCP connection whose connect, every read and every write wait at most
// the time limit; a peer that stops answering fails the operation with an
// "io error" instead of holding the caller's thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "accounting/fb_wire/byte_channel.hpp"

namespace vontrel::accounting::fb_wire {

class TcpChannel final : public ByteChannel {
 public:
  // Resolves the host and connects within time_limit, which then bounds
  // each later read and write as well. Failure: "io error: {}". One thread
  // at a time; the socket closes with the channel.
  static Result<std::unique_ptr<TcpChannel>> connect(const std::string& host, std::uint16_t port,
                                                     std::chrono::milliseconds time_limit);
  ~TcpChannel() override;

  Result<void> read_exact(std::span<std::uint8_t> out) override;
  Result<void> write_all(std::span<const std::uint8_t> bytes) override;
  void close() override;

  struct Impl;

 private:
  explicit TcpChannel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vontrel::accounting::fb_wire
