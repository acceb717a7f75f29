#pragma once
// The SFTP upload of one tenant report held in memory: one SSH connection,
// a password login, one file created or emptied and written, everything
// released before it returns. The server's key is checked against the known
// server keys before the password is sent. Blocking.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "mall_reporting/sftp_known_hosts.hpp"
#include "shared/error.hpp"

namespace vontrel::mall_reporting {

struct SftpUpload {
  std::string server;
  std::uint16_t port = 22;
  std::string username;  // sent exactly as given
  std::string password;  // sent exactly as given, never part of a message
  std::string remote_folder;
  std::string file_name;
  std::string_view content;
};

struct SftpTimeLimits {
  // Connecting, the identification and key exchange, the login and the
  // channel: a session with nothing to show for this long is ended.
  std::chrono::seconds session{90};
  // Each SFTP request's reply.
  std::chrono::seconds request{10};
};

// The remote file path (the folder joined with the file name), or the
// failed step's message. The host is the server text as remote_host_text
// leaves it after "sftp://".
Result<std::string> tenant_sftp_upload(const SftpUpload& upload, SftpKnownHostKeys& known_keys,
                                       const SftpTimeLimits& limits = {});

}  // namespace vontrel::mall_reporting
