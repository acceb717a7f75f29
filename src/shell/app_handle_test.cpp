#include "shell/app_handle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "commands/call.hpp"
#include "commands/test_support.hpp"
#include "platform/fake_app.hpp"
#include "shared/blocking_pool.hpp"
#include "shell/launch.hpp"

namespace vontrel::shell {
namespace {

using commands::testing::ok;
using commands::testing::Probe;

// A command's job that waits on another machine, from a window that closes
// while the job waits for a place, never runs: the page that asked takes no
// answer. A window opened again under the same label is another window. The
// job of a window that stays open runs once a place comes free.
TEST(ShellAppHandle, AWaitingOutsideJobOfAClosedWindowNeverRuns) {
  LaunchState launch{{"/srv/shop", false}, {"vontrel"}};
  ShellAppHandle handle{launch};
  platform::FakeApp fake;
  handle.attach(&fake);
  fake.add_window("main");
  fake.add_window("report");

  shared::BlockingPool pool(1);  // one place for outside work, shared
  commands::PoolRuntime runtime(pool, pool);
  std::promise<void> release;
  std::promise<void> holding;
  auto holder = pool.run(
      [&holding, released = release.get_future().share()] {
        holding.set_value();
        released.wait();
        return 0;
      },
      shared::JobWaits::outside(shared::PeerFamily::terminals));
  holding.get_future().wait();

  std::atomic<int> closed_runs{0};
  Probe closed_window("send_smtp_email");
  commands::CommandCall(std::move(closed_window.request), commands::CommandServices{&runtime, &handle})
      .run_outside(
          shared::PeerFamily::mail,
          [&closed_runs]() -> Result<Json> {
            ++closed_runs;
            return Json("sent");
          },
          "SMTP task failed: {}");
  Probe open_window("send_smtp_email");
  open_window.request.window_label = "report";
  commands::CommandCall(std::move(open_window.request), commands::CommandServices{&runtime, &handle})
      .run_outside(
          shared::PeerFamily::mail, []() -> Result<Json> { return Json("sent"); }, "SMTP task failed: {}");
  EXPECT_EQ(pool.outside_peer_jobs(), 3u);

  fake.windows.erase("main");
  fake.add_window("main");
  release.set_value();

  const commands::InvokeReply dropped = closed_window.answer();
  EXPECT_FALSE(dropped.ok);
  EXPECT_TRUE(dropped.text.starts_with("SMTP task failed: task ") && dropped.text.ends_with(" was cancelled"))
      << dropped.text;
  EXPECT_EQ(open_window.answer(), ok(R"("sent")"));
  EXPECT_EQ(closed_runs.load(), 0);
  EXPECT_EQ(holder.get().value(), 0);
}

}  // namespace
}  // namespace vontrel::shell
