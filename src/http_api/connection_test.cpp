// What a connection may cost the server: bodies nobody reads are not kept,
// slow senders are cut off after the head's or the body's time limit or
// below the body's minimum rate, and past the connection cap new
// connections take the place of idle or slow ones, or wait in the listen
// backlog until a served one ends. And what the server costs between
// requests: on one processor its loops sleep at once.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_api/core_routes.hpp"
#include "http_api/server.hpp"
#include "http_api/test_support.hpp"

namespace vontrel::http_api {
namespace {

using namespace std::chrono_literals;
using test::core_router;
using test::RawClient;
using test::TestServer;

constexpr std::string_view health_answer = R"({"ok":true,"status":"OK","server":"deskshell-direct"})";

// What a connection that gives way is told before it closes: busy, when to
// try again, and the usual error shape once its request had come.
constexpr std::string_view busy_before_a_request =
    "HTTP/1.1 503 Service Unavailable\r\nretry-after: 1\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view busy_after_a_request =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nretry-after: 1\r\nConnection: "
    "close\r\nContent-Length: 77\r\n\r\n"
    R"({"status":"error","error_message":"The local API is busy; try again shortly"})";

// Resident memory of this process, which runs the server.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::chrono::nanoseconds process_cpu_time() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Waits until this process spends less than a tenth of its time on the CPU
// for 100 ms: the server has nothing left to read.
bool process_quiet_within(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto before = process_cpu_time();
    std::this_thread::sleep_for(100ms);
    if (process_cpu_time() - before < 10ms) return true;
  }
  return false;
}

// `oauth` must outlive the router.
std::string host_line(const TestServer& s) { return "Host: 127.0.0.1:" + std::to_string(s.server->port()) + "\r\n"; }

TEST(SlowClients, UnreadBodiesAreNotKeptAndOthersAreStillServedQuickly) {
  OAuthResultSlot oauth;
  TestServer s(core_router(oauth));
  ASSERT_TRUE(s.server);
  ASSERT_EQ(s.call("GET", "/health", {}, {}, false).status, 200);
  const std::size_t idle = resident_bytes();

  // 300 clients without the token announce a 2 MiB body to /health, send
  // all of it but the last byte as fast as the server takes it, then stall.
  constexpr std::size_t clients_count = 300;
  constexpr std::size_t body_size = 2 * 1024 * 1024;
  const std::string head = "POST /health HTTP/1.1\r\n" + host_line(s) +
                           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body_size) +
                           "\r\n\r\n";
  std::vector<RawClient> clients;
  clients.reserve(clients_count);
  for (std::size_t i = 0; i < clients_count; ++i) {
    clients.emplace_back(s.server->port());
    ASSERT_TRUE(clients.back().connected()) << i;
    ASSERT_TRUE(clients.back().send(head)) << i;
    if (i == 0) {
      // Answered at once: the server does not wait for a body it never reads.
      auto answer = clients.back().receive_until(health_answer, 10s);
      EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 200 OK")) << answer.bytes;
      EXPECT_NE(answer.bytes.find("Connection: close"), std::string::npos) << answer.bytes;
    }
    ::fcntl(clients.back().fd(), F_SETFL, O_NONBLOCK);
  }
  const std::string chunk(64 * 1024, '[');
  std::vector<std::size_t> sent(clients_count, 0);
  std::vector<bool> gone(clients_count, false);
  auto deadline = std::chrono::steady_clock::now() + 60s;
  for (bool pending = true; pending && std::chrono::steady_clock::now() < deadline;) {
    pending = false;
    bool progress = false;
    for (std::size_t i = 0; i < clients_count; ++i) {
      if (gone[i] || sent[i] == body_size - 1) continue;
      const std::size_t want = std::min(chunk.size(), body_size - 1 - sent[i]);
      ssize_t n = ::send(clients[i].fd(), chunk.data(), want, MSG_NOSIGNAL);
      if (n > 0) {
        sent[i] += static_cast<std::size_t>(n);
        progress = true;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        gone[i] = true;  // the server answered and closed
        continue;
      }
      pending = pending || sent[i] < body_size - 1;
    }
    if (!progress) std::this_thread::sleep_for(1ms);
  }

