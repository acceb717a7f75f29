/*
 * Checks port-name parsing with a plain table, then drives opens, reads, writes and listings
 * against a pseudo-terminal in place of a device. The fixture links COM7 in a temporary folder to
 * the pty's device side, so the code under test opens a port by name while the test plays the
 * device through the controller end. Individual tests add further links to that folder to produce
 * dangling, misnamed and duplicate ports.
 */
#include "platform/core/serial_port.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/serial_port_names.hpp"
#include "platform/core/serial_pty.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::platform {
namespace {

namespace fs = std::filesystem;

TEST(CommPortNumber, NamesAsTheSystemReportsThem) {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> number;
  };
  // 65535 is the largest number the 16-bit result can hold and 65536 the first to be refused. One
  // row carries the device prefix twice, because the parser strips it in a loop.
  const Case cases[] = {
      {"\\\\.\\COM10", 10},
      {"com3", 3},
      {"COM03", 3},
      {"COM+7", 7},
      {"\\\\.\\\\\\.\\COM4", 4},
      {"COM65535", 65535},
      {"COM", std::nullopt},
      {"COM0", std::nullopt},
      {"COM-5", std::nullopt},
      {"COM 3", std::nullopt},
      {"COM65536", std::nullopt},
      {"COMX", std::nullopt},
      {"LPT1", std::nullopt},
      {"COM+", std::nullopt},
      {"COM3 ", std::nullopt},
      {"XCOM3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(comm_port_number(c.name), c.number) << c.name;
}

class SerialPortPty : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so the tests can use pty_ without
  // checking it.
  void SetUp() override {
    auto pair = open_pty_pair();
    ASSERT_TRUE(pair) << pair.error().message;
    pty_ = std::move(*pair);
    fs::create_symlink(pty_.device_path, folder_ / "COM7");
  }
  // Gathers bytes until count is reached, since one read may return only part of what was written.
  // It gives back a shorter string when two seconds pass without data or the read fails, so a lost
  // byte shows up as a mismatch and not as a hang.
  std::string read_controller(std::size_t count) {
    std::string got;
    while (got.size() < count) {
      pollfd ready{pty_.controller.get(), POLLIN, 0};
      if (::poll(&ready, 1, 2000) <= 0) break;
      char buffer[256];
      ssize_t n = ::read(pty_.controller.get(), buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  testing::TempFolder folder_{"vontrel-serial"};
  // Declared after folder_ because members are initialised in declaration order and this one needs
  // the folder's path.
  SerialPortFolder ports_{folder_.path()};
  PtyPair pty_;
};

TEST_F(SerialPortPty, LinkOpensRawAndCarriesBytesBothWays) {
  EXPECT_EQ(ports_.device_path(7), folder_ / "COM7");
  // The prefixed lower-case spelling has to reach the link named COM7.
  auto port = ports_.open("\\\\.\\com7", {9600, std::chrono::milliseconds(100)});
  ASSERT_TRUE(port) << port.error().message;
  ASSERT_TRUE(port->set_dtr(true));  // a pty has no modem lines: done all the same
  ASSERT_TRUE(port->set_rts(true));
  // In a terminal's usual output processing the newline would leave as carriage return and
  // newline, making the result longer than the six bytes sent.
  const std::string out("\x02\x05\r\n\x03\x7f", 6);
  ASSERT_TRUE(port->write_all(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size())));
  EXPECT_EQ(read_controller(out.size()), out);  // no line discipline changed a byte

  // The length is given because the third byte is zero, where a plain C string would end. Usual
  // input processing would swallow 0x11 as a flow-control character and turn the carriage return
  // into a newline.
  const std::string in("\x11\r\x00\n", 4);
  ASSERT_EQ(::write(pty_.controller.get(), in.data(), in.size()), 4);
  std::string got;
  std::uint8_t buffer[16];
  // A read may deliver fewer bytes than the buffer holds, so the pieces are joined until all four
  // are there; a time-out fails the assertion and ends the loop.
  while (got.size() < in.size()) {
    auto n = port->read(buffer);
    ASSERT_TRUE(n) << n.error().text;
    got.append(reinterpret_cast<const char*>(buffer), *n);
  }
  EXPECT_EQ(got, in);
}

TEST_F(SerialPortPty, ReadWithNothingWaitingTimesOut) {
  auto port = ports_.open("COM7", {9600, std::chrono::milliseconds(50)});
  ASSERT_TRUE(port) << port.error().message;
  std::uint8_t byte = 0;
  auto n = port->read(std::span(&byte, 1));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind, SerialErrorKind::timed_out);
}

TEST_F(SerialPortPty, AHungUpLineIsAnErrorAfterTheBytesBeforeIt) {
  auto port = ports_.open("COM7", {9600, std::chrono::seconds(30)});
  ASSERT_TRUE(port) << port.error().message;
  ASSERT_EQ(::write(pty_.controller.get(), "last", 4), 4);
  ::usleep(20000);
  std::string got;
  std::uint8_t buffer[16];
  while (got.size() < 4) {
    auto n = port->read(buffer);
    ASSERT_TRUE(n) << n.error().text;
    got.append(reinterpret_cast<const char*>(buffer), *n);
  }
  EXPECT_EQ(got, "last");
  // The fixture's own device descriptor stays open; closing the controller end is what hangs up
  // the line.
  pty_.controller.reset();  // the device unplugged
  // Every later read fails at once (long before the 30 s time-out), never
  // as a read of 0 bytes.
  for (int i = 0; i < 3; ++i) {
    auto n = port->read(buffer);
    ASSERT_FALSE(n) << "read " << *n << " bytes";
    EXPECT_EQ(n.error().kind, SerialErrorKind::hung_up) << n.error().text;
  }
}

TEST_F(SerialPortPty, ClearInputDropsWhatArrivedBefore) {
  auto port = ports_.open("COM7", {9600, std::chrono::milliseconds(50)});
  ASSERT_TRUE(port) << port.error().message;
  ASSERT_EQ(::write(pty_.controller.get(), "stale", 5), 5);
  ::usleep(20000);
  // The pause before this lets the bytes arrive, so there is something to drop. The read below
  // then has to time out; a leftover byte would make it succeed.
  ASSERT_TRUE(port->clear_input());
  std::uint8_t byte = 0;
  auto n = port->read(std::span(&byte, 1));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind, SerialErrorKind::timed_out);
}

TEST_F(SerialPortPty, HeldPortRefusesASecondOpenUntilClosed) {
  {
    auto first = ports_.open("COM7", {});
    ASSERT_TRUE(first) << first.error().message;
    auto second = ports_.open("COM7", {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "the port is in use by another program");
  }
  // The first port was destroyed at the end of the block, so this open succeeds only if its hold
  // on the device went with it.
  EXPECT_TRUE(ports_.open("COM7", {}));
}

TEST_F(SerialPortPty, OpenRefusals) {
  struct Case {
    const char* name;
    SerialSettings settings;
    const char* text;
  };
  // The COM7 link is valid, so in the second row only the baud rate can cause the refusal.
  const Case cases[] = {
      {"LPT1", {}, "LPT1 is not a serial port name"},
      {"COM7", {12345, std::chrono::milliseconds(10)}, "unsupported baud rate 12345"},
  };
  for (const auto& c : cases) {
    auto port = ports_.open(c.name, c.settings);
    ASSERT_FALSE(port) << c.name;
    EXPECT_EQ(port.error().message, c.text);
  }
  // A missing link falls back to the UART device of the number.
  EXPECT_EQ(ports_.device_path(3), fs::path("/dev/ttyS2"));
  // The link itself exists but its target does not; the open reports the system's text for error
  // 2.
  fs::create_symlink(folder_ / "nothing-here", folder_ / "COM9");
  auto dangling = ports_.open("COM9", {});
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().message, "No such file or directory (os error 2)");
}

TEST_F(SerialPortPty, ListNamesTheLinksAndNothingElseOfTheFolder) {
  fs::create_symlink(pty_.device_path, folder_ / "COM12");
  fs::create_symlink(pty_.device_path, folder_ / "printer");
  { std::ofstream(folder_ / "COM5") << "a plain file is no port"; }
  auto names = ports_.list_port_names();
  ASSERT_TRUE(names) << names.error().message;
  std::vector<std::string> links;
  // The machine's own ports may be in the list too, so only names this test put in the folder are
  // picked out.
  std::copy_if(names->begin(), names->end(), std::back_inserter(links),
               [](const std::string& n) { return n == "COM7" || n == "COM12" || n == "COM5" || n == "printer"; });
  // This sorts as text, which puts COM12 before COM7 because 1 comes before 7.
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links, (std::vector<std::string>{"COM12", "COM7"}));
}

