#pragma once
// Serial ports. The front end and the devices name a port "COM<n>"; here a
// name opens the link "COM<n>" in the port folder when there is one, else
// /dev/ttyS<n-1>. USB adapters (/dev/ttyUSB*, /dev/ttyACM*) are reached only
// through such a link, so every port the list shows can be opened.
//
// An open port is exclusive: a second open of the same device, by this
// process or another, fails while the first is held. The lock is flock on
// the device, because root ignores TIOCEXCL.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/files.hpp"
#include "shared/error.hpp"

namespace vontrel::platform {

// 8 data bits, no parity, 1 stop bit and no flow control are fixed; the
// device says its speed and the one time-out that bounds every read and
// every write.
struct SerialSettings {
  std::uint32_t baud = 9600;
  std::chrono::milliseconds timeout{250};
};

// What callers tell apart: a read that waited its time-out for nothing, one
// that would block, one a signal interrupted, a port whose device is gone
// (an unplugged adapter, the other end of a pty closed), and every other
// failure.
enum class SerialErrorKind { timed_out, would_block, interrupted, hung_up, other };

struct SerialError {
  SerialErrorKind kind = SerialErrorKind::other;
  std::string text;
};

template <class T>
using SerialResult = std::expected<T, SerialError>;

inline constexpr const char* serial_timed_out_text = "Operation timed out";
inline constexpr const char* serial_hung_up_text = "the device hung up";

class SerialPort {
 public:
  SerialPort(SerialPort&&) noexcept = default;
  SerialPort& operator=(SerialPort&&) noexcept = default;
  ~SerialPort() = default;

  // Raise or drop the modem lines. A pseudo-terminal has none and answers
  // ENOTTY; that counts as done, so the devices can be played over a pty.
  Result<void> set_dtr(bool on);
  Result<void> set_rts(bool on);
  // Drops the bytes received and not yet read.
  Result<void> clear_input();
  // Every byte, or a failure; not finished within the time-out is a failure
  // of the kind timed_out.
  SerialResult<void> write_all(std::span<const std::uint8_t> bytes);
  // Waits until the written bytes have left the driver.
  Result<void> flush();
  // The bytes already received (at least one) at once; with none waiting,
  // waits up to the time-out for the first, else fails with timed_out.
  // A device that is gone fails at once with hung_up, never as 0 bytes,
  // so that no caller mistakes it for silence and keeps polling.
  SerialResult<std::size_t> read(std::span<std::uint8_t> buffer);

 private:
  friend class SerialPortFolder;
  SerialPort(UniqueFd fd, std::chrono::milliseconds timeout) : fd_(std::move(fd)), timeout_(timeout) {}
  Result<void> set_modem_line(int line, bool on);
  UniqueFd fd_;
  std::chrono::milliseconds timeout_;
};

// The program's port folder: the place of the "COM<n>" links.
class SerialPortFolder {
 public:
  explicit SerialPortFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& folder() const { return folder_; }

  // The device a port number opens: the folder's link "COM<n>" when it
  // exists, else /dev/ttyS<n-1>.
  std::filesystem::path device_path(std::uint16_t number) const;
  // Opens "COM<n>" (with or without a leading "\\.\") for reading and
  // writing, exclusively, raw, DTR and RTS held off.
  Result<SerialPort> open(std::string_view name, const SerialSettings& settings) const;
  // The names of the ports that can be opened, each number once, in order:
  // the folder's "COM<n>" links whose device is there, and "COM<n+1>" for
  // each /dev/ttyS<n> with a UART behind it that no link of its number (one
  // whose device is gone included) stands in for.
  Result<std::vector<std::string>> list_port_names() const;

 private:
  std::filesystem::path folder_;
};

// <user data folder>/vontrel/serial-ports ($XDG_DATA_HOME, else
// ~/.local/share): the wiring of the counter's devices belongs to the
// machine, not to one database folder.
Result<std::filesystem::path> default_serial_port_folder();

}  // namespace vontrel::platform
