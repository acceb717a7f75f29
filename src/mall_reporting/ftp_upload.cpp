/*
 * Uploads one in-memory file in a single blocking FTP session: log in, walk to the folder, open a
 * passive data connection, store, quit. Each step sends a command line on the control connection
 * and reads exactly one reply before the next, so commands and replies stay paired. The first
 * failing step ends the session, its message goes up unchanged, and the connections close as they
 * leave scope. Values are checked for control characters before anything connects, because the
 * later steps paste them into command lines unescaped.
 */
#include "mall_reporting/ftp_upload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::mall_reporting {
namespace {

// The whole trimmed piece must be digits: " 4" gives 4, while "x", "4x", an empty piece and 65536,
// which overflows the 16 bits, give none.
std::optional<std::uint16_t> pasv_number(std::string_view piece) {
  piece = shared::trim(piece);
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (piece.empty() || ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

struct PassiveAddress {
  std::string host;
  std::uint16_t port = 0;
};

std::optional<PassiveAddress> pasv_address(std::string_view message) {
  const auto open = message.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = message.find(')', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inside = message.substr(open + 1, close - open - 1);
  std::vector<std::uint16_t> numbers;
  for (;;) {
    const auto comma = inside.find(',');
    auto number = pasv_number(inside.substr(0, comma));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    if (comma == std::string_view::npos) break;
    inside.remove_prefix(comma + 1);
  }
  if (numbers.size() != 6) return std::nullopt;
  return PassiveAddress{fmt::format("{}.{}.{}.{}", numbers[0], numbers[1], numbers[2], numbers[3]),
                        static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5])};
}

// Names a command in a failure text without its arguments: "PASS Secret pw" gives "PASS", so the
// password stays out of the message.
std::string_view first_word(std::string_view command) {
  const std::string_view trimmed = shared::trim_start(command);
  const auto end = trimmed.find_first_of(" \t\r\n");
  std::string_view word = trimmed.substr(0, end);
  return word.empty() ? std::string_view("command") : word;
}

}  // namespace

// A folder of slashes alone is not an empty one: "/" is stripped to nothing and still gives
// "/r.txt", while a blank folder gives "r.txt".
std::string remote_file_path(std::string_view remote_folder, std::string_view file_name) {
  std::string folder(shared::trim(remote_folder));
  if (folder.empty()) return std::string(file_name);
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  while (folder.ends_with('/')) folder.pop_back();
  return fmt::format("{}/{}", folder, file_name);
}

Result<FtpReply> ftp_read_reply(FtpConnection& control, const FtpClock& now) {
  using std::chrono::milliseconds;
  // Every line of the reply shares one deadline: a server that trickles an
  // endless reply line by line must not renew the limit with each line.
  const milliseconds limit = control.limit();
  const auto deadline = now() + limit;
  // The loop below lowers the connection's limit to the time left; this puts the full limit back
  // on every way out, or the next reply would start with only the remainder.
  struct LimitRestored {
    FtpConnection& connection;
    milliseconds limit;
    ~LimitRestored() { connection.set_limit(limit); }
  } restored{control, limit};
  const auto past_deadline = [&] {
    return fail(fmt::format("FTP response failed: no complete reply within {} seconds", limit.count() / 1000.0));
  };
  std::string text;
  std::string code;
  bool multi_line = false;
  for (;;) {
    // Rounded up, so a remainder under one millisecond still waits 1 ms instead of counting as
    // expired.
    const auto left = std::chrono::ceil<milliseconds>(deadline - now());
    if (left <= milliseconds::zero()) return past_deadline();
    control.set_limit(left);
    auto line = control.read_line(ftp_reply_max_bytes);
    if (!line) {
      // A read that used up the remaining time reports the whole limit here; the socket's own text
      // would name only the lowered one.
      if (now() >= deadline) return past_deadline();
      return fail(fmt::format("FTP response failed: {}", line.error().message));
    }
    if (!line->has_value()) return fail("FTP server closed the connection");
    const std::string& read = **line;
    if (!shared::utf8_is_valid(read)) return fail("FTP response failed: stream did not contain valid UTF-8");
    text += read;
    if (text.size() > ftp_reply_max_bytes) {
      return fail(fmt::format("FTP response failed: reply longer than {} bytes", ftp_reply_max_bytes));
    }
    if (code.empty()) {
      // Lines too short to hold a code and a separator are skipped until a code is found, though
      // their bytes still count towards the size cap.
      if (read.size() < 4) continue;
      code = read.substr(0, 3);
      if (read[3] == ' ') break;
      multi_line = true;
      continue;
    }
    // Only the opening code followed by a space ends the reply. After "220-Welcome", the lines "
    // to the mall" and "220-more" read on, and "220 ready" ends it.
    if (multi_line && read.size() >= 4 && read.compare(0, 3, code) == 0 && read[3] == ' ') break;
  }
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
  const bool digits = code.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || ec != std::errc{} || end != code.data() + code.size()) {
    // The text is quoted untrimmed here, line ends included, unlike the message of a good reply.
    return fail(fmt::format("Invalid FTP response: {}", text));
  }
  return FtpReply{value, std::string(shared::trim(text))};
}

