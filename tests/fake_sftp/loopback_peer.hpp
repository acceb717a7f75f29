#pragma once
// A peer script started by a test that listens on loopback and announces
// its port on the first line of its output (the SFTP and FTP peers). It is
// killed when the test lets go of it.
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/process.hpp"

namespace vontrel::testing {

class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::vector<std::string> python_arguments) {
    platform::ProcessSpec invocation{"/usr/bin/python3", std::move(python_arguments)};
    invocation.output = platform::Stream::pipe;
    auto started = platform::start_process(invocation);
    if (!started) throw std::runtime_error(started.error().message);
    child_ = std::move(*started);
    std::string line;
    char c = 0;
    while (::read(child_->output_fd(), &c, 1) == 1 && c != '\n') line += c;
    if (line.empty()) throw std::runtime_error("the peer announced no port");
    port_ = static_cast<std::uint16_t>(std::stoi(line));
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;
  ~LoopbackPeer() { child_->kill_and_wait(); }

  std::uint16_t port() const { return port_; }

 private:
  std::optional<platform::ChildProcess> child_;
  std::uint16_t port_ = 0;
};

}  // namespace vontrel::testing
