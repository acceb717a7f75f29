#include "mall_reporting/sftp_upload.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <memory>

#include "mall_reporting/ftp_upload.hpp"

namespace vontrel::mall_reporting {
namespace {

// The lists in order of preference, as far as the SSH library knows the
// algorithms; it adds the extension negotiation and strict key exchange
// markers itself. Host-key algorithms stay the library's own.
constexpr const char* sftp_key_exchange =
    "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256";
constexpr const char* sftp_ciphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* sftp_macs =
    "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
constexpr std::uint64_t sftp_rekey_bytes = 1073741824;
constexpr std::uint32_t sftp_rekey_seconds = 3600;
// Each write request carries at most this much, well inside every server's
// packet limit.
constexpr std::size_t sftp_write_chunk = 32768;

struct SshSessionFree {
  void operator()(ssh_session session) const { ssh_free(session); }
};
struct SftpSessionFree {
  void operator()(sftp_session sftp) const { sftp_free(sftp); }
};
struct SshKeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using SshSessionPtr = std::unique_ptr<std::remove_pointer_t<ssh_session>, SshSessionFree>;
using SftpSessionPtr = std::unique_ptr<std::remove_pointer_t<sftp_session>, SftpSessionFree>;
using SshKeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;

std::string ssh_error_text(ssh_session session) {
  const char* text = ssh_get_error(session);
  return text != nullptr && *text != '\0' ? text : "unknown SSH error";
}

Result<void> sftp_session_configure(ssh_session session, const std::string& host, std::uint16_t port,
                                    const SftpTimeLimits& limits) {
  const unsigned int port_number = port;
  const long timeout = static_cast<long>(limits.session.count());
  const int no_delay = 0;
  const bool read_config = false;
  const std::uint64_t rekey_bytes = sftp_rekey_bytes;
  const std::uint32_t rekey_seconds = sftp_rekey_seconds;
  // The user's and the system's SSH client files must not redirect or
  // reshape a mall upload.
  const bool all_set = ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &read_config) == SSH_OK &&
                       ssh_options_set(session, SSH_OPTIONS_HOST, host.c_str()) == SSH_OK &&
                       ssh_options_set(session, SSH_OPTIONS_PORT, &port_number) == SSH_OK &&
                       ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout) == SSH_OK &&
                       ssh_options_set(session, SSH_OPTIONS_NODELAY, &no_delay) == SSH_OK &&
                       ssh_options_set(session, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) == SSH_OK &&
                       ssh_options_set(session, SSH_OPTIONS_REKEY_TIME, &rekey_seconds) == SSH_OK &&
                       ssh_options_set(session, SSH_OPTIONS_KEY_EXCHANGE, sftp_key_exchange) == SSH_OK &&
                       ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, sftp_ciphers) == SSH_OK &&
                       ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, sftp_ciphers) == SSH_OK &&
                       ssh_options_set(session, SSH_OPTIONS_HMAC_C_S, sftp_macs) == SSH_OK &&
                       ssh_options_set(session, SSH_OPTIONS_HMAC_S_C, sftp_macs) == SSH_OK &&
                       ssh_options_set(session, SSH_OPTIONS_COMPRESSION, "no") == SSH_OK;
  if (!all_set) return fail(ssh_error_text(session));
  return {};
}

// The presented key as its type and Base64 text.
Result<std::string> server_key_text(ssh_session session) {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(session, &raw) != SSH_OK) return fail(ssh_error_text(session));
  const SshKeyPtr key(raw);
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK) return fail("the server's key cannot be read");
  std::string text = fmt::format("{} {}", ssh_key_type_to_char(ssh_key_type(key.get())), base64);
  ssh_string_free_char(base64);
  return text;
}

Result<void> sftp_content_write(sftp_file file, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const std::size_t count = std::min(sftp_write_chunk, content.size() - done);
    const ssize_t written = sftp_write(file, content.data() + done, count);
    if (written < 0) return fail(ssh_error_text(file->sftp->session));
    if (written == 0) return fail("the server took no bytes of the write");
    done += static_cast<std::size_t>(written);
  }
  return {};
}

