#pragma once
// A real SFTP server on loopback (sftp_peer.py over python3-paramiko) for
// the tenant report upload tests: one user, one served folder, a host key
// kept in a file of the test's choice, a log of password attempts and opens.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/process.hpp"

namespace vontrel::testing {

struct SftpPeerOptions {
  std::filesystem::path root;      // served as "/" and as the starting folder
  std::filesystem::path host_key;  // made on first use
  std::filesystem::path log;
  std::string user = "mall";
  std::string password = "S3cret pw";
  std::uint16_t port = 0;  // 0: a free one
  bool sftp = true;        // false: no "sftp" subsystem
};

class SftpPeer {
 public:
  explicit SftpPeer(const SftpPeerOptions& options) {
    std::vector<std::string> arguments{VONTREL_SFTP_PEER_SCRIPT, "--root",     options.root.string(),
                                       "--user",                 options.user, "--password",
                                       options.password,         "--key",      options.host_key.string(),
                                       "--log",                  options.log.string(),
                                       "--port",                 std::to_string(options.port)};
    if (!options.sftp) arguments.emplace_back("--no-sftp");
    platform::ProcessSpec invocation{"/usr/bin/python3", std::move(arguments)};
    invocation.output = platform::Stream::pipe;
    auto started = platform::start_process(invocation);
    if (!started) throw std::runtime_error(started.error().message);
    child_ = std::move(*started);
    std::string line;
    char c = 0;
    while (::read(child_->output_fd(), &c, 1) == 1 && c != '\n') line += c;
    if (line.empty()) throw std::runtime_error("the SFTP peer did not start");
    port_ = static_cast<std::uint16_t>(std::stoi(line));
  }
  SftpPeer(const SftpPeer&) = delete;
  SftpPeer& operator=(const SftpPeer&) = delete;
  ~SftpPeer() { child_->kill_and_wait(); }

  std::uint16_t port() const { return port_; }

 private:
  std::optional<platform::ChildProcess> child_;
  std::uint16_t port_ = 0;
};

}  // namespace vontrel::testing