  // Let the server take in what the clients have sent; they stay stalled.
  EXPECT_TRUE(process_quiet_within(10s));
  const std::size_t held = resident_bytes();
  EXPECT_LT(held, idle + 50u * 1024 * 1024) << "idle " << idle << " bytes, with the clients " << held;

  // A normal client is answered at once meanwhile.
  auto started = std::chrono::steady_clock::now();
  auto reply = s.call("GET", "/health", {}, {}, false);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.text, health_answer);
  // Waiting behind the stalled clients would take their read time limit.
  EXPECT_LT(took, 10s);
}

TEST(SlowClients, HeadAndBodyEachGetTheReadTimeLimit) {
  OAuthResultSlot oauth;
  Router router = core_router(oauth);
  ASSERT_TRUE(
      router.add("POST", "/size", [](const Request& r) { return text_response(200, std::to_string(r.body.size())); })
          .has_value());
  ServerOptions options;
  options.read_timeout = 300ms;
  TestServer s(std::move(router), options);
  ASSERT_TRUE(s.server);
  const std::string head = "POST /size HTTP/1.1\r\n" + host_line(s) + "x-vontrel-token: " + s.server->token() +
                           "\r\nContent-Length: 10\r\n\r\n";
  struct Case {
    const char* name;
    std::string sent;
  };
  const Case cases[] = {
      {"head cut short", head.substr(0, head.size() - 4)},
      {"body cut short", head + "abc"},
  };
  for (const auto& c : cases) {
    RawClient client(s.server->port());
    ASSERT_TRUE(client.send(c.sent)) << c.name;
    // Cut off well before the server's old five minutes, and never answered.
    auto received = client.receive_until({}, 20s);
    EXPECT_TRUE(received.closed) << c.name;
    EXPECT_EQ(received.bytes, "") << c.name;
  }
  // A body that arrives in time is read.
  RawClient client(s.server->port());
  ASSERT_TRUE(client.send(head + "0123456789"));
  EXPECT_NE(client.receive_until("\r\n\r\n10", 10s).bytes.find("\r\n\r\n10"), std::string::npos);
}

// The core routes and "/size", which answers the length of the body it read.
Router size_router(OAuthResultSlot& oauth) {
  Router router = core_router(oauth);
  EXPECT_TRUE(
      router.add("POST", "/size", [](const Request& r) { return text_response(200, std::to_string(r.body.size())); })
          .has_value());
  return router;
}

// The head of a POST to "/size" announcing `length` body bytes; with
// `go_on`, the client waits for "100 Continue", which the server sends once
// it counts the connection as reading the body.
std::string size_head(const TestServer& s, std::size_t length, bool go_on) {
  return "POST /size HTTP/1.1\r\n" + host_line(s) + "x-vontrel-token: " + s.server->token() +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n" + (go_on ? "Expect: 100-continue\r\n" : "") + "\r\n";
}

constexpr std::string_view go_on_line = "HTTP/1.1 100 Continue\r\n\r\n";

// A client whose request head the server has read, now reading its body.
RawClient body_begun(const TestServer& s, std::size_t length) {
  RawClient client(s.server->port());
  EXPECT_TRUE(client.send(size_head(s, length, true)));
  EXPECT_EQ(client.receive_until(go_on_line, 20s).bytes, go_on_line);
  return client;
}

// Nothing else limits the time here: each case ends by the limit it is about.
ServerOptions without_time_limits() {
  ServerOptions options;
  options.head_timeout = std::chrono::hours(1);
  options.read_timeout = std::chrono::hours(1);
  options.body_rate = BodyRate{};
  return options;
}

