// One limit for a whole call to an accounting server that is lost on the
// network, from the name lookup to the last read-back, and texts that say
// only what is known: a commit whose answer was lost and whose read-back
// could not decide is "not known", a read cut off says the read stopped, a
// name the name servers do not answer for or do not know says so.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "accounting/access/connection.hpp"
#include "accounting/bill_posting_routes/test_support.hpp"
#include "lab_gate.hpp"
#include "lab_posting.hpp"
#include "network_lab.hpp"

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

// The server finishes the commit after the link died, so its answer is lost;
// the read-back's connection gets its first bytes through and then goes
// dark as well. The posting is on the server, the counter is told that it
// is not known, and posting it again posts nothing twice.
class CallLimit : public LabTest {};

TEST_F(CallLimit, ACommitWhoseReadBackIsCutIsAnsweredInTimeAsNotKnown) {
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
  // The posting's connection has carried far more than this; a new one
  // gets through its attach and no further.
  ASSERT_TRUE((*lab)->drop_past_bytes(1700));
  const auto dropped = std::chrono::steady_clock::now();
  ASSERT_TRUE(gate.hold->rollback(false));
  ASSERT_TRUE(monitored_until(gate.monitor, "SELECT COUNT(*) FROM SL_CS WHERE DOCNO = 'NET-A-1'"))
      << "the server never finished the commit";
  auto told = posting.wait(call_limit + lab_margin);
  ASSERT_TRUE(told) << "the post still waits";
  EXPECT_LE(std::chrono::steady_clock::now() - dropped, call_limit + lab_margin);
  EXPECT_TRUE((*told).ends_with(not_known_tail)) << (*told);
  EXPECT_EQ((*told).find("nothing was posted"), std::string::npos) << (*told);

  ASSERT_TRUE((*lab)->back());
  EXPECT_EQ(lab_post(counter, lab_bill("NET-A-1")), "Posted");
  EXPECT_EQ(monitored(gate.monitor, "SELECT COUNT(*) FROM SL_CS WHERE DOCNO = 'NET-A-1'"), 1);
  EXPECT_EQ(monitored(gate.monitor, "SELECT COUNT(*) FROM SL_CSDTL D JOIN SL_CS H ON H.DOCKEY = D.DOCKEY "
                                    "WHERE H.DOCNO = 'NET-A-1'"),
            2);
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
// gets through. The client's connect is bounded by the attach limit too.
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
  auto told = call.wait(lab_attach_limit * 2 + lab_margin);
  ASSERT_TRUE(told) << "the client's connect still waits";
  EXPECT_EQ(*told, fmt::format("io error: no answer to the connection request within {} ms [{}]",
                               lab_attach_limit.count(), counter.database));
}

struct NameCase {
  const char* name;
  bool answering;
  // The host as the settings give it.
  std::string (*host)();
  // What the call is told, before the database string.
  std::string (*told)();
};

std::string lab_name() { return lab_server_name; }
std::string unknown_name() { return "nobody.vontrel-lab"; }

const NameCase name_cases[] = {
    {"ADeadNameServerFailsWithinTheLimit", false, lab_name,
     [] {
       return fmt::format("io error: the host name {} could not be looked up within {} ms", lab_server_name,
                          lab_attach_limit.count());
     }},
    {"ANameThatDoesNotExistSaysSo", true, unknown_name,
     [] { return std::string("io error: the host name nobody.vontrel-lab does not exist"); }},
    // The handshake runs for a host given by name as for an address.
    {"AHostByNameThatAnswersNoConnectionRequestFailsAtTheLimit", true, lab_name,
     [] {
       return fmt::format("io error: no answer to the connection request within {} ms", lab_attach_limit.count());
     }},
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class HostByName : public LabTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(HostByName, TheCallIsToldWhatIsKnownWithinTheAttachLimit) {
  const NameCase& c = GetParam();
  auto lab = NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  auto db = (*lab)->database(0, {"schema.sql"});
  ASSERT_TRUE(db) << db.error().message;
  auto served = (*lab)->name_server(c.answering);
  ASSERT_TRUE(served) << served.error().message;
  AccountingDbSettings settings = (*lab)->by_name(*db);
  const std::string database = settings.database;
  settings.database.replace(0, std::string(lab_server_name).size(), c.host());
  if (c.answering && c.host() == lab_server_name) {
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
}

INSTANTIATE_TEST_SUITE_P(Names, HostByName, ::testing::ValuesIn(name_cases),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vontrel::testing
