// The MyKad read through the system's smart-card service: a pcscd of the
// test's own (private_pcscd) with the virtual reader driver (two slots on two
// ports), and a played card on the second slot. The service, its reader and
// the card share a network of their own, and the service's socket is a file
// of the test's folder: the machine's pcscd, its socket and its readers stay
// out of the test.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "devices/mykad.hpp"
#include "platform/core/process.hpp"
#include "testing/environment.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::devices {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The first slot's port; the second slot's is the next. They are the
// service's private network's, so they meet no other program's.
constexpr std::uint16_t reader_port = 35963;

std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The library reads the socket's name once, at the first context of the
// process: every service of this process makes its socket in this folder.
const fs::path& socket_folder() {
  static const vontrel::testing::TempFolder folder{"vontrel-pcsc-run"};
  static const vontrel::testing::ScopedEnvironment socket{"PCSCLITE_CSOCK_NAME",
                                                          (folder / "pcscd" / "pcscd.comm").string()};
  return folder.path();
}

class SmartCardPeer {
 public:
  SmartCardPeer() {
    if (!fs::exists(VONTREL_VPCD_DRIVER))
      throw std::runtime_error("no virtual reader driver at " VONTREL_VPCD_DRIVER ": run scripts/setup --tests");
    fs::create_directories(config_ / "reader.conf.d");
    std::ofstream(config_ / "reader.conf.d" / "vpcd")
        << fmt::format("FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME /dev/null:0x{:X}\nLIBPATH {}\nCHANNELID 0x{:X}\n",
                       reader_port, VONTREL_VPCD_DRIVER, reader_port);
    // What an earlier service of this process left there.
    fs::remove_all(socket_folder() / "pcscd");
    platform::ProcessSpec invocation;
    // One process from the shell to pcscd, each replacing the one before;
    // what any of them says (unshare's refusal too) goes to the log.
    constexpr const char* in_namespaces_of_its_own =
        R"(exec 2>>"$1/pcscd.log"; exec /usr/bin/unshare --net --mount -- /bin/sh "$3" "$1" "$2")";
    invocation.program = "/bin/sh";
    invocation.arguments = {"-c",
                            in_namespaces_of_its_own,
                            "sh",
                            config_.path().string(),
                            socket_folder().string(),
                            std::string(VONTREL_SOURCE_DIR) + "/tests/played_mykad/private_pcscd"};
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
      if (auto ended = pcscd_->poll_exit(); !ended || ended->has_value()) break;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the service did not list the virtual reader's two slots; it said: " << log();
    return {};
  }

  // A card with this select status in the second reader; back once it is
  // present there. The card joins the service's network.
  bool insert_card(const std::string& select_status, const std::string& reader) {
    platform::ProcessSpec invocation;
    invocation.program = "/usr/bin/nsenter";
    invocation.arguments = {"--target",
                            std::to_string(service_id()),
                            "--net",
                            "--",
                            "/usr/bin/python3",
                            std::string(VONTREL_SOURCE_DIR) + "/tests/played_mykad/played_mykad.py",
                            std::to_string(reader_port + 1),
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

  pid_t service_id() const { return pcscd_->id(); }
  std::string log() const { return file_text(config_ / "pcscd.log"); }

 private:
  static constexpr auto startup_limit = 3min;
  vontrel::testing::TempFolder config_{"vontrel-pcsc"};
  std::optional<platform::ChildProcess> pcscd_;
  std::optional<platform::ChildProcess> card_;
};

// The service runs in network and mount namespaces that only root may make
// alone: for a user the test command's pcscd check runs these tests as root,
// through sudo, and the user's own run skips them.
class MyKadReader : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the MyKad tests run as root: scripts/check-pcscd-peer runs them";
  }
};

TEST_F(MyKadReader, ReadsTheCardInTheSecondReaderThroughTheService) {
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

TEST_F(MyKadReader, ACardWithoutTheApplicationIsSkipped) {
  SmartCardPeer peer;
  auto readers = peer.readers();
  ASSERT_EQ(readers.size(), 2u);
  ASSERT_TRUE(peer.insert_card("6A82", readers[1]));
  DeviceEnvironment env{platform::SerialPortFolder("/nonexistent")};
  auto read = mykad_read(env);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "No readable MyKad was found in the connected smart-card readers.");
}

// The driver waits for cards on every address: only inside the service's own
// network, never in the test's (the machine's).
TEST_F(MyKadReader, TheVirtualReaderWaitsOnlyInTheServicesOwnNetwork) {
  SmartCardPeer peer;
  ASSERT_EQ(peer.readers().size(), 2u);
  const fs::path service = fs::path("/proc") / std::to_string(peer.service_id());
  EXPECT_NE(fs::read_symlink(service / "ns" / "net"), fs::read_symlink("/proc/self/ns/net"));
  // Listening (state 0A) on every address, as /proc/net/tcp spells it.
  const std::string listening = fmt::format(" 00000000:{:04X} 00000000:0000 0A ", reader_port);
  EXPECT_NE(file_text(service / "net" / "tcp").find(listening), std::string::npos);
}

}  // namespace
}  // namespace vontrel::devices
