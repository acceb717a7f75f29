/*
 * Reads the system clock in whole units since 1970 and formats such a time as local date text for
 * file names.
 */
#include "localdb/backup_io.hpp"

#include <chrono>
#include <ctime>
#include <system_error>

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

template <class Unit>
std::int64_t since_epoch() {
  const auto count = std::chrono::duration_cast<Unit>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which becomes 0.
  return count < 0 ? 0 : static_cast<std::int64_t>(count);
}

}  // namespace

std::int64_t unix_time_nanos() { return since_epoch<std::chrono::nanoseconds>(); }
std::int64_t unix_time_millis() { return since_epoch<std::chrono::milliseconds>(); }
std::string local_date_text(const char* format) { return local_time_text(unix_time_nanos(), format); }

std::string local_time_text(std::int64_t unix_ns, const char* format) {
  const std::time_t at = static_cast<std::time_t>(unix_ns / 1'000'000'000);
  std::tm tm{};
  localtime_r(&at, &tm);
  char buffer[64];
  const std::size_t size = std::strftime(buffer, sizeof buffer, format, &tm);
  // strftime returns 0 when the text and its final null do not fit in 64 bytes, so the result is
  // then empty.
  return std::string(buffer, size);
}

std::int64_t unix_time_seconds() { return since_epoch<std::chrono::seconds>(); }

}  // namespace vontrel::localdb
