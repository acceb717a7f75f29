/*
 * Checks how systemd's textual unit states become numbered service states, and that an unreachable
 * user manager gives an error with a message.
 */
#include "platform/core/service_manager.hpp"

#include <gtest/gtest.h>

#include "testing/environment.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::platform {
namespace {

TEST(SystemdUnitState, FromTheManagersAnswer) {
  // The freezer state refines an active unit: frozen gives paused, thawing gives continue pending.
  // Some rows omit the freezer line, and the last one reverses the lines and drops the final
  // newline, so neither order nor a closing newline may matter.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"ActiveState=active\nFreezerState=running\n", service_state::running},
      {"ActiveState=reloading\nFreezerState=running\n", service_state::running},
      {"ActiveState=activating\nFreezerState=running\n", service_state::start_pending},
      {"ActiveState=deactivating\n", service_state::stop_pending},
      {"ActiveState=inactive\nFreezerState=running\n", service_state::stopped},
      {"ActiveState=failed\n", service_state::stopped},
      {"ActiveState=active\nFreezerState=frozen\n", service_state::paused},
      {"ActiveState=active\nFreezerState=freezing\n", service_state::pause_pending},
      {"FreezerState=thawing\nActiveState=active", service_state::continue_pending},
  };
  for (const auto& [text, state] : cases) {
    auto read = systemd_unit_state(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(*read, state) << text;
  }
  EXPECT_EQ(systemd_unit_state("ActiveState=maintenance\n").error().message, "unknown service state maintenance");
  EXPECT_EQ(systemd_unit_state("").error().message, "unknown service state ");
}

TEST(UserServiceManager, NoUserManagerIsAFailureWithItsText) {
  testing::TempFolder empty;
  // Both variables can lead to a user's running systemd instance, so both are overridden to keep
  // the result independent of the machine.
  testing::ScopedEnvironment runtime("XDG_RUNTIME_DIR", empty.path().string());
  testing::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  auto manager = user_service_manager();
  auto connected = manager->connect();
  ASSERT_FALSE(connected.has_value());
  EXPECT_FALSE(connected.error().message.empty());
  // A query after the failed connect must fail too, not report a state.
  EXPECT_FALSE(manager->query_state("VONTREL7RoraruAgent").has_value());
}

}  // namespace
}  // namespace vontrel::platform
