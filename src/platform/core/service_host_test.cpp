/*
 * Checks the link between a service process and the manager that started it, with the test itself
 * playing the manager. The connection takes its target from NOTIFY_SOCKET, so each test sets that
 * variable before connecting. Reports are then read back from a listener on that socket, and
 * signals the process sends to itself serve as stop requests.
 */
#include "platform/core/service_host.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/environment.hpp"
#include "testing/notify_listener.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::platform {
namespace {

using namespace std::chrono_literals;
using vontrel::testing::NotifyListener;
using vontrel::testing::ScopedEnvironment;
using vontrel::testing::TempFolder;

TEST(ServiceHost, RefusesAProcessTheManagerDidNotStart) {
  struct Case {
    std::optional<std::string> notify_socket;
    std::string error_part;
  };
  // The last path is 201 characters long, more than the 108 bytes a Unix socket address has room
  // for on Linux.
  const Case cases[] = {
      {std::nullopt, "NOTIFY_SOCKET is not set"},
      {"", "NOTIFY_SOCKET is not set"},
      {"relative/socket", "not a usable socket name"},
      {"/" + std::string(200, 'x'), "not a usable socket name"},
  };
  for (const Case& c : cases) {
    ScopedEnvironment notify("NOTIFY_SOCKET", c.notify_socket);
    auto host = service_host_connect();
    ASSERT_FALSE(host.has_value()) << c.notify_socket.value_or("(unset)");
    EXPECT_NE(host.error().message.find(c.error_part), std::string::npos) << host.error().message;
  }
}

TEST(ServiceHost, ReportsReachTheNotificationSocket) {
  TempFolder folder("service-host");
  NotifyListener listener(folder / "notify");
  ScopedEnvironment notify("NOTIFY_SOCKET", listener.path().string());
  auto host = service_host_connect();
  ASSERT_TRUE(host.has_value()) << host.error().message;
  ASSERT_TRUE((*host)->report(ServiceState::running).has_value());
  EXPECT_EQ(listener.receive(30s), "READY=1");
  ASSERT_TRUE((*host)->report(ServiceState::stopped).has_value());
  EXPECT_EQ(listener.receive(30s), "STOPPING=1");
}

TEST(ServiceHost, AReportWithTheManagerGoneFails) {
  TempFolder folder("service-host");
  ScopedEnvironment notify("NOTIFY_SOCKET", (folder / "nobody-listens").string());
  // Connecting succeeds although nothing listens at the path; the absence shows only when a report
  // is sent.
  auto host = service_host_connect();
  ASSERT_TRUE(host.has_value()) << host.error().message;
  auto reported = (*host)->report(ServiceState::running);
  ASSERT_FALSE(reported.has_value());
  EXPECT_NE(reported.error().message.find("notify the service manager: "), std::string::npos);
}

TEST(ServiceHost, StopSignalsReachTheHandlerAndLeaveTheProcessRunning) {
  TempFolder folder("service-host");
  NotifyListener listener(folder / "notify");
  ScopedEnvironment notify("NOTIFY_SOCKET", listener.path().string());
  auto host = service_host_connect();
  ASSERT_TRUE(host.has_value()) << host.error().message;
  // Atomic because the handler counts on the host's thread while the test thread polls.
  std::atomic<int> stops{0};
  ASSERT_TRUE((*host)
                  ->register_control_handler([&](ServiceControl control) {
                    if (control == ServiceControl::stop) stops.fetch_add(1);
                    return service_control_done;
                  })
                  .has_value());
  // By default either signal would end the process, so getting past this loop also shows that the
  // default action no longer applies.
  for (int signal_number : {SIGTERM, SIGINT}) {
    int before = stops.load();
    ASSERT_EQ(::kill(::getpid(), signal_number), 0);
    // Waits at most 1500 times 20 ms, about 30 seconds, and stops as soon as the count moves.
    for (int i = 0; i < 1500 && stops.load() == before; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(stops.load(), before + 1) << "signal " << signal_number;
  }
  // A second registration on the same host is refused.
  EXPECT_FALSE((*host)->register_control_handler([](ServiceControl) { return service_control_done; }).has_value());
}

}  // namespace
}  // namespace vontrel::platform