// A client that reads a large answer slowly keeps its connection for its
// next request: it has the write's time limit for each piece it takes,
// never for the whole answer, and the wait for its next head begins with
// that head, not when the system's buffers took the answer's last byte
// (they may hold all of it). Each case's pauses add up to several times the
// limit it is about, and each alone stays far within the other limits.
TEST(SlowClients, AClientReadingALargeAnswerSlowlyKeepsItsConnection) {
  OAuthResultSlot oauth;
  std::string large(16 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  struct Case {
    const char* name;
    std::chrono::milliseconds head_timeout;
    std::chrono::milliseconds read_timeout;
    int receive_buffer;  // the client's, so that the answer waits on its reading
    std::size_t piece;   // read at once, then a pause
    std::chrono::milliseconds pause;
    std::chrono::milliseconds pause_before_last;
  };
  const Case cases[] = {
      {"each piece well within the write's limit, the whole answer far past it", 1h, 2s, 64 * 1024, 1024 * 1024, 400ms,
       0ms},
      {"a pause before the last piece five times the head's limit", 300ms, 1h, 0, 64 * 1024, 0ms, 1500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Router router = core_router(oauth);
    ASSERT_TRUE(router.add("GET", "/large", [&large](const Request&) { return text_response(200, large); }));
    ServerOptions options;
    options.head_timeout = c.head_timeout;
    options.read_timeout = c.read_timeout;
    TestServer s(std::move(router), options);
    ASSERT_TRUE(s.server);
    RawClient client(s.server->port(), c.receive_buffer);
    ASSERT_TRUE(
        client.send("GET /large HTTP/1.1\r\n" + host_line(s) + "x-vontrel-token: " + s.server->token() + "\r\n\r\n"));
    const std::string wanted = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                               std::to_string(large.size()) + "\r\n\r\n" + large;
    std::string received;
    bool closed = false;
    while (received.size() < wanted.size() && !closed) {
      const std::size_t left = wanted.size() - received.size();
      if (left <= c.piece) std::this_thread::sleep_for(c.pause_before_last);
      auto piece = client.receive_count(std::min(left, c.piece), 60s);
      received += piece.bytes;
      closed = piece.closed || piece.bytes.empty();
      if (received.size() < wanted.size()) std::this_thread::sleep_for(c.pause);
    }
    ASSERT_EQ(received.size(), wanted.size());
    EXPECT_TRUE(received == wanted);
    ASSERT_TRUE(client.send("GET /health HTTP/1.1\r\n" + host_line(s) + "\r\n"));
    auto next = client.receive_until(health_answer, 60s);
    EXPECT_TRUE(next.bytes.starts_with("HTTP/1.1 200 OK")) << next.bytes;
    EXPECT_TRUE(next.bytes.ends_with(health_answer)) << next.bytes;
    EXPECT_FALSE(next.closed);
  }
}

// Between requests a connection waits for its next head without a limit,
// but a head once begun must come whole within the head's limit.
TEST(SlowClients, AHeadBegunAfterAnAnswerHasTheHeadLimit) {
  OAuthResultSlot oauth;
  ServerOptions options = without_time_limits();
  options.head_timeout = 300ms;
  TestServer s(core_router(oauth), options);
  ASSERT_TRUE(s.server);
  const std::string request = "GET /health HTTP/1.1\r\n" + host_line(s) + "\r\n";
  RawClient client(s.server->port());
  ASSERT_TRUE(client.send(request));
  ASSERT_TRUE(client.receive_until(health_answer, 60s).bytes.ends_with(health_answer));
  // Five times the head's limit with nothing sent: still open.
  std::this_thread::sleep_for(1500ms);
  const auto idle = client.receive_until({}, 1ms);
  EXPECT_FALSE(idle.closed);
  EXPECT_EQ(idle.bytes, "");
  ASSERT_TRUE(client.send(request.substr(0, 10)));
  auto cut = client.receive_until({}, 60s);
  EXPECT_TRUE(cut.closed);
  EXPECT_EQ(cut.bytes, "");
}

TEST(SlowClients, TheHeadAndTheBodyHaveLimitsOfTheirOwn) {
  OAuthResultSlot oauth;
  ServerOptions options = without_time_limits();
  options.head_timeout = 200ms;
  TestServer s(size_router(oauth), options);
  ASSERT_TRUE(s.server);
  // The body begins before the slow head does.
  RawClient body = body_begun(s, 10);
  ASSERT_TRUE(body.send("abc"));
  RawClient head(s.server->port());
  const std::string request = size_head(s, 10, false);
  ASSERT_TRUE(head.send(request.substr(0, request.size() - 4)));
  auto cut = head.receive_until({}, 20s);
  EXPECT_TRUE(cut.closed);
  EXPECT_EQ(cut.bytes, "");
  // The body has waited longer than the head was given, and is served.
  ASSERT_TRUE(body.send("defghij"));
  auto served = body.receive_until("\r\n\r\n10", 20s);
  EXPECT_TRUE(served.bytes.starts_with("HTTP/1.1 200 OK")) << served.bytes;
}

TEST(SlowClients, ABodyBelowTheMinimumRateIsCutAndOneAboveItIsServed) {
  OAuthResultSlot oauth;
  ServerOptions options = without_time_limits();
  options.body_rate = BodyRate{.bytes_per_second = 1024 * 1024, .grace = 100ms};
  TestServer s(size_router(oauth), options);
  ASSERT_TRUE(s.server);
  struct Case {
    const char* name;
    std::string body;
    bool served;
  };
  const Case cases[] = {
      {"stalls after three bytes", "abc", false},
      {"comes whole", "abcdefghij", true},
  };
  for (const auto& c : cases) {
    RawClient client(s.server->port());
    ASSERT_TRUE(client.send(size_head(s, 10, false) + c.body)) << c.name;
    auto received = client.receive_until("\r\n\r\n10", 20s);
    if (c.served) {
      EXPECT_TRUE(received.bytes.starts_with("HTTP/1.1 200 OK")) << c.name << ": " << received.bytes;
    } else {
      EXPECT_TRUE(received.closed) << c.name;
      EXPECT_EQ(received.bytes, "") << c.name;
    }
  }
}

TEST(ConnectionCap, ConnectionsPastTheCapTakeTheSlowestBodysPlace) {
  OAuthResultSlot oauth;
  ServerOptions options = without_time_limits();
  options.max_connections = 2;
  TestServer s(size_router(oauth), options);
  ASSERT_TRUE(s.server);
  // Both places read bodies that stall; the first has brought nothing, the
  // second some of its bytes.
  RawClient slowest = body_begun(s, 10);
  RawClient faster = body_begun(s, 10);
  ASSERT_TRUE(faster.send("abcde"));

  // A new request is served: the slowest body gives way to it.
  RawClient fresh(s.server->port());
  ASSERT_TRUE(fresh.send("GET /health HTTP/1.1\r\n" + host_line(s) + "Connection: close\r\n\r\n"));
  auto served = fresh.receive_until(health_answer, 20s);
  EXPECT_TRUE(served.bytes.starts_with("HTTP/1.1 200 OK")) << served.bytes;
  auto gave_way = slowest.receive_until({}, 20s);
  EXPECT_TRUE(gave_way.closed);
  EXPECT_EQ(gave_way.bytes, busy_after_a_request);

  // The faster body kept its place and is served.
  ASSERT_TRUE(faster.send("fghij"));
  auto finished = faster.receive_until("\r\n\r\n10", 20s);
  EXPECT_TRUE(finished.bytes.starts_with("HTTP/1.1 200 OK")) << finished.bytes;
}

TEST(ConnectionCap, ConnectionsPastTheCapTakeTheLongestIdlePlace) {
  OAuthResultSlot oauth;
  ServerOptions options;
  options.max_connections = 2;
  TestServer s(core_router(oauth), options);
  ASSERT_TRUE(s.server);
  const std::string keep_alive = "GET /health HTTP/1.1\r\n" + host_line(s) + "\r\n";
  const std::string closing = "GET /health HTTP/1.1\r\n" + host_line(s) + "Connection: close\r\n\r\n";

  // Two connections take both places and keep them (keep-alive, idle); the
  // second was answered last, twice, so the first has been idle longer.
  RawClient first(s.server->port());
  ASSERT_TRUE(first.send(keep_alive));
  ASSERT_NE(first.receive_until(health_answer, 10s).bytes.find(health_answer), std::string::npos);
  RawClient second(s.server->port());
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(second.send(keep_alive));
    auto answer = second.receive_until(health_answer, 10s);
    ASSERT_NE(answer.bytes.find(health_answer), std::string::npos) << answer.bytes;
  }

  // A third is served: the connection idle the longest gives way to it.
  RawClient third(s.server->port());
  ASSERT_TRUE(third.connected());
  ASSERT_TRUE(third.send(closing));
  auto served = third.receive_until(health_answer, 60s);
  EXPECT_TRUE(served.bytes.starts_with("HTTP/1.1 200 OK")) << served.bytes;
  auto gave_way = first.receive_until("", 60s);
  EXPECT_TRUE(gave_way.closed);
  EXPECT_EQ(gave_way.bytes, busy_before_a_request);

  // The second held connection was kept all along.
  ASSERT_TRUE(second.send(keep_alive));
  EXPECT_NE(second.receive_until(health_answer, 10s).bytes.find(health_answer), std::string::npos);
}

// A connection whose whole head is already in its socket as it gives way is
// served, not told busy. The head is sent while the one loop that reads the
// connection is held by another request's handler, so that no read of the
// server's has taken it when the cap's next connection makes it give way.
TEST(ConnectionCap, AConnectionGivingWayWithItsWholeHeadUnreadIsServed) {
  OAuthResultSlot oauth;
  Router router = core_router(oauth);
  std::promise<void> pool_go, loop_go;
  std::shared_future<void> pool_free = pool_go.get_future().share(), loop_free = loop_go.get_future().share();
  std::promise<void> first_held, second_held, loop_held;
  std::atomic<int> pool_holds{0};
  ASSERT_TRUE(router
                  .add("GET", "/pool-hold",
                       [&, pool_free](const Request&) {
                         (++pool_holds == 1 ? first_held : second_held).set_value();
                         pool_free.wait();
                         return text_response(200, "held");
                       })
                  .has_value());
  RouteOptions on_the_loop;
  on_the_loop.blocking = false;
  ASSERT_TRUE(router
                  .add(
                      "GET", "/loop-hold",
                      [&, loop_free](const Request&) {
                        loop_held.set_value();
                        loop_free.wait();
                        return text_response(200, "held");
                      },
                      on_the_loop)
                  .has_value());
  ServerOptions options;
  // Connections go to the two loops in turn, the first accepted to the
  // loop that also accepts: the second and fourth share the other one.
  options.io_threads = 2;
  options.max_connections = 4;
  TestServer s(std::move(router), options);
  ASSERT_TRUE(s.server);
  const std::string token = "x-vontrel-token: " + s.server->token() + "\r\n";
  const std::string keep_alive = "GET /health HTTP/1.1\r\n" + host_line(s) + "\r\n";
  auto held = [&](std::string_view path) {
    return "GET " + std::string(path) + " HTTP/1.1\r\n" + host_line(s) + token + "\r\n";
  };
  const auto generous = 60s;

  RawClient first(s.server->port());
  ASSERT_TRUE(first.send(held("/pool-hold")));
  ASSERT_EQ(first_held.get_future().wait_for(generous), std::future_status::ready);
  RawClient victim(s.server->port());
  ASSERT_TRUE(victim.send(keep_alive));
  ASSERT_NE(victim.receive_until(health_answer, generous).bytes.find(health_answer), std::string::npos);
  RawClient third(s.server->port());
  ASSERT_TRUE(third.send(held("/pool-hold")));
  ASSERT_EQ(second_held.get_future().wait_for(generous), std::future_status::ready);
  RawClient holder(s.server->port());
  ASSERT_TRUE(holder.send(held("/loop-hold")));
  ASSERT_EQ(loop_held.get_future().wait_for(generous), std::future_status::ready);

  // The victim's next head, whole, waits in its socket; then the cap's next
  // connection is served, so the idle victim has given way.
  ASSERT_TRUE(victim.send(keep_alive));
  RawClient fresh(s.server->port());
  ASSERT_TRUE(fresh.send("GET /health HTTP/1.1\r\n" + host_line(s) + "Connection: close\r\n\r\n"));
  auto served = fresh.receive_until(health_answer, generous);
  EXPECT_TRUE(served.bytes.starts_with("HTTP/1.1 200 OK")) << served.bytes;

  loop_go.set_value();
  auto answered = victim.receive_until({}, generous);
  EXPECT_TRUE(answered.closed);
  EXPECT_TRUE(answered.bytes.starts_with("HTTP/1.1 200 OK")) << answered.bytes;
  EXPECT_NE(answered.bytes.find("Connection: close"), std::string::npos) << answered.bytes;
  EXPECT_TRUE(answered.bytes.ends_with(health_answer)) << answered.bytes;
  pool_go.set_value();
  for (RawClient* client : {&first, &third, &holder})
    EXPECT_TRUE(client->receive_until("held", generous).bytes.starts_with("HTTP/1.1 200 OK"));
}

// Starts a server whose loops would look for work for `spin` (an hour
// unless said), from a thread that may run on the first `held` processors
// this one may, serves one request, and says how much processor time the
// process spent after it (or nothing when there are fewer processors): in
// the quarter second after, or, with `looking_for`, until it has spent more
// than that or ten seconds have gone. A loop that looks gets there however
// busy the machine is, where a fixed window would see it starved; a loop
// that sleeps spends nothing in any window.
std::optional<std::chrono::nanoseconds> cpu_after_a_request_when_held_to(
    std::size_t held, std::chrono::microseconds spin = std::chrono::hours(1),
    std::optional<std::chrono::nanoseconds> looking_for = std::nullopt) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  EXPECT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (static_cast<std::size_t>(CPU_COUNT(&allowed)) < held) return std::nullopt;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && static_cast<std::size_t>(taken) < held; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &set);
      ++taken;
    }
  }
  OAuthResultSlot oauth;
  std::unique_ptr<TestServer> s;
  std::thread([&] {
    ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof set, &set), 0);
    ServerOptions options;
    options.io_threads = 1;
    options.idle_spin = spin;
    s = std::make_unique<TestServer>(core_router(oauth), std::move(options));
  }).join();
  if (!s || !s->server) return std::chrono::nanoseconds::max();
  EXPECT_EQ(s->call("GET", "/health", {}, {}, false).status, 200);
  const auto before = process_cpu_time();
  const auto deadline = std::chrono::steady_clock::now() + (looking_for ? std::chrono::nanoseconds(10s) : 250ms);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    if (looking_for && process_cpu_time() - before > *looking_for) break;
  }
  return process_cpu_time() - before;
}