// Connects to the host and judges its key before anything of the login
// leaves this side.
Result<void> sftp_server_reach(ssh_session session, const std::string& host, std::uint16_t port,
                               SftpKnownHostKeys& known_keys, const SftpTimeLimits& limits) {
  // The SSH library would read "user@host" as a login name and a host; the
  // host text is used whole, and no host name holds "@".
  if (host.find('@') != std::string::npos) {
    return fail(fmt::format("SFTP connection failed: host name {} cannot be resolved", host));
  }
  if (auto configured = sftp_session_configure(session, host, port, limits); !configured) {
    return fail(fmt::format("SFTP connection failed: {}", configured.error().message));
  }
  if (ssh_connect(session) != SSH_OK) {
    return fail(fmt::format("SFTP connection failed: {}", ssh_error_text(session)));
  }
  auto key = server_key_text(session);
  if (!key) return fail(fmt::format("SFTP connection failed: {}", key.error().message));
  if (auto known = known_keys.check_or_record(host, port, *key); !known) {
    return fail(fmt::format("SFTP connection failed: {}", known.error().message));
  }
  return {};
}

Result<void> sftp_log_in(ssh_session session, const SftpUpload& upload) {
  const int login = ssh_userauth_password(session, upload.username.c_str(), upload.password.c_str());
  if (login == SSH_AUTH_ERROR) return fail(fmt::format("SFTP login failed: {}", ssh_error_text(session)));
  if (login != SSH_AUTH_SUCCESS) return fail("SFTP login was not accepted");
  return {};
}

// The SFTP subsystem on a channel of its own, its requests under the
// request limit.
Result<SftpSessionPtr> sftp_subsystem_start(ssh_session session, const SftpTimeLimits& limits) {
  // The channel is freed with the SFTP session that takes it over, or with
  // the SSH session.
  ssh_channel channel = ssh_channel_new(session);
  if (channel == nullptr || ssh_channel_open_session(channel) != SSH_OK) {
    return fail(fmt::format("SFTP channel failed: {}", ssh_error_text(session)));
  }
  if (ssh_channel_request_subsystem(channel, "sftp") != SSH_OK) {
    // The request went out and the server said no: a server without SFTP,
    // which the SFTP start-up would have met.
    if (ssh_is_connected(session) && ssh_channel_is_open(channel)) {
      return fail(fmt::format("SFTP initialization failed: {}", ssh_error_text(session)));
    }
    return fail(fmt::format("SFTP subsystem failed: {}", ssh_error_text(session)));
  }

  const long request_timeout = static_cast<long>(limits.request.count());
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &request_timeout);
  SftpSessionPtr sftp(sftp_new_channel(session, channel));
  if (!sftp || sftp_init(sftp.get()) != SSH_OK) {
    return fail(fmt::format("SFTP initialization failed: {}", ssh_error_text(session)));
  }
  return sftp;
}

Result<void> sftp_file_upload(sftp_session sftp, ssh_session session, const std::string& path,
                              std::string_view content) {
  // 0666 asks for nothing beyond what the server's own umask allows.
  sftp_file file = sftp_open(sftp, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (file == nullptr) return fail(fmt::format("SFTP create {} failed: {}", path, ssh_error_text(session)));
  if (auto written = sftp_content_write(file, content); !written) {
    sftp_close(file);
    return fail(fmt::format("SFTP upload {} failed: {}", path, written.error().message));
  }
  if (sftp_close(file) != SSH_NO_ERROR) {
    return fail(fmt::format("SFTP close {} failed: {}", path, ssh_error_text(session)));
  }
  return {};
}

}  // namespace

Result<std::string> tenant_sftp_upload(const SftpUpload& upload, SftpKnownHostKeys& known_keys,
                                       const SftpTimeLimits& limits) {
  const std::string host = remote_host_text(upload.server, "sftp://");
  const SshSessionPtr session(ssh_new());
  if (!session) return fail("SFTP connection failed: the SSH session cannot be created");
  if (auto reached = sftp_server_reach(session.get(), host, upload.port, known_keys, limits); !reached) {
    return std::unexpected(reached.error());
  }
  if (auto in = sftp_log_in(session.get(), upload); !in) return std::unexpected(in.error());
  const auto sftp = sftp_subsystem_start(session.get(), limits);
  if (!sftp) return std::unexpected(sftp.error());

  const std::string path = remote_file_path(upload.remote_folder, upload.file_name);
  if (auto uploaded = sftp_file_upload(sftp->get(), session.get(), path, upload.content); !uploaded) {
    return std::unexpected(uploaded.error());
  }
  return path;
}

}  // namespace vontrel::mall_reporting
