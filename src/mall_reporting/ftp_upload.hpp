#pragma once
// The FTP client that puts one tenant report, held in memory, onto a mall's
// server: plain FTP, passive mode only, no TLS, no folder created. It blocks
// its thread for the whole exchange and keeps nothing between calls.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "mall_reporting/ftp_connection.hpp"
#include "shared/error.hpp"

namespace vontrel::mall_reporting {

struct FtpReply {
  std::uint16_t code = 0;
  std::string message;  // every line as received, trimmed at both ends
};

// Time limits of one upload: connecting (control and data), each reply, each
// write on either connection.
struct FtpTimeLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(90)};
  std::chrono::milliseconds control{std::chrono::seconds(90)};
  std::chrono::milliseconds data_write{std::chrono::seconds(90)};
};

struct FtpUpload {
  std::string server;
  std::uint16_t port = 21;
  std::string username;
  std::string password;  // sent in PASS, never part of a message
  std::string remote_folder;
  std::string file_name;
  std::string_view content;
};

// The remote file path, or the failure's message.
Result<std::string> ftp_upload_file(const FtpUpload& upload, const FtpTimeLimits& limits = {});

// One reply, single- or multi-line.
Result<FtpReply> ftp_read_reply(FtpConnection& control);

// Sends the command and reads its reply; a code other than the accepted
// ones fails with "FTP <first word> failed: <reply>".
Result<FtpReply> ftp_command(FtpConnection& control, std::string_view command, std::uint16_t accepted,
                             std::uint16_t also_accepted = 0);

// The folder trimmed, "\" made "/", trailing "/" removed, then "/" and the
// file name; an empty folder gives the name alone.
std::string remote_file_path(std::string_view remote_folder, std::string_view file_name);

// The server text trimmed, every leading `scheme` ("ftp://", exact letter
// case) and every trailing "/" removed; the rest is the host, unchanged.
std::string remote_host_text(std::string_view server, std::string_view scheme);

}  // namespace vontrel::mall_reporting
