#pragma once
// A real SFTP server on loopback (sftp_peer.py over python3-paramiko) for
// the tenant report upload tests: one user, one served folder, a host key
// kept in a file of the test's choice, a log of password attempts and opens.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "loopback_peer.hpp"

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

// The server runs while the object lives.
class SftpPeer {
 public:
  explicit SftpPeer(const SftpPeerOptions& options) : peer_(arguments(options)) {}
  std::uint16_t port() const { return peer_.port(); }

 private:
  static std::vector<std::string> arguments(const SftpPeerOptions& options) {
    std::vector<std::string> list{VONTREL_SFTP_PEER_SCRIPT,
                                  "--root",
                                  options.root.string(),
                                  "--user",
                                  options.user,
                                  "--password",
                                  options.password,
                                  "--key",
                                  options.host_key.string(),
                                  "--log",
                                  options.log.string(),
                                  "--port",
                                  std::to_string(options.port)};
    if (!options.sftp) list.emplace_back("--no-sftp");
    return list;
  }
  LoopbackPeer peer_;
};

}  // namespace vontrel::testing
