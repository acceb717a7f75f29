// A peer that never answers holds only the threads given to outside-peer
// work: the program's own routes and commands still answer while every
// place for such work is taken and hundreds more calls wait for one. The
// program's routes are served on loopback with the program's blocking pool,
// and a payment terminal takes the requests and answers nothing past its
// head.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/program_commands.hpp"
#include "app/program_context.hpp"
#include "app/program_routes.hpp"
#include "commands/dispatcher.hpp"
#include "commands/runtime.hpp"
#include "commands/test_support.hpp"
#include "http_api/test_support.hpp"
#include "shared/blocking_pool.hpp"
#include "testing/endless_http_peer.hpp"

namespace vontrel::app {
namespace {

using http_api::test::RawClient;
using http_api::test::TestServer;
using vontrel::testing::EndlessHttpPeer;

constexpr std::size_t held_calls = 300;
constexpr std::size_t outside_places = shared::program_pool_threads - shared::program_pool_local_reserve;

// The routes of the program; none of them keeps anything of this machine's
// user (the zoom goes to the test's folder).
struct ProgramRoutes {
  ProgramContext program{{::testing::TempDir(), false}, {"vontrel"}};
  http_api::Router router;

  ProgramRoutes() {
    program.second_display.zoom_file = std::filesystem::path(::testing::TempDir()) / "outside-peers-zoom.txt";
    auto added = add_program_routes(router, program, http_api::HostedSettings{});
    EXPECT_TRUE(added) << added.error().message;
  }
};

// Bounded only so that a program that never gets there fails the test
// instead of hanging it.
template <class Condition>
bool eventually(Condition condition) {
  for (int look = 0; look < 12000; ++look) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST(OutsidePeers, AHeldTerminalLeavesTheLocalRoutesAndCommandsTheirThreads) {
  ProgramRoutes routes;
  // Every outside-peer call in flight in this process is one of these.
  ASSERT_EQ(shared::blocking_pool().outside_peer_jobs(), 0u);
  http_api::ServerOptions options;
  options.max_connections = held_calls + 64;
  TestServer server(std::move(routes.router), options);
  ASSERT_TRUE(server.server);
  EndlessHttpPeer terminal(EndlessHttpPeer::Form::held, 200, "text/xml");
  ASSERT_TRUE(terminal.ok());

  const std::string body = fmt::format(R"({{"ip":"127.0.0.1:{}","command":"<Sale/>","timeout":3600000}})",
                                       terminal.port());
  const std::string request = fmt::format(
      "POST /ntt-proxy HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nx-vontrel-token: {}\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      server.server->port(), server.server->token(), body.size(), body);
  std::vector<RawClient> calls;
  calls.reserve(held_calls);
  for (std::size_t i = 0; i < held_calls; ++i) {
    calls.emplace_back(server.server->port());
    ASSERT_TRUE(calls.back().connected());
    ASSERT_TRUE(calls.back().send(request));
  }
  // Every call has reached the pool, and the terminal holds as many as
  // there are places for outside-peer work; the rest wait for a place.
  ASSERT_TRUE(eventually([&] {
    return shared::blocking_pool().outside_peer_jobs() == held_calls && terminal.requests() == outside_places;
  })) << "outside-peer jobs " << shared::blocking_pool().outside_peer_jobs() << ", at the terminal "
      << terminal.requests();

  http_api::ClientRequest zoom;
  zoom.method = "POST";
  zoom.url = server.url("/second-display/zoom");
  zoom.headers.add("x-vontrel-token", server.server->token());
  zoom.headers.add("Content-Type", "application/json");
  zoom.body = R"({"zoom":1.25})";
  zoom.timeout = std::chrono::minutes(2);
  auto zoomed = http_api::http_send_collect(zoom, http_api::test::test_answer_limit);
  ASSERT_TRUE(zoomed) << zoomed.error().text;
  EXPECT_EQ(zoomed->status, 200) << zoomed->text;

  auto table = program_command_table();
  ASSERT_TRUE(table) << table.error().message;
  commands::testing::RecordingApp app;
  StateRegistry state;
  routes.program.register_state(state);
  commands::PoolRuntime runtime;
  commands::CommandDispatcher dispatcher({&runtime, &app, &state}, std::move(*table));
  commands::testing::Probe listed("ardenoacc_list_ips");
  ASSERT_TRUE(dispatcher.dispatch(listed.request));
  const commands::InvokeReply addresses = listed.answer();
  EXPECT_TRUE(addresses.ok) << addresses.text;

  EXPECT_EQ(terminal.requests(), outside_places) << "no held call has ended meanwhile";
}

}  // namespace
}  // namespace vontrel::app