Result<FtpReply> ftp_command(FtpConnection& control, std::string_view command, std::uint16_t accepted,
                             std::uint16_t also_accepted, const FtpClock& now) {
  if (auto sent = control.write_all(fmt::format("{}\r\n", command)); !sent) {
    return fail(fmt::format("FTP command failed: {}", sent.error().message));
  }
  auto reply = ftp_read_reply(control, now);
  if (!reply) return reply;
  // Zero in also_accepted means that there is no second code, so it is never compared with a
  // reply.
  if (reply->code == accepted || (also_accepted != 0 && reply->code == also_accepted)) return reply;
  return fail(fmt::format("FTP {} failed: {}", first_word(command), reply->message));
}

std::optional<std::string> ftp_unsafe_value(const FtpUpload& upload) {
  const auto has_control = [](std::string_view value) {
    return std::any_of(value.begin(), value.end(), [](char c) {
      // Through a signed char, the bytes of non-ASCII UTF-8 text would be negative, fall below
      // 0x20 and be refused; as unsigned they pass.
      const auto byte = static_cast<unsigned char>(c);
      return byte < 0x20 || byte == 0x7F;
    });
  };
  const std::pair<const char*, std::string_view> values[] = {{"user name", upload.username},
                                                             {"password", upload.password},
                                                             {"remote folder", upload.remote_folder},
                                                             {"file name", upload.file_name}};
  for (const auto& [what, value] : values) {
    if (has_control(value)) return fmt::format("FTP {} contains a control character", what);
  }
  return std::nullopt;
}

