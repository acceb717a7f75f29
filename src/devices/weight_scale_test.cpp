/*
 * Runs the real read against a played scale in a temporary folder. The read blocks, so it runs on
 * a second thread while the test thread takes the requests and writes the replies. Receiving the
 * first poll is also the signal that the read has its lock, its open port and its deadline, so
 * later steps wait for it. Deadlines are reached by moving the bench's clock, not by waiting.
 */
#include "devices/weight_scale.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/test_support.hpp"
#include "devices/command_bindings.hpp"
#include "devices/scale_frames_test_support.hpp"
#include "testing/played_device.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::devices {
namespace {

using namespace std::chrono_literals;
using vontrel::testing::PlayedTerminal;
using vontrel::testing::SteppedClock;

const std::string poll(1, '\x11');
// Made from the same constant the read sends, so the tests check the order of requests and not the
// bytes themselves.
const std::string weight_request(reinterpret_cast<const char*>(scale_weight_request.data()),
                                 scale_weight_request.size());

std::string text_frame(char status, char sign, std::string_view text) {
  return testing::as_text(testing::scale_text_frame(status, sign, text));
}

// 0x003039 is 12345; with three decimals and the sign, the reply below shows it as -12.345.
std::string binary_weight_frame() {
  return testing::as_text(
      testing::scale_binary_frame(0x83, 0x00, testing::scale_weight_payload(0x01, 0, 1, 3, 1, 0x003039)));
}

// The order of members matters: the folder must exist before the environment and the scale use its
// path, and the clock before the environment that reads it. The lambda holds this, so a bench must
// stay where it was built.
struct ScaleBench {
  vontrel::testing::TempFolder folder{"vontrel-scale"};
  SteppedClock clock;
  DeviceEnvironment env{platform::SerialPortFolder(folder.path()), [this] { return clock.now(); }};
  PlayedTerminal scale{folder.path(), 4};
};

TEST(WeightScale, PollAndBinaryRequestAlternateUntilAStableBinaryReply) {
  ScaleBench bench;
  auto read = std::async(std::launch::async, [&] { return scale_weight_reply(bench.env, 4); });
  EXPECT_EQ(bench.scale.read(1), poll);
  // Exactly the 13 bytes of the binary request; the single byte after it shows that the turn goes
  // back to the poll.
  EXPECT_EQ(bench.scale.read(13), weight_request);
  EXPECT_EQ(bench.scale.read(1), poll);
  bench.scale.write(binary_weight_frame());
  auto reply = read.get();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->dump(), R"({"weight":-12.345,"unit":"kg","stable":true,"overload":false,"decimals":3})");
}

TEST(WeightScale, TextReplyAfterUnstableOnesAndNoise) {
  ScaleBench bench;
  auto read = std::async(std::launch::async, [&] { return scale_read_weight(bench.env, 4); });
  EXPECT_EQ(bench.scale.read(1), poll);
  // Sent in one write, so noise, an unstable frame and a stable one can arrive in a single read.
  // The noise is skipped, 1.100 is passed over and 1.250 is the answer.
  bench.scale.write("\x7F\x7F" + text_frame('U', ' ', " 1.100kg") + text_frame('S', '+', " 1.250kg"));
  auto reading = read.get();
  ASSERT_TRUE(reading) << reading.error().message;
  EXPECT_DOUBLE_EQ(reading->weight, 1.25);
  EXPECT_EQ(reading->unit, "kg");
}

