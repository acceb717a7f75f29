#include "platform/core/serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <system_error>

#include "platform/core/paths.hpp"
#include "platform/core/serial_port_names.hpp"

namespace vontrel::platform {

namespace fs = std::filesystem;

namespace {

std::string serial_os_error(int error_number) {
  return fmt::format("{} (os error {})", system_error_text(error_number), error_number);
}

SerialError serial_failure(int error_number) {
  switch (error_number) {
    case EAGAIN:
      return {SerialErrorKind::would_block, serial_os_error(error_number)};
    case EINTR:
      return {SerialErrorKind::interrupted, serial_os_error(error_number)};
    case ETIMEDOUT:
      return {SerialErrorKind::timed_out, serial_os_error(error_number)};
    default:
      return {SerialErrorKind::other, serial_os_error(error_number)};
  }
}

SerialError serial_timed_out() { return {SerialErrorKind::timed_out, serial_timed_out_text}; }

std::optional<speed_t> serial_speed(std::uint32_t baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return std::nullopt;
  }
}

int poll_timeout_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// A UART driver that found no chip reports the type 0 (unknown).
bool serial_uart_present(const std::string& tty_name) {
  std::ifstream type_file("/sys/class/tty/" + tty_name + "/type");
  int type = 0;
  return type_file >> type && type != 0;
}

}  // namespace

Result<void> SerialPort::set_modem_line(int line, bool on) {
  if (::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &line) == 0) return {};
  if (errno == ENOTTY || errno == EINVAL) return {};  // a pty has no modem lines
  return fail(serial_os_error(errno));
}

Result<void> SerialPort::set_dtr(bool on) { return set_modem_line(TIOCM_DTR, on); }
Result<void> SerialPort::set_rts(bool on) { return set_modem_line(TIOCM_RTS, on); }

Result<void> SerialPort::clear_input() {
  if (::tcflush(fd_.get(), TCIFLUSH) != 0) return fail(serial_os_error(errno));
  return {};
}

SerialResult<void> SerialPort::write_all(std::span<const std::uint8_t> bytes) {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) return std::unexpected(serial_failure(errno));
    pollfd ready{fd_.get(), POLLOUT, 0};
    int polled = ::poll(&ready, 1, poll_timeout_ms(deadline));
    if (polled == 0) return std::unexpected(serial_timed_out());
    if (polled < 0 && errno != EINTR) return std::unexpected(serial_failure(errno));
  }
  return {};
}

Result<void> SerialPort::flush() {
  if (::tcdrain(fd_.get()) != 0) return fail(serial_os_error(errno));
  return {};
}

SerialResult<std::size_t> SerialPort::read(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return 0;
  pollfd ready{fd_.get(), POLLIN, 0};
  int polled = ::poll(&ready, 1, static_cast<int>(timeout_.count()));
  if (polled == 0) return std::unexpected(serial_timed_out());
  if (polled < 0) return std::unexpected(serial_failure(errno));
  if ((ready.revents & POLLNVAL) != 0) return std::unexpected(serial_failure(EBADF));
  // A hang-up (POLLHUP, POLLERR) still reads: bytes that came before it are
  // delivered first, then the read itself reports the end.
  ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
  if (got < 0) {
    // The other end of a pty, or a USB adapter, gone.
    if (errno == EIO) return std::unexpected(SerialError{SerialErrorKind::hung_up, serial_os_error(errno)});
    return std::unexpected(serial_failure(errno));
  }
  // Ready to read yet nothing there: the line was hung up.
  if (got == 0) return std::unexpected(SerialError{SerialErrorKind::hung_up, serial_hung_up_text});
  return static_cast<std::size_t>(got);
}

fs::path SerialPortFolder::device_path(std::uint16_t number) const {
  fs::path link = folder_ / comm_port_name(number);
  std::error_code ec;
  if (!folder_.empty() && fs::exists(fs::symlink_status(link, ec))) return link;
  return fs::path("/dev") / fmt::format("ttyS{}", number - 1);
}

Result<SerialPort> SerialPortFolder::open(std::string_view name, const SerialSettings& settings) const {
  auto number = comm_port_number(name);
  if (!number) return fail(fmt::format("{} is not a serial port name", name));
  auto speed = serial_speed(settings.baud);
  if (!speed) return fail(fmt::format("unsupported baud rate {}", settings.baud));
  const fs::path path = device_path(*number);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail(serial_os_error(errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail("the port is in use by another program");
    return fail(serial_os_error(errno));
  }
  termios tio{};
  if (::tcgetattr(fd.get(), &tio) != 0) return fail(serial_os_error(errno));
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, *speed);
  ::cfsetospeed(&tio, *speed);
  if (::tcsetattr(fd.get(), TCSANOW, &tio) != 0) return fail(serial_os_error(errno));
  SerialPort port(std::move(fd), settings.timeout);
  if (auto off = port.set_dtr(false); !off) return std::unexpected(off.error());
  if (auto off = port.set_rts(false); !off) return std::unexpected(off.error());
  return port;
}

Result<std::vector<std::string>> SerialPortFolder::list_port_names() const {
  // Each number once, as open() finds it: a link of the folder wins over the
  // machine's port of its number, and a link whose device is gone (an
  // adapter unplugged) leaves its number without a port.
  std::map<std::uint16_t, bool> ports;  // number -> available
  std::error_code ec;
  if (!folder_.empty() && fs::is_directory(folder_, ec)) {
    fs::directory_iterator it(folder_, ec);
    if (ec) return fail(serial_os_error(ec.value()));
    for (const auto& entry : it) {
      auto name = entry.path().filename().string();
      auto number = comm_port_number(name);
      // open() looks for the link by this exact name alone.
      if (!number || name != comm_port_name(*number) || !entry.is_symlink(ec)) continue;
      ports[*number] = fs::exists(entry.path(), ec);
    }
  }
  fs::directory_iterator ttys("/sys/class/tty", ec);
  if (ec) ttys = fs::directory_iterator();  // no sysfs: only the links
  for (const auto& entry : ttys) {
    auto tty_name = entry.path().filename().string();
    if (!tty_name.starts_with("ttyS")) continue;
    auto digits = tty_name.substr(4);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) continue;
    unsigned long index = std::stoul(digits);
    if (index >= 65535 || !serial_uart_present(tty_name)) continue;
    ports.try_emplace(static_cast<std::uint16_t>(index + 1), true);
  }
  std::vector<std::string> names;
  for (const auto& [number, available] : ports)
    if (available) names.push_back(comm_port_name(number));
  return names;
}

Result<fs::path> default_serial_port_folder() {
  auto data = user_data_dir();
  if (!data) return std::unexpected(data.error());
  return *data / "vontrel" / "serial-ports";
}

}  // namespace vontrel::platform
