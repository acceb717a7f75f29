#pragma once
// Small file helpers of the backup, restore and recovery code: an owning
// file descriptor, whole writes, flushes and the clocks their file names use.
// Errors are the system's own texts.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "shared/error.hpp"

namespace vontrel::localdb {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();
  // Closes and reports a failure of the close itself.
  Result<void> close();

 private:
  int fd_ = -1;
};

// strerror text of an errno value.
std::string system_error_text(int error_number);

Result<UniqueFd> open_for_reading(const std::filesystem::path& path);
// A new file; fails (EEXIST) when the name is taken.
Result<UniqueFd> create_new_file(const std::filesystem::path& path);
// Created, or truncated when it exists.
Result<UniqueFd> create_or_truncate(const std::filesystem::path& path);

Result<void> write_all(int fd, std::span<const std::uint8_t> data);
// Reads up to data.size() bytes; 0 at the end. With retry_interrupted an
// interrupted read is tried again, otherwise it is an error.
Result<std::size_t> read_some(int fd, std::span<std::uint8_t> data, bool retry_interrupted);
// Reads until data is full or the file ends (interrupted reads are tried
// again); the number of bytes read.
Result<std::size_t> read_full(int fd, std::span<std::uint8_t> data);
// Flushes the file's data to stable storage.
Result<void> sync_file(int fd);
// Flushes a folder's entries (after a rename into it); failures are ignored.
void sync_folder(const std::filesystem::path& folder);

// Nanoseconds since 1970-01-01 UTC; 0 before 1970.
std::int64_t unix_time_nanos();
std::int64_t unix_time_millis();
std::int64_t unix_time_seconds();
// The local date and time now in a strftime format (at most 63 characters
// of output).
std::string local_date_text(const char* format);

// The system's folder for temporary files of this user.
std::filesystem::path temporary_folder();

}  // namespace vontrel::localdb
