#pragma once
// The FTP client that puts one tenant report, held in memory, onto a mall's
// server: plain FTP, passive mode only, no TLS, no folder created. It blocks
// its thread for the whole exchange and keeps nothing between calls.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mall_reporting/ftp_connection.hpp"
#include "shared/error.hpp"

namespace vontrel::mall_reporting {

struct FtpReply {
  std::uint16_t code = 0;
  std::string message;  // every line as received, trimmed at both ends
};

using FtpClock = std::function<std::chrono::steady_clock::time_point()>;

// Time limits of one upload: connecting (control and data), each whole reply
// (however many lines it has), each write on either connection; and the
// clock of the reply deadlines.
struct FtpTimeLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(90)};
  std::chrono::milliseconds control{std::chrono::seconds(90)};
  std::chrono::milliseconds data_write{std::chrono::seconds(90)};
  FtpClock now = [] { return std::chrono::steady_clock::now(); };
};

// The most a reply, all its lines together, may hold.
inline constexpr std::size_t ftp_reply_max_bytes = 65536;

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

// One reply, single- or multi-line, complete within the connection's time
// limit (one deadline for all its lines, on `now`) and within
// `ftp_reply_max_bytes`.
Result<FtpReply> ftp_read_reply(FtpConnection& control, const FtpClock& now = FtpTimeLimits{}.now);

// Sends the command and reads its reply; a code other than the accepted
// ones fails with "FTP <first word> failed: <reply>".
Result<FtpReply> ftp_command(FtpConnection& control, std::string_view command, std::uint16_t accepted,
                             std::uint16_t also_accepted = 0, const FtpClock& now = FtpTimeLimits{}.now);

// The first value of an upload that would break its command line (a
// control character in the user name, password, folder or file name), as
// the refusal's text; nullopt when every value is safe to send.
std::optional<std::string> ftp_unsafe_value(const FtpUpload& upload);

// The folder trimmed, "\" made "/", trailing "/" removed, then "/" and the
// file name; an empty folder gives the name alone.
std::string remote_file_path(std::string_view remote_folder, std::string_view file_name);

// The server text trimmed, every leading `scheme` ("ftp://", exact letter
// case) and every trailing "/" removed; the rest is the host, unchanged.
std::string remote_host_text(std::string_view server, std::string_view scheme);

}  // namespace vontrel::mall_reporting