// The list names a number once, as open() reaches it: a link over the
// machine's port of its number, a link whose device is gone not at all.
TEST_F(SerialPortPty, ListNamesEachNumberOnceAndNoLinkWithoutItsDevice) {
  // A folder that does not exist holds no links, so this listing gives the machine's own ports as
  // the baseline.
  auto machine = SerialPortFolder{folder_.path() / "no-links"}.list_port_names();
  ASSERT_TRUE(machine) << machine.error().message;
  fs::create_symlink(folder_ / "unplugged-adapter", folder_ / "COM9");
  fs::create_symlink(pty_.device_path, folder_ / "com3");  // not the name open() looks for
  std::vector<std::string> expected{"COM7"};
  // The machine's own ports (COM1 is ttyS0, on most machines): the first is
  // linked to the pty as well, the second to a device that is gone.
  if (!machine->empty()) fs::create_symlink(pty_.device_path, folder_ / machine->front());
  if (machine->size() > 1) fs::create_symlink(folder_ / "unplugged-adapter", folder_ / (*machine)[1]);
  // The port at index 1 is left out because its link leads to a missing device, and COM9 for the
  // same reason. With COM1, COM2 and COM3 on the machine, the expected list ends up as COM1, COM3,
  // COM7.
  for (std::size_t i = 0; i < machine->size(); ++i)
    if (i != 1 && (*machine)[i] != "COM7" && (*machine)[i] != "COM9") expected.push_back((*machine)[i]);
  // Compares by the digits after COM, so COM7 sorts before COM12; the final check depends on the
  // order as well as the names.
  auto number_of = [](const std::string& name) { return std::stoi(name.substr(3)); };
  std::sort(expected.begin(), expected.end(),
            [&](const std::string& a, const std::string& b) { return number_of(a) < number_of(b); });
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  auto names = ports_.list_port_names();
  ASSERT_TRUE(names) << names.error().message;
  EXPECT_EQ(*names, expected);
}

}  // namespace
}  // namespace vontrel::platform