TEST(ServerLoops, OnOneProcessorTheySleepAtOnce) {
  auto one = cpu_after_a_request_when_held_to(1);
  ASSERT_TRUE(one.has_value());
  EXPECT_LT(*one, 25ms);
  // The same server on two processors does look, which the measure sees.
  if (auto two = cpu_after_a_request_when_held_to(2, std::chrono::hours(1), 25ms)) {
    EXPECT_GT(*two, 25ms);
  }
}

TEST(ServerLoops, TheIdleSpinSettingTakesWholeMicrosecondsUpToASecond) {
  using std::chrono::microseconds;
  struct Case {
    std::optional<std::string> text;
    std::optional<microseconds> spin;  // none: refused
  };
  const Case cases[] = {
      {std::nullopt, default_idle_spin},
      {"0", microseconds(0)},
      {"50", microseconds(50)},
      {" 200\t", microseconds(200)},
      {"1000000", max_idle_spin},
      {"1000001", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"off", std::nullopt},
      {"1.5", std::nullopt},
      {"20us", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string label = c.text ? "\"" + *c.text + "\"" : "unset";
    auto spin = idle_spin_setting(c.text);
    if (c.spin) {
      ASSERT_TRUE(spin.has_value()) << label << ": " << spin.error().message;
      EXPECT_EQ(*spin, *c.spin) << label;
    } else {
      ASSERT_FALSE(spin.has_value()) << label;
      EXPECT_EQ(spin.error().message, "VONTREL_API_IDLE_SPIN_US takes a whole number of microseconds from 0 to "
                                      "1000000, not " +
                                          label);
    }
  }
}

// The setting's 0 reaches the loops: where the largest spin it takes keeps
// the loops looking after a request, 0 lets them sleep at once.
TEST(ServerLoops, TheIdleSpinSettingZeroSleepsAtOnce) {
  auto largest = idle_spin_setting(std::to_string(max_idle_spin.count()));
  auto off = idle_spin_setting("0");
  ASSERT_TRUE(largest && off);
  auto looking = cpu_after_a_request_when_held_to(2, *largest, 25ms);
  if (!looking) GTEST_SKIP() << "needs two processors";
  EXPECT_GT(*looking, 25ms);
  auto sleeping = cpu_after_a_request_when_held_to(2, *off);
  ASSERT_TRUE(sleeping.has_value());
  EXPECT_LT(*sleeping, 25ms);
}

}  // namespace
}  // namespace vontrel::http_api