namespace {

// The greeting, the user and password, and binary transfers.
Result<void> ftp_log_in(FtpConnection& control, const FtpUpload& upload, const FtpClock& now) {
  auto greeting = ftp_read_reply(control, now);
  if (!greeting) return std::unexpected(greeting.error());
  if (greeting->code != 220) return fail(fmt::format("FTP welcome failed: {}", greeting->message));

  // 331 asks for the password and 230 says none is needed; both lead on to PASS.
  if (auto r = ftp_command(control, fmt::format("USER {}", upload.username), 230, 331, now); !r) {
    return std::unexpected(r.error());
  }
  // PASS goes out even after USER was answered 230.
  if (auto r = ftp_command(control, fmt::format("PASS {}", upload.password), 230, 0, now); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = ftp_command(control, "TYPE I", 200, 0, now); !r) return std::unexpected(r.error());
  return {};
}

// One CWD for each piece of the folder that is not blank.
Result<void> ftp_folder_enter(FtpConnection& control, const std::string& remote_folder, const FtpClock& now) {
  std::string folder = remote_folder;
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  // Empty pieces from leading, trailing or doubled slashes send nothing: "/in/daily/" splits into
  // "", "in", "daily" and "", and gives CWD in, then CWD daily. The walk therefore starts from the
  // directory the login left.
  std::string_view rest = folder;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (!shared::trim(piece).empty()) {
      if (auto r = ftp_command(control, fmt::format("CWD {}", piece), 250, 0, now); !r) {
        return std::unexpected(r.error());
      }
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return {};
}

// Must come before STOR, since the server needs the data connection for the transfer. The connect
// limit covers only the opening; the write limit replaces it afterwards.
Result<FtpConnection> ftp_data_open(FtpConnection& control, const FtpTimeLimits& limits) {
  auto passive = ftp_command(control, "PASV", 227, 0, limits.now);
  if (!passive) return std::unexpected(passive.error());
  // The data connection goes to the address the server names, as it asks.
  auto address = pasv_address(passive->message);
  if (!address) return fail(fmt::format("Invalid FTP PASV response: {}", passive->message));
  auto data = FtpConnection::open(address->host, address->port, limits.connect);
  if (!data) return fail(fmt::format("FTP data connection failed: {}", data.error().message));
  data->set_limit(limits.data_write);
  return data;
}

// STOR, the content over the data connection, which then closes, and the
// server's word that the file is complete.
Result<void> ftp_store(FtpConnection& control, FtpConnection& data, const FtpUpload& upload, const FtpClock& now) {
  if (auto sent = control.write_all(fmt::format("STOR {}\r\n", upload.file_name)); !sent) {
    return fail(fmt::format("FTP STOR failed: {}", sent.error().message));
  }
  auto store = ftp_read_reply(control, now);
  if (!store) return std::unexpected(store.error());
  // 125 and 150 are preliminary replies: the transfer may begin, and a second reply follows once
  // it is over.
  if (store->code != 125 && store->code != 150) return fail(fmt::format("FTP STOR failed: {}", store->message));

  Result<void> written{};
  if (!upload.content.empty()) written = data.write_all(upload.content);
  // Closing marks the end of the file, as the stream carries no length. It has to precede the
  // final reply: with the connection still open, the server would wait for more data and the
  // client for the reply. Empty content skips the write but still closes, which stores an empty
  // file.
  data.close();
  if (!written) return fail(fmt::format("FTP upload failed: {}", written.error().message));

  auto finished = ftp_read_reply(control, now);
  if (!finished) return std::unexpected(finished.error());
  if (finished->code != 226 && finished->code != 250) {
    return fail(fmt::format("FTP upload failed: {}", finished->message));
  }
  return {};
}

}  // namespace

Result<std::string> ftp_upload_file(const FtpUpload& upload, const FtpTimeLimits& limits) {
  // Each value becomes part of one command line; a line break inside it
  // would send commands of the value's own making.
  if (auto unsafe = ftp_unsafe_value(upload)) return fail(std::move(*unsafe));
  const std::string host = remote_host_text(upload.server, "ftp://");
  auto opened = FtpConnection::open(host, upload.port, limits.connect);
  if (!opened) return fail(fmt::format("FTP connection failed: {}", opened.error().message));
  FtpConnection& control = *opened;
  // Replaces the connect limit before the greeting is read, because each reply takes its deadline
  // from the connection's limit.
  control.set_limit(limits.control);

  if (auto in = ftp_log_in(control, upload, limits.now); !in) return std::unexpected(in.error());
  if (auto entered = ftp_folder_enter(control, upload.remote_folder, limits.now); !entered) {
    return std::unexpected(entered.error());
  }
  auto data = ftp_data_open(control, limits);
  if (!data) return std::unexpected(data.error());
  if (auto stored = ftp_store(control, *data, upload, limits.now); !stored) return std::unexpected(stored.error());
  (void)ftp_command(control, "QUIT", 221, 0, limits.now);
  // The result of QUIT is dropped: the server has already confirmed the file, so a refused or
  // missing goodbye must not turn the upload into a failure.
  control.close();
  return remote_file_path(upload.remote_folder, upload.file_name);
}

std::string remote_host_text(std::string_view server, std::string_view scheme) {
  std::string_view host = shared::trim(server);
  while (host.starts_with(scheme)) host.remove_prefix(scheme.size());
  while (host.ends_with('/')) host.remove_suffix(1);
  return std::string(host);
}

}  // namespace vontrel::mall_reporting
