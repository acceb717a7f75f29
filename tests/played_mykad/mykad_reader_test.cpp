// The MyKad read through the system's smart-card service: a pcscd of the
// test's own with the virtual reader driver (two slots on two loopback
// ports), and a played card on the second slot.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "devices/mykad.hpp"
#include "platform/core/process.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::devices {
namespace {

using namespace std::chrono_literals;

// A port whose next one was free as well a moment ago.
std::uint16_t free_port_pair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);
    ::close(fd);
    int next = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in second{};
    second.sin_family = AF_INET;
    second.sin_addr.s_addr = htonl(INADDR_ANY);
    second.sin_port = htons(static_cast<std::uint16_t>(port + 1));
    const bool free = port < 65000 && ::bind(next, reinterpret_cast<sockaddr*>(&second), sizeof second) == 0;
    ::close(next);
    if (free) return port;
  }
  return 0;
}

class SmartCardPeer {
 public:
  SmartCardPeer() {
    port_ = free_port_pair();
    std::ofstream(config_ / "vpcd") << fmt::format(
        "FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME /dev/null:0x{:X}\nLIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\n"
        "CHANNELID 0x{:X}\n",
        port_, port_);
    platform::ProcessSpec invocation;
    invocation.program = "/usr/sbin/pcscd";
    invocation.arguments = {"--foreground", "--config", config_.path().string()};
    auto started = platform::start_process(invocation);
    if (!started) throw std::runtime_error("pcscd cannot start: " + started.error().message);
    pcscd_.emplace(std::move(*started));
  }

  // The two readers, once the service lists them. The service and the
  // card take their time to start on a busy machine: the waits end on what
  // they wait for, or after minutes.
  std::vector<std::string> readers() {
    const auto give_up = std::chrono::steady_clock::now() + startup_limit;
    while (std::chrono::steady_clock::now() < give_up) {
      if (auto context = platform::establish_smart_card_context())
        if (auto names = (*context)->reader_names(); names && names->size() == 2) return *names;
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }

  // A card with this select status in the second reader; back once it is
  // present there.
  bool insert_card(const std::string& select_status, const std::string& reader) {
    platform::ProcessSpec invocation;
    invocation.program = "/usr/bin/python3";
    invocation.arguments = {std::string(VONTREL_SOURCE_DIR) + "/tests/played_mykad/played_mykad.py", std::to_string(port_ + 1),
                      select_status};
    auto started = platform::start_process(invocation);
    if (!started) return false;
    card_.emplace(std::move(*started));
    const auto give_up = std::chrono::steady_clock::now() + startup_limit;
    while (std::chrono::steady_clock::now() < give_up) {
      if (auto context = platform::establish_smart_card_context())
        if ((*context)->connect(reader)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  static constexpr auto startup_limit = 3min;
  vontrel::testing::TempFolder config_{"vontrel-pcsc"};
  std::uint16_t port_ = 0;
  std::optional<platform::ChildProcess> pcscd_;
  std::optional<platform::ChildProcess> card_;
};

TEST(MyKadReader, ReadsTheCardInTheSecondReaderThroughTheService) {
  SmartCardPeer peer;
  auto readers = peer.readers();
  ASSERT_EQ(readers.size(), 2u) << "the service did not list the virtual reader's two slots";
  ASSERT_TRUE(peer.insert_card("6110", readers[1]));
  DeviceEnvironment env{platform::SerialPortFolder("/nonexistent")};
  auto read = mykad_read(env);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(mykad_write_result(*read).dump(),
            R"({"cardType":"MYKAD","name":"AMINAH BINTI YUSOF","icNo":"900215105432","dob":"19900215",)"
            R"("address1":"LOT 5, JALAN MERDEKA","address2":"KAMPUNG BARU","address3":"","postcode":"43000",)"
            R"("city":"KAJANG","state":"SELANGOR"})");
}

TEST(MyKadReader, ACardWithoutTheApplicationIsSkipped) {
  SmartCardPeer peer;
  auto readers = peer.readers();
  ASSERT_EQ(readers.size(), 2u);
  ASSERT_TRUE(peer.insert_card("6A82", readers[1]));
  DeviceEnvironment env{platform::SerialPortFolder("/nonexistent")};
  auto read = mykad_read(env);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "No readable MyKad was found in the connected smart-card readers.");
}

}  // namespace
}  // namespace vontrel::devices
