// A peer that never answers holds only the places given to its own family
// of outside peers and the shared ones: the program's own routes and
// commands still answer while hundreds more calls wait for a place, and a
// call of another family is answered by its own peer at once. The
// program's routes are served on loopback with the program's blocking pool,
// and a payment terminal takes the requests and answers nothing past its
// head, or a byte now and then.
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
#include "firebird/firebird_test_database.hpp"
#include "http_api/test_support.hpp"
#include "shared/blocking_pool.hpp"
#include "testing/endless_http_peer.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::app {
namespace {

using http_api::test::RawClient;
using http_api::test::TestServer;
using vontrel::testing::EndlessHttpPeer;

constexpr std::size_t held_calls = 300;

// The places a terminal can hold: the shared ones and the terminals' own.
std::size_t terminal_places() {
  std::size_t reserved = 0;
  for (std::size_t places : shared::program_peer_reserves) reserved += places;
  const std::size_t shared_places = shared::program_pool_threads - shared::program_pool_local_reserve - reserved;
  return shared_places + shared::program_peer_reserves[static_cast<std::size_t>(shared::PeerFamily::terminals)];
}

// A sale sent to the terminal at `port`, held for up to an hour.
std::string terminal_sale(const TestServer& server, std::uint16_t port) {
  const std::string body = fmt::format(R"({{"ip":"127.0.0.1:{}","command":"<Sale/>","timeout":3600000}})", port);
  return fmt::format(
      "POST /ntt-proxy HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nx-vontrel-token: {}\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      server.server->port(), server.server->token(), body.size(), body);
}

// `count` sales sent to the terminal, each on its own connection.
std::vector<RawClient> sales_sent(const TestServer& server, const EndlessHttpPeer& terminal, std::size_t count) {
  std::vector<RawClient> calls;
  calls.reserve(count);
  const std::string request = terminal_sale(server, terminal.port());
  for (std::size_t i = 0; i < count; ++i) {
    calls.emplace_back(server.server->port());
    EXPECT_TRUE(calls.back().connected());
    EXPECT_TRUE(calls.back().send(request));
  }
  return calls;
}

// The routes of the program; none of them keeps anything of this machine's
// user (the zoom goes to the test's folder).
struct ProgramRoutes {
  vontrel::testing::TempFolder folder{"vontrel-outside-peers"};
  ProgramContext program{{folder.path().string(), false}, {"vontrel"}};
  http_api::Router router;

  ProgramRoutes() {
    program.second_display.zoom_file = folder / "outside-peers-zoom.txt";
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

// Every outside-peer call in flight in this process is one of the test's
// own; those of an earlier test end with its peers.
bool no_outside_calls() {
  return eventually([] { return shared::blocking_pool().outside_peer_jobs() == 0; });
}

TEST(OutsidePeers, AHeldTerminalLeavesTheLocalRoutesAndCommandsTheirThreads) {
  ProgramRoutes routes;
  ASSERT_TRUE(no_outside_calls());
  http_api::ServerOptions options;
  options.max_connections = held_calls + 64;
  TestServer server(std::move(routes.router), options);
  ASSERT_TRUE(server.server);
  EndlessHttpPeer terminal(EndlessHttpPeer::Form::held, 200, "text/xml");
  ASSERT_TRUE(terminal.ok());

  const std::vector<RawClient> calls = sales_sent(server, terminal, held_calls);
  // Every call has reached the pool, and the terminal holds as many as
  // there are places it may take; the rest wait for a place.
  ASSERT_TRUE(eventually([&] {
    return shared::blocking_pool().outside_peer_jobs() == held_calls && terminal.requests() == terminal_places();
  })) << "outside-peer jobs "
      << shared::blocking_pool().outside_peer_jobs() << ", at the terminal " << terminal.requests();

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

  EXPECT_EQ(terminal.requests(), terminal_places()) << "no held call has ended meanwhile";
}

// With every shared place and the terminals' own held by a terminal that
// drips its answer, and more of its calls waiting, a call to the accounting
// server starts on a place of the accounting family's own and is answered
// by the server, while every terminal call is still held. The held calls
// may last an hour; the bound on the accounting call is only there to fail
// the test instead of hanging it.
TEST(OutsidePeers, ADrippingTerminalLeavesTheAccountingServerItsOwnPlaces) {
  VONTREL_REQUIRE_FIREBIRD();
  auto books =
      vontrel::testing::FirebirdTestDatabase::create({"schema.sql", "generators.sql", "posting.sql", "customers.sql"});
  ASSERT_TRUE(books) << books.error().message;
  ProgramRoutes routes;
  routes.program.accounting_login.password = vontrel::testing::firebird_test_password();
  ASSERT_TRUE(no_outside_calls());
  TestServer server(std::move(routes.router));
  ASSERT_TRUE(server.server);
  EndlessHttpPeer terminal(EndlessHttpPeer::Form::dripping, 200, "text/xml");
  ASSERT_TRUE(terminal.ok());

  // More calls than there are places for outside work in all.
  const std::size_t waiting = shared::program_pool_threads;
  const std::vector<RawClient> calls = sales_sent(server, terminal, terminal_places() + waiting);
  ASSERT_TRUE(eventually([&] {
    return shared::blocking_pool().outside_peer_jobs() == terminal_places() + waiting &&
           terminal.requests() >= terminal_places();
  })) << "outside-peer jobs "
      << shared::blocking_pool().outside_peer_jobs() << ", at the terminal " << terminal.requests();

  http_api::ClientRequest listing;
  listing.url = server.url("/customer_list");
  listing.headers.add("x-vontrel-token", server.server->token());
  listing.headers.add("Content-Type", "application/json");
  listing.headers.add("x-ardenoacc-db-in", "2");
  listing.headers.add("x-ardenoacc-server-ip", vontrel::testing::firebird_test_server());
  listing.headers.add("x-ardenoacc-db-filename", books->path());
  listing.headers.add("x-ardenoacc-fb-user", "SYSDBA");
  listing.body = "{}";
  listing.timeout = std::chrono::seconds(60);
  auto listed = http_api::http_send_collect(listing, http_api::test::test_answer_limit);
  ASSERT_TRUE(listed) << listed.error().text;
  EXPECT_EQ(listed->status, 200) << listed->text;
  EXPECT_TRUE(listed->text.starts_with("[{")) << listed->text.substr(0, 300);

  EXPECT_EQ(terminal.requests(), terminal_places()) << "a held terminal call ended meanwhile";
  EXPECT_EQ(terminal.abandoned(), 0u);
  EXPECT_EQ(shared::blocking_pool().outside_peer_jobs(shared::PeerFamily::terminals), terminal_places() + waiting);
}

// Calls that wait for a place while their clients close the connection, or
// reset it, leave the queue as soon as the server sees it, and never reach
// their terminal once places come free; a call whose client stays does.
TEST(OutsidePeers, AWaitingCallWhoseClientHasGoneNeverReachesItsPeer) {
  ProgramRoutes routes;
  ASSERT_TRUE(no_outside_calls());
  TestServer server(std::move(routes.router));
  ASSERT_TRUE(server.server);
  auto holding = std::make_unique<EndlessHttpPeer>(EndlessHttpPeer::Form::dripping, 200, "text/xml");
  EndlessHttpPeer terminal(EndlessHttpPeer::Form::held, 200, "text/xml");
  ASSERT_TRUE(holding->ok() && terminal.ok());
  const std::vector<RawClient> held = sales_sent(server, *holding, terminal_places());
  ASSERT_TRUE(eventually([&] {
    return shared::blocking_pool().outside_peer_jobs() == terminal_places() && holding->requests() == terminal_places();
  })) << "outside-peer jobs "
      << shared::blocking_pool().outside_peer_jobs();

  std::vector<RawClient> waiting = sales_sent(server, terminal, 3);
  ASSERT_TRUE(eventually([&] { return shared::blocking_pool().outside_peer_jobs() == terminal_places() + 3; }));
  RawClient& closing = waiting[0];
  RawClient& resetting = waiting[1];
  closing.close();
  const linger reset_at_close{1, 0};
  ASSERT_EQ(::setsockopt(resetting.fd(), SOL_SOCKET, SO_LINGER, &reset_at_close, sizeof reset_at_close), 0);
  resetting.close();
  EXPECT_TRUE(eventually([&] { return shared::blocking_pool().outside_peer_jobs() == terminal_places() + 1; }))
      << "outside-peer jobs " << shared::blocking_pool().outside_peer_jobs();

  holding.reset();  // its calls end, and their places come free
  ASSERT_TRUE(eventually([&] { return shared::blocking_pool().outside_peer_jobs() == 1 && terminal.requests() >= 1; }))
      << "outside-peer jobs " << shared::blocking_pool().outside_peer_jobs();
  EXPECT_EQ(terminal.requests(), 1u) << "a call whose client had gone reached the terminal";
}

}  // namespace
}  // namespace vontrel::app
