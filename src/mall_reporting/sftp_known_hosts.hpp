#pragma once
// The SFTP servers' keys as first seen, one per host text and port, kept in
// one file across runs. The first upload to a server records its key; a
// later upload to the same host and port goes on only when the server shows
// that key again. An operator whose mall server was legitimately re-keyed
// removes that server's entry from the file (a JSON array of
// {"host", "port", "key"} objects).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::mall_reporting {

// The most the file may hold: a few thousand servers' keys. A larger file
// is refused ("Known server keys <file> cannot be read: <file> is larger
// than <limit> bytes") and left as it is.
inline constexpr std::size_t sftp_known_keys_limit = 1024 * 1024;

class SftpKnownHostKeys {
 public:
  explicit SftpKnownHostKeys(std::filesystem::path file) : file_(std::move(file)) {}

  // <user data folder>/vontrel/sftp-known-hosts.json; the store answers
  // every check with the folder's error when there is no data folder.
  static std::shared_ptr<SftpKnownHostKeys> in_user_data_folder();

  // `key` is the key's type and Base64 text. Accepts a key equal to the
  // recorded one, records and accepts the first key of a host and port, and
  // refuses any other. The file is replaced whole (atomically); checks of
  // one store run one at a time.
  Result<void> check_or_record(std::string_view host, std::uint16_t port, std::string_view key);

  const std::filesystem::path& file() const { return file_; }

 private:
  SftpKnownHostKeys(std::filesystem::path file, std::string unavailable)
      : file_(std::move(file)), unavailable_(std::move(unavailable)) {}

  std::filesystem::path file_;
  std::string unavailable_;  // why there is no file, when there is none
  std::mutex mutex_;
};

}  // namespace vontrel::mall_reporting