TEST(WeightScale, OnlyUnstableRepliesOrSilenceEndAtTheDeadline) {
  {
    ScaleBench bench;
    auto read = std::async(std::launch::async, [&] { return scale_read_weight(bench.env, 4); });
    EXPECT_EQ(bench.scale.read(1), poll);
    bench.scale.write(text_frame('U', ' ', "0.400 kg"));
    // The next request goes out only after the unstable reply was read.
    EXPECT_EQ(bench.scale.read(13), weight_request);
    // Past the 5 s limit. Moved any earlier, the read could end before it saw the unstable frame
    // and give the other message.
    bench.clock.advance(6s);
    auto reading = read.get();
    ASSERT_FALSE(reading);
    EXPECT_EQ(reading.error().message, "Scale weight is not stable. Try again.");
  }
  {
    ScaleBench bench;
    auto read = std::async(std::launch::async, [&] { return scale_read_weight(bench.env, 4); });
    // The deadline is fixed before the poll goes out. Were the clock moved first, the limit could
    // be counted from the later time and the read would go on.
    EXPECT_EQ(bench.scale.read(1), poll);
    bench.clock.advance(6s);
    auto reading = read.get();
    ASSERT_FALSE(reading);
    EXPECT_EQ(reading.error().message, "Scale did not return a weight within 5 seconds. Check the port and cable.");
  }
}

// The clock is not moved here: both frames must end the read by themselves. The first is refused
// by the read loop, the second by the parser, whose message is passed on unchanged.
TEST(WeightScale, OverloadAndBadFramesEndTheReadAtOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {text_frame('F', ' ', "9.999 kg"), "Scale is overloaded or underloaded. Check the load."},
      {text_frame('S', ' ', "   kg"), "Invalid scale weight number"},
  };
  for (const auto& [frame, message] : cases) {
    SCOPED_TRACE(message);
    ScaleBench bench;
    auto read = std::async(std::launch::async, [&] { return scale_read_weight(bench.env, 4); });
    EXPECT_EQ(bench.scale.read(1), poll);
    bench.scale.write(frame);
    auto reading = read.get();
    ASSERT_FALSE(reading);
    EXPECT_EQ(reading.error().message, message);
  }
}

TEST(WeightScale, ASecondReadIsRefusedWhileTheFirstRuns) {
  ScaleBench bench;
  auto first = std::async(std::launch::async, [&] { return scale_read_weight(bench.env, 4); });
  // Until the poll arrives the first read may not hold the lock yet, and the second could win it.
  EXPECT_EQ(bench.scale.read(1), poll);
  auto second = scale_read_weight(bench.env, 4);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "A scale read is already in progress");
  // The refused call must leave the first one undisturbed, so that one still gets its weight.
  bench.scale.write(text_frame('S', ' ', "0.750 kg"));
  auto reading = first.get();
  ASSERT_TRUE(reading) << reading.error().message;
  EXPECT_DOUBLE_EQ(reading->weight, 0.75);
}

// A scale unplugged in the middle of a read answers at once with the read
// failure, not after 5 s as a scale that sent nothing.
class WeightScaleCommand : public commands::testing::DispatcherFixture {
 protected:
  // The environment is added in the body because bench_ is built after the base class and does not
  // exist yet in the initializer list.
  WeightScaleCommand() : DispatcherFixture({command_bindings()}) { state.add(bench_.env); }
  ScaleBench bench_;
};

TEST_F(WeightScaleCommand, AScaleUnpluggedDuringTheReadFailsTheRead) {
  commands::testing::Probe read("read_weight_scale", Json{{"commPort", 4}});
  ASSERT_TRUE(dispatcher.dispatch(read.request));
  EXPECT_EQ(bench_.scale.read(1), poll);
  // An unstable reading comes first, so the failure has to win over a read that already had an
  // answer from the scale.
  bench_.scale.write(text_frame('U', ' ', "0.400 kg"));
  bench_.scale.hang_up();
  const auto reply = read.answer();  // the clock is never moved on
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.text.starts_with("Cannot read scale on COM4: ")) << reply.text;
}

TEST(WeightScale, PortZeroAndAMissingPortAreRefused) {
  ScaleBench bench;
  auto zero = scale_read_weight(bench.env, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message, "Windows scale COM port must be between 1 and 65535");
  // A link to a target that does not exist: the name COM8 is in the folder, but opening it fails.
  std::filesystem::create_symlink(bench.folder / "nowhere", bench.folder / "COM8");
  auto missing = scale_read_weight(bench.env, 8);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Cannot open scale on COM8: ")) << missing.error().message;
}

}  // namespace
}  // namespace vontrel::devices
