// One limit for a whole call to an accounting server that is lost on the
// network, from the name lookup to the last read-back, and texts that say
// only what is known: a commit whose answer was lost and whose read-back
// could not decide is "not known", a read cut off says the read stopped, a
// name the name servers do not answer for or do not know says so.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/access/link_limits.hpp"
#include "accounting/bill_posting_routes/test_support.hpp"
#include "lab_gate.hpp"
#include "lab_posting.hpp"
#include "network_lab.hpp"
#include "platform/core/host_lookup.hpp"
#include "platform/core/tcp_keep_alive.hpp"
#include "platform/core/tcp_reach.hpp"

namespace vontrel::testing {
namespace {

using accounting::AccountingDbSettings;
using accounting::bill_posting_routes::test::posting_run_fixture;

// The whole call's limit from the link's death, and what a busy machine
// may add to it.
constexpr auto call_limit = lab_attach_limit + lab_dead_peer_limit + std::chrono::seconds(5);

const std::string not_known_tail =
    "whether NET-A-1 was posted is not known; post it again once the accounting server answers: a second post does "
    "not post it twice.";

// The commit is held on the server in its commit trigger; the link dies
// while it waits there.
const char* commit_gate = "CREATE TRIGGER NET_GATE_WAIT ON TRANSACTION COMMIT AS DECLARE SEEN BIGINT; BEGIN "
                          "IF (EXISTS (SELECT 1 FROM SL_CS WHERE DOCNO = 'NET-A-1')) THEN BEGIN "
                          "SEEN = GEN_ID(NET_SEEN, CURRENT_CONNECTION); UPDATE NET_GATE SET N = N + 1; END END";

struct ReadBackCut {
  const char* name;
  // What the read-back's connection carries, both ways, before it is cut.
  unsigned bytes;
  // Only the client's packets to the server are lost from then on; the
  // server's still arrive, so the client library's waits see no failure of
  // the link.
  bool one_way;
  // What ended the read-back, as its text says: the attach limit in the
  // connection request's first answer, the call's deadline in the rest of
  // the attach and in the reads. Empty: the link's loss, as the client
  // words it.
  const char* read_back_told;
};

const char* const answer_limit_told = "read back after the failed commit: io error: no answer to the connection "
                                      "request within 3000 ms";
const char* const call_limit_told = "did not answer within the call's limit";
// The connection's dead-peer options may end a read-back's attach before the
// call's deadline does, when a loaded machine runs the deadline's thread late:
// the library then tells its own read or write failure, as truthful, and the
// answer still comes within the bound the test holds it to.
const char* const dead_peer_told[] = {"Error reading data from the connection", "Error writing data to the connection"};

bool told_which_limit_ended(const std::string& told, const char* expected) {
  if (told.find(expected) != std::string::npos) return true;
  if (std::string_view(expected) != call_limit_told) return false;
  return std::ranges::any_of(dead_peer_told, [&](const char* text) { return told.find(text) != std::string::npos; });
}

const ReadBackCut read_back_cuts[] = {
    {"BothWaysAt1700", 1700, false, ""},           {"OneWayAt600", 600, true, answer_limit_told},
    {"OneWayAt1200", 1200, true, call_limit_told}, {"OneWayAt1700", 1700, true, call_limit_told},
    {"OneWayAt2400", 2400, true, call_limit_told}, {"OneWayAt3000", 3000, true, call_limit_told},
};

void PrintTo(const ReadBackCut& cut, std::ostream* out) { *out << cut.name; }

class ReadBackCutOff : public LabTest, public ::testing::WithParamInterface<ReadBackCut> {};

// The server finishes the commit after the link died, so its answer is lost;
// the read-back's connection gets its first bytes through and is then cut.
// The posting is on the server, the counter is told within the call's limit
// that it is not known, and posting it again posts nothing twice.
TEST_P(ReadBackCutOff, ACommitWhoseReadBackIsCutIsAnsweredInTimeAsNotKnown) {
  const ReadBackCut& cut = GetParam();
  auto lab = NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  auto db = (*lab)->database(0, posting_run_fixture);
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(gate_install(*db, commit_gate));
  const AccountingDbSettings counter = (*lab)->vanishing(*db);
  auto shut = gate_shut_watched((*lab)->staying(*db));
  ASSERT_TRUE(shut) << shut.error().message;
  ShutGate& gate = **shut;

  // The kernel counts a connection's bytes only once a rule reads them.
  ASSERT_TRUE((*lab)->drop_past_bytes(4'000'000'000u));
  BoundedCall<std::string> posting([counter] { return lab_post(counter, lab_bill("NET-A-1")); });
  ASSERT_TRUE(monitored_until(gate.monitor, gate_reached)) << "the post never reached the gate";
  // The posting's connection has carried far more than this and goes dark;
  // a new one gets through its first bytes and no further.
  ASSERT_TRUE(cut.one_way ? (*lab)->drop_sent_past_bytes(cut.bytes) : (*lab)->drop_past_bytes(cut.bytes));
  const auto dropped = std::chrono::steady_clock::now();
  ASSERT_TRUE(gate.hold->rollback(false));
  ASSERT_TRUE(monitored_until(gate.monitor, "SELECT COUNT(*) FROM SL_CS WHERE DOCNO = 'NET-A-1'"))
      << "the server never finished the commit";
  auto told = posting.wait(call_limit + lab_margin);
  ASSERT_TRUE(told) << "the post still waits";
  EXPECT_LE(std::chrono::steady_clock::now() - dropped, call_limit + lab_margin);
  EXPECT_TRUE((*told).ends_with(not_known_tail)) << (*told);
  EXPECT_EQ((*told).find("nothing was posted"), std::string::npos) << (*told);
  EXPECT_TRUE(told_which_limit_ended(*told, cut.read_back_told)) << (*told);

  ASSERT_TRUE((*lab)->back());
  EXPECT_EQ(lab_post(counter, lab_bill("NET-A-1")), "Posted");
  EXPECT_EQ(monitored(gate.monitor, "SELECT COUNT(*) FROM SL_CS WHERE DOCNO = 'NET-A-1'"), 1);
  EXPECT_EQ(monitored(gate.monitor, "SELECT COUNT(*) FROM SL_CSDTL D JOIN SL_CS H ON H.DOCKEY = D.DOCKEY "
                                    "WHERE H.DOCNO = 'NET-A-1'"),
            2);
}

INSTANTIATE_TEST_SUITE_P(Cuts, ReadBackCutOff, ::testing::ValuesIn(read_back_cuts),
                         [](const ::testing::TestParamInfo<ReadBackCut>& info) { return info.param.name; });

// This process's connected TCP sockets to 127.0.0.1 at `port`.
std::vector<int> sockets_to_loopback(std::uint16_t port) {
  std::vector<int> found;
  std::error_code ec;
  for (auto entry = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && entry != std::filesystem::directory_iterator(); entry.increment(ec)) {
    const int descriptor = std::atoi(entry->path().filename().c_str());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) {
      continue;
    }
    if (ntohs(peer.sin_port) == port && ntohl(peer.sin_addr.s_addr) == INADDR_LOOPBACK) found.push_back(descriptor);
  }
  return found;
}

// Two calls to one server, one of them a step with a deadline close at
// hand: both connections take the lab's dead-peer options whole (4000 ms,
// so probes after 1 s of silence, one a second, three of them), the near
// call ends at its deadline, and the other goes on.
class CallLimit : public LabTest {};

TEST_F(CallLimit, ACallNearItsDeadlineEndsAloneAndLeavesTheOtherConnectionsOptionsAlone) {
  auto lab = NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  auto db = (*lab)->database(0, {"schema.sql"});
  ASSERT_TRUE(db) << db.error().message;
  const AccountingDbSettings settings = (*lab)->staying(*db);
  const std::size_t slash = settings.database.find('/');
  const auto port = static_cast<std::uint16_t>(
      std::stoul(settings.database.substr(slash + 1, settings.database.find(':') - slash - 1)));
  auto long_call = accounting::ardenoacc_connect(settings);
  ASSERT_TRUE(long_call) << long_call.error().message;
  accounting::AccountingLinkLimits limits = accounting::accounting_link_limits();
  // Past the lab's attach limit, which every attach of the lab's gets, and
  // shorter than the dead-peer limit, which it would shorten on main.
  limits.call_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
  auto near_call = accounting::ardenoacc_connect_limited(settings, limits);
  ASSERT_TRUE(near_call) << near_call.error().message;

  const std::vector<int> sockets = sockets_to_loopback(port);
  ASSERT_EQ(sockets.size(), 2u);
  for (const int descriptor : sockets) {
    const platform::TcpKeepAliveState state = platform::tcp_keep_alive_state(descriptor);
    EXPECT_TRUE(state.on);
    EXPECT_EQ(state.options.idle, std::chrono::seconds(1));
    EXPECT_EQ(state.options.interval, std::chrono::seconds(1));
    EXPECT_EQ(state.options.probes, 3);
    EXPECT_EQ(state.options.unacknowledged_limit, std::chrono::milliseconds(4000));
  }

  // Asked until the deadline has ended it; bounded only so that a call the
  // deadline never ends fails the test instead of holding it.
  std::string near_told;
  for (int ask = 0; ask < 3000 && near_told.empty(); ++ask) {
    auto rows = near_call->query("SELECT 1 FROM RDB$DATABASE");
    if (!rows) near_told = rows.error().message;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(near_told.starts_with(
      fmt::format("io error: the accounting server 127.0.0.1/{} did not answer within the call's limit", port)))
      << near_told;
  auto rows = long_call->query("SELECT 1 FROM RDB$DATABASE");
  EXPECT_TRUE(rows) << rows.error().message;
}

// A read whose link dies says that the read stopped, and nothing of a
// posting.
TEST_F(CallLimit, AReadCutOffSaysTheReadStopped) {
  auto lab = NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  auto db = (*lab)->database(0, {"schema.sql"});
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(gate_install(*db, ""));
  const AccountingDbSettings counter = (*lab)->vanishing(*db);
  auto shut = gate_shut_watched((*lab)->staying(*db));
  ASSERT_TRUE(shut) << shut.error().message;
  ShutGate& gate = **shut;

  BoundedCall<std::string> read([counter]() -> std::string {
    auto connection = accounting::ardenoacc_connect(counter);
    if (!connection) return connection.error().message;
    auto rows = connection->query("SELECT N FROM NET_GATE WITH LOCK");
    return rows ? std::string("read") : rows.error().message;
  });
  ASSERT_TRUE(monitored_until(gate.monitor, gate_waits)) << "the read never reached the gate";
  ASSERT_TRUE((*lab)->drop_everything());
  auto told = read.wait(lab_dead_peer_limit + lab_margin);
  ASSERT_TRUE(told) << "the read still waits";
  EXPECT_EQ(*told, fmt::format("io error: the accounting server {} stopped answering; the read stopped",
                               (*lab)->vanishing_server()));
  (void)gate.hold->rollback(false);
}

// The host stops answering between the program's own handshake and the
// client library's connect: only the first connection request of the call
// gets through. The client's connect gets what the handshake left of the
// attach limit: the attach ends within that one limit.
TEST_F(CallLimit, TheClientsOwnConnectEndsWithinTheAttachLimit) {
  auto lab = NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  auto db = (*lab)->database(0, {"schema.sql"});
  ASSERT_TRUE(db) << db.error().message;
  const AccountingDbSettings counter = (*lab)->vanishing(*db);
  ASSERT_TRUE((*lab)->drop_handshakes_after_one());
  BoundedCall<std::string> call([counter]() -> std::string {
    auto connection = accounting::ardenoacc_connect(counter);
    return connection ? std::string("attached") : connection.error().message;
  });
  auto told = call.wait(lab_attach_limit + lab_margin);
  ASSERT_TRUE(told) << "the client's connect still waits";
  EXPECT_EQ(*told, fmt::format("io error: no answer to the connection request within {} ms [{}]",
                               lab_attach_limit.count(), counter.database));
  EXPECT_LE(call.took(), lab_attach_limit + accounting::call_slack);
}

using NameServer = NetworkLab::NameServer;

struct NameCase {
  const char* name;
  NameServer name_server;
  // The host as the settings give it.
  std::string (*host)();
  // What the call is told, before the database string.
  std::string (*told)();
  // How long a slow name server takes to answer.
  std::chrono::milliseconds delay;
};

std::string lab_name() { return lab_server_name; }
std::string unknown_name() { return "nobody.vontrel-lab"; }

const NameCase name_cases[] = {
    {"ADeadNameServerFailsWithinTheLimit", NameServer::silent, lab_name,
     [] {
       return fmt::format("io error: the host name {} could not be looked up within {} ms", lab_server_name,
                          lab_attach_limit.count());
     },
     std::chrono::milliseconds(0)},
    // A name server that answers, but only after the whole limit: the
    // lookup has taken it all, and says so.
    {"ANameServerSlowerThanTheLimitFailsWithinTheLimit", NameServer::slow, lab_name,
     [] {
       return fmt::format("io error: the host name {} could not be looked up within {} ms", lab_server_name,
                          lab_attach_limit.count());
     },
     lab_attach_limit * 2},
    // Refused at once, which is no lack of time.
    {"ANameServerRefusedAtOnceSaysSo", NameServer::refusing, lab_name,
     [] {
       return fmt::format("io error: the host name {} could not be looked up: Temporary failure in name resolution",
                          lab_server_name);
     },
     std::chrono::milliseconds(0)},
    {"ANameThatDoesNotExistSaysSo", NameServer::answering, unknown_name,
     [] { return std::string("io error: the host name nobody.vontrel-lab does not exist"); },
     std::chrono::milliseconds(0)},
    // The handshake runs for a host given by name as for an address, and
    // names the address it tried.
    {"AHostByNameThatAnswersNoConnectionRequestFailsAtTheLimit", NameServer::answering, lab_name,
     [] {
       return fmt::format("io error: no answer to the connection request within {} ms from 127.0.0.2",
                          lab_attach_limit.count());
     },
     std::chrono::milliseconds(0)},
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class HostByName : public LabTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(HostByName, TheCallIsToldWhatIsKnownWithinTheAttachLimit) {
  const NameCase& c = GetParam();
  auto lab = NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  auto db = (*lab)->database(0, {"schema.sql"});
  ASSERT_TRUE(db) << db.error().message;
  auto served = (*lab)->name_server(c.name_server, "127.0.0.2", c.delay);
  ASSERT_TRUE(served) << served.error().message;
  AccountingDbSettings settings = (*lab)->by_name(*db);
  const std::string database = settings.database;
  settings.database.replace(0, std::string(lab_server_name).size(), c.host());
  if (c.name_server == NameServer::answering && c.host() == lab_server_name) {
    // The name is found and the server reached through it.
    auto connection = accounting::ardenoacc_connect(settings);
    ASSERT_TRUE(connection) << connection.error().message;
    ASSERT_TRUE((*lab)->drop_handshakes());
  }
  BoundedCall<std::string> call([settings]() -> std::string {
    auto connection = accounting::ardenoacc_connect(settings);
    return connection ? std::string("attached") : connection.error().message;
  });
  auto told = call.wait(lab_attach_limit + lab_margin);
  ASSERT_TRUE(told) << "the call still waits";
  EXPECT_EQ(*told, fmt::format("{} [{}]", c.told(), settings.database));
  EXPECT_LE(call.took(), lab_attach_limit + accounting::call_slack);
}

// A name whose first address, in the resolver's order, is a host that
// answers no connection request, and whose second reaches the server: the
// post goes through the second.
class HostNames : public LabTest {};

TEST_F(HostNames, ANameWhoseFirstAddressIsDeadPostsThroughTheNext) {
  auto lab = NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  auto db = (*lab)->database(0, posting_run_fixture);
  ASSERT_TRUE(db) << db.error().message;
  auto served = (*lab)->name_server(NameServer::answering, "127.0.0.2,127.0.0.3");
  ASSERT_TRUE(served) << served.error().message;
  const platform::HostLookup order = platform::host_lookup_within(lab_server_name, lab_attach_limit);
  ASSERT_EQ(order.addresses.size(), 2u);
  ASSERT_EQ(order.addresses[0].text, "127.0.0.2") << "the resolver put the dead address second";
  ASSERT_TRUE((*lab)->drop_handshakes());
  const AccountingDbSettings settings = (*lab)->by_name(*db);

  BoundedCall<std::string> post([settings] { return lab_post(settings, lab_bill("NET-N-1")); });
  auto told = post.wait(lab_attach_limit + lab_margin);
  ASSERT_TRUE(told) << "the post still waits";
  EXPECT_EQ(*told, "Posted");
  auto check = accounting::ardenoacc_connect((*lab)->staying(*db));
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(monitored(*check, "SELECT COUNT(*) FROM SL_CS WHERE DOCNO = 'NET-N-1'"), 1);
}

// The reach's time, the test's own: a wait that ends before half the
// limit passes at once on the machine, the time jumping to its end; a
// longer one lasts as long on the machine. Each wait is noted from the
// reach's start.
class NotedWaits final : public platform::TcpReachClock {
 public:
  explicit NotedWaits(std::chrono::milliseconds limit) : limit_(limit) {}
  std::chrono::steady_clock::time_point now() override {
    const std::scoped_lock lock(mutex_);
    if (!started_) started_ = now_ = std::chrono::steady_clock::now();
    return now_;
  }
  std::chrono::milliseconds wait_for(std::chrono::steady_clock::time_point until) override {
    const std::scoped_lock lock(mutex_);
    waits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(until - *started_));
    if (until - *started_ >= limit_ / 2) return std::chrono::ceil<std::chrono::milliseconds>(until - now_);
    now_ = until;
    return std::chrono::milliseconds(0);
  }
  std::vector<std::chrono::milliseconds> waits() {
    const std::scoped_lock lock(mutex_);
    return waits_;
  }

 private:
  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> started_;
  std::chrono::steady_clock::time_point now_;
  std::vector<std::chrono::milliseconds> waits_;
};

// The next address is started 250 ms after the first while the first still
// waits, told by the reach's own clock, not the machine's speed.
TEST_F(HostNames, TheNextAddressStartsAQuarterSecondAfterTheFirst) {
  auto lab = NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  auto db = (*lab)->database(0, {"schema.sql"});
  ASSERT_TRUE(db) << db.error().message;
  auto served = (*lab)->name_server(NameServer::answering, "127.0.0.2,127.0.0.1");
  ASSERT_TRUE(served) << served.error().message;
  ASSERT_TRUE((*lab)->drop_handshakes());
  const AccountingDbSettings settings = (*lab)->by_name(*db);
  NotedWaits clock(lab_attach_limit);
  platform::tcp_reach_clock_set(&clock);
  BoundedCall<std::string> call([settings] {
    auto connection = accounting::ardenoacc_connect(settings);
    return connection ? std::string("attached") : connection.error().message;
  });
  auto told = call.wait(lab_attach_limit + lab_margin);
  platform::tcp_reach_clock_set(nullptr);
  ASSERT_TRUE(told) << "the attach still waits";
  EXPECT_EQ(*told, "attached");
  const std::vector<std::chrono::milliseconds> waits = clock.waits();
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(waits.front(), std::chrono::milliseconds(250)) << "the first address waited alone that long";
}

INSTANTIATE_TEST_SUITE_P(Names, HostByName, ::testing::ValuesIn(name_cases),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vontrel::testing
