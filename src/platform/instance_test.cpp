#include "platform/instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <optional>
#include <vector>
#include <thread>

#include "testing/temp_folder.hpp"

namespace vontrel::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* key_a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* key_b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

class InstanceTest : public ::testing::Test {
 protected:
  // Runs the default main context until pred holds (the mark's socket is
  // served there).
  void pump_until(const std::function<bool()>& pred) {
    for (int i = 0; i < 2000 && !pred(); ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  vontrel::testing::TempFolder folder_;
  fs::path dir = folder_.path();
  GuardTiming quick{std::chrono::milliseconds(300), std::chrono::milliseconds(20)};
};

TEST_F(InstanceTest, FirstStartTakesTheLock) {
  auto first = single_instance_guard(dir, key_a, false, quick);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(*first));
  EXPECT_TRUE(std::get<InstanceLock>(*first).held());
  // The lock is really held: another open file description cannot take it.
  int fd = ::open((dir / (std::string(key_a) + ".lock")).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(InstanceTest, OtherFoldersRunBesideEachOther) {
  auto a = single_instance_guard(dir, key_a, false, quick);
  auto b = single_instance_guard(dir, key_b, false, quick);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::holds_alternative<InstanceLock>(*a));
  EXPECT_TRUE(std::holds_alternative<InstanceLock>(*b));
}

TEST_F(InstanceTest, SecondStartHandsOverToTheMarkedWindow) {
  auto first = single_instance_guard(dir, key_a, false, quick);
  ASSERT_TRUE(first);
  std::vector<bool> activations;
  auto mark = mark_instance_window(dir, key_a, [&](bool kiosk) { activations.push_back(kiosk); });
  ASSERT_TRUE(mark) << mark.error().message;

  auto second = std::async(std::launch::async, [&] { return single_instance_guard(dir, key_a, true, quick); });
  pump_until([&] { return activations.size() == 1; });
  auto outcome = second.get();
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*outcome));
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_TRUE(activations[0]);

  auto third = std::async(std::launch::async, [&] { return single_instance_guard(dir, key_a, false, quick); });
  pump_until([&] { return activations.size() == 2; });
  ASSERT_TRUE(third.get());
  ASSERT_EQ(activations.size(), 2u);
  EXPECT_FALSE(activations[1]);
}

// A socket's address holds 107 bytes; the runtime folder's path may be
// longer than that by itself.
TEST_F(InstanceTest, ARuntimeFolderOfAnyLengthHandsOver) {
  for (const std::size_t length : {100u, 107u, 108u, 300u}) {
    fs::path deep = dir;
    while (deep.native().size() + 1 + 40 < length) deep /= std::string(40, 'r');
    deep /= std::string(length - deep.native().size() - 1, 'r');
    ASSERT_EQ(deep.native().size(), length);
    fs::create_directories(deep);
    auto first = single_instance_guard(deep, key_a, false, quick);
    ASSERT_TRUE(first) << first.error().message;
    std::vector<bool> activations;
    auto mark = mark_instance_window(deep, key_a, [&](bool kiosk) { activations.push_back(kiosk); });
    ASSERT_TRUE(mark) << length << ": " << mark.error().message;
    EXPECT_TRUE(fs::is_socket(deep / (std::string(key_a) + ".sock")));
    EXPECT_EQ(fs::status(deep / (std::string(key_a) + ".sock")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    auto second = std::async(std::launch::async, [&] { return single_instance_guard(deep, key_a, true, quick); });
    pump_until([&] { return activations.size() == 1; });
    auto outcome = second.get();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*outcome)) << length;
    EXPECT_EQ(activations, std::vector<bool>{true}) << length;
    mark->reset();
    EXPECT_FALSE(fs::exists(deep / (std::string(key_a) + ".sock"))) << length;
  }
}

TEST_F(InstanceTest, LockedFolderWithoutMarkedWindowTimesOut) {
  auto first = single_instance_guard(dir, key_a, false, quick);
  ASSERT_TRUE(first);
  auto second = single_instance_guard(dir, key_a, false, quick);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message,
            "VONTREL is already starting for this folder. Please wait and click the shortcut again.");
}

TEST_F(InstanceTest, ClosedWindowLeavesNoStaleMark) {
  auto first = single_instance_guard(dir, key_a, false, quick);
  ASSERT_TRUE(first);
  {
    auto mark = mark_instance_window(dir, key_a, [](bool) {});
    ASSERT_TRUE(mark);
  }
  EXPECT_FALSE(fs::exists(dir / (std::string(key_a) + ".sock")));
  auto second = single_instance_guard(dir, key_a, false, quick);
  EXPECT_FALSE(second);
}

TEST_F(InstanceTest, StartAfterTheFirstEndedBecomesFirst) {
  {
    auto first = single_instance_guard(dir, key_a, false, quick);
    ASSERT_TRUE(first);
  }
  auto again = single_instance_guard(dir, key_a, false, quick);
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::holds_alternative<InstanceLock>(*again));
}

TEST_F(InstanceTest, UnusableRuntimeFolderIsReported) {
  auto outcome = single_instance_guard(dir / "missing", key_a, false, quick);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Cannot check the open VONTREL window: No such file or directory");
}

}  // namespace
}  // namespace vontrel::platform
