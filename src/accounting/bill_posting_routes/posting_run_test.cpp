// The posting run's connection candidates on the real server: an alternate
// used when the primary cannot connect, the candidates' errors masked and
// joined, and a commit that fails ending the run after a read-back instead
// of writing the bill through the next candidate; a posting that gave way
// to another writer running again on its one connection; and the
// transaction a posting asks the server for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/bill_posting/posting_run.hpp"
#include "accounting/access/own_locks.hpp"
#include "accounting/bill_posting/posting_record.hpp"
#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"
#include "firebird/forwarding_backend.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::bill_body;
using test::bill_line;
using test::bill_payment;
using test::PostingDatabase;

class PostingRun : public PostingDatabase {
 protected:
  AccountingDbSettings unreachable(const std::string& tail) const {
    AccountingDbSettings settings = db->settings();
    settings.database = testing::firebird_test_database_string("/nonexistent/vontrel-none.fdb") + ";" + tail;
    return settings;
  }
  Result<Json> run(const AccountingDbSettings& settings, const Json& body) {
    std::optional<bill_posting::PostingConnection> slot;
    auto answer = bill_posting::bill_post_firebird(slot, settings, body, bill_posting_services());
    EXPECT_EQ(slot.has_value(), answer.has_value());
    return answer;
  }
  const Json body = bill_body("CS-7050", Json::array({bill_line("A100", 1, 2.5)}),
                              Json::array({bill_payment("CASH", "", 2.5)}));
};

TEST_F(PostingRun, AlternateServesWhenThePrimaryCannotConnect) {
  AccountingDbSettings settings = unreachable(" PWD=hunter2");
  settings.alternates = {"PWD=hunter2;DRIVER={Firebird};database=" + db->settings().database};
  auto answer = run(settings, body);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["status"], "Posted");
  EXPECT_EQ((*answer)["database"], db->settings().database);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM SL_CS WHERE DOCNO='CS-7050'"), "1\n");
}

TEST_F(PostingRun, EveryCandidateFailingAnswersTheMaskedErrorsJoined) {
  AccountingDbSettings settings = unreachable(" PWD=hunter2");
  settings.alternates = {"PWD=hunter2;database=" +
                         testing::firebird_test_database_string("/nonexistent/vontrel-other.fdb")};
  auto answer = run(settings, body);
  ASSERT_FALSE(answer);
  const std::string& text = answer.error().message;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_NE(text.find(";PWD=***"), std::string::npos) << text;
  EXPECT_NE(text.find(" | "), std::string::npos) << text;
  EXPECT_NE(text.find("vontrel-other.fdb"), std::string::npos) << text;
}

TEST_F(PostingRun, FailedCommitIsReadBackAndNotPostedAgainElsewhere) {
  ASSERT_TRUE(db->run_isql("CREATE EXCEPTION POSTING_COMMIT_REFUSED 'commit refused by the database';\n"
                           "SET TERM ^;\nCREATE TRIGGER REFUSE_CS_7050 ON TRANSACTION COMMIT AS BEGIN IF (EXISTS("
                           "SELECT 1 FROM SL_CS WHERE DOCNO='CS-7050')) THEN EXCEPTION POSTING_COMMIT_REFUSED; END^\n"
                           "SET TERM ;^\nCOMMIT;"));
  // The alternate is the same database: a second write would land there.
  AccountingDbSettings settings = db->settings();
  settings.alternates = {"database=" + db->settings().database};
  auto answer = run(settings, body);
  ASSERT_FALSE(answer);
  const std::string& text = answer.error().message;
  EXPECT_NE(text.find("commit refused by the database"), std::string::npos) << text;
  EXPECT_NE(text.find("read back after the failed commit: Post verification failed: SL_CS cannot find DOCNO CS-7050"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(" | "), std::string::npos) << text;
  EXPECT_EQ(rows("SELECT COUNT(*) FROM SL_CS WHERE DOCNO='CS-7050'"), "0\n");
}

// The real connection, with the options of every transaction begun on it
// written down (one the server refused to begin is none).
class BeginRecordingBackend : public testing::ForwardingBackend {
 public:
  BeginRecordingBackend(Connection inner, std::vector<TransactionOptions>& begun)
      : ForwardingBackend(std::move(inner)), begun_(begun) {}
  Result<void> begin(const TransactionOptions& options) override {
    auto started = ForwardingBackend::begin(options);
    if (started) begun_.push_back(options);
    return started;
  }

 private:
  std::vector<TransactionOptions>& begun_;
};

// An only-if-missing posting runs with table stability and holds the lock
// table and the posting record's table from its start, so that two at once
// take turns; a normal posting reserves nothing.
TEST_F(PostingRun, AnOnlyIfMissingPostingReservesTheLockTableAsItStarts) {
  for (const bool only_if_missing : {true, false}) {
    SCOPED_TRACE(only_if_missing ? "only if missing" : "normal");
    auto inner = ardenoacc_connect(db->settings());
    ASSERT_TRUE(inner) << inner.error().message;
    std::vector<TransactionOptions> begun;
    std::optional<bill_posting::PostingConnection> slot;
    slot.emplace(bill_posting::PostingConnection{
        db->settings(), Connection(std::make_unique<BeginRecordingBackend>(std::move(*inner), begun)), {}, {}, false});
    Json bill = bill_body(only_if_missing ? "CS-7061" : "CS-7062", Json::array({bill_line("A100", 1, 2.5)}),
                          Json::array({bill_payment("CASH", "", 2.5)}));
    bill["onlyIfMissing"] = only_if_missing;
    auto answer = bill_posting::bill_post_firebird(slot, db->settings(), bill, bill_posting_services());
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["status"], "Posted");
    // The posting's own transaction among those of the preparations and
    // the read-back.
    std::size_t stable = 0;
    for (const TransactionOptions& options : begun) {
      const bool table_stability = options.isolation == TransactionOptions::Isolation::consistency;
      stable += table_stability ? 1 : 0;
      const std::vector<std::string> reserved = {std::string(own_lock_table),
                                                 std::string(bill_posting::posting_record_table)};
      EXPECT_EQ(options.protected_write_tables, table_stability ? reserved : std::vector<std::string>{});
    }
    EXPECT_EQ(stable, only_if_missing ? 1u : 0u);
  }
}

// The real connection, whose first locking statements meet another
// writer: each of the first `planned` is answered as the server answers a
// posting that lost a circle of waits, without being run.
class ConflictPlantingBackend : public testing::ForwardingBackend {
 public:
  ConflictPlantingBackend(Connection inner, int planned, int& planted)
      : ForwardingBackend(std::move(inner)), planned_(planned), planted_(planted) {}
  Result<std::vector<Row>> query(std::string_view sql, std::span<const SqlParam> params) override {
    if (sql.find("WITH LOCK") != std::string_view::npos && planted_ < planned_) {
      ++planted_;
      return fail("sql error -913: deadlock\nupdate conflicts with concurrent update");
    }
    return ForwardingBackend::query(sql, params);
  }

 private:
  const int planned_;
  int& planted_;
};

struct GivingWayCase {
  const char* name;
  int conflicts;
  // The attempts the posting made, each after the one before gave way.
  int attempts;
  bool posted;
};

// A posting runs at most five times in all.
const GivingWayCase giving_way_cases[] = {
    {"OnceThenPosted", 1, 2, true},
    {"FourTimesThenPostedAtTheLastAttempt", 4, 5, true},
    {"EveryAttemptGivesWay", 5, 5, false},
    {"NoSixthAttempt", 6, 5, false},
};

void PrintTo(const GivingWayCase& c, std::ostream* out) { *out << c.name; }

class PostingGivingWay : public test::PostingDatabase, public ::testing::WithParamInterface<GivingWayCase> {};

// A posting that gave way to another writer runs again whole on the
// connection it has: its runs again attach nothing, however many there are.
TEST_P(PostingGivingWay, RunsAgainOnItsOneConnection) {
  const GivingWayCase& c = GetParam();
  const Json bill = bill_body("CS-7070", Json::array({bill_line("A100", 1, 2.5)}),
                              Json::array({bill_payment("CASH", "", 2.5)}));
  auto inner = ardenoacc_connect(db->settings());
  ASSERT_TRUE(inner) << inner.error().message;
  int planted = 0;
  std::optional<bill_posting::PostingConnection> slot;
  slot.emplace(bill_posting::PostingConnection{
      db->settings(),
      Connection(std::make_unique<ConflictPlantingBackend>(std::move(*inner), c.conflicts, planted)),
      {},
      {},
      false});
  const std::uint64_t attaches_before = ardenoacc_thread_attach_count();
  auto answer = bill_posting::bill_post_firebird(slot, db->settings(), bill, bill_posting_services());
  EXPECT_EQ(ardenoacc_thread_attach_count(), attaches_before);
  EXPECT_EQ(planted, std::min(c.conflicts, c.attempts));
  if (c.posted) {
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["status"], "Posted");
  } else {
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().message.find("5 attempts of this posting each gave way to it; nothing was posted"),
              std::string::npos)
        << answer.error().message;
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM SL_CS WHERE DOCNO='CS-7070'"), c.posted ? "1\n" : "0\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

INSTANTIATE_TEST_SUITE_P(Cases, PostingGivingWay, ::testing::ValuesIn(giving_way_cases),
                         [](const ::testing::TestParamInfo<GivingWayCase>& info) { return info.param.name; });

// The real connection, with the isolation asked for at each begin and the
// one the server then runs the transaction with.
class IsolationRecordingBackend : public testing::ForwardingBackend {
 public:
  struct Begun {
    TransactionOptions::Isolation asked;
    std::string running;
  };
  IsolationRecordingBackend(Connection inner, std::vector<Begun>& begun)
      : ForwardingBackend(std::move(inner)), begun_(begun) {}
  Result<void> begin(const TransactionOptions& options) override {
    auto begun = ForwardingBackend::begin(options);
    if (!begun) return begun;
    auto level = ForwardingBackend::query(
        "SELECT CAST(RDB$GET_CONTEXT('SYSTEM', 'ISOLATION_LEVEL') AS VARCHAR(20)) FROM RDB$DATABASE", {});
    const std::string* running = level && !level->empty() ? level->front().front().value.text() : nullptr;
    begun_.push_back({options.isolation, running ? *running : std::string("unknown")});
    return begun;
  }

 private:
  std::vector<Begun>& begun_;
};

// The server's name of the isolation level of a transaction begun with
// these options.
std::string isolation_level(TransactionOptions::Isolation isolation) {
  switch (isolation) {
    case TransactionOptions::Isolation::consistency:
      return "CONSISTENCY";
    case TransactionOptions::Isolation::snapshot:
      return "SNAPSHOT";
    case TransactionOptions::Isolation::read_committed_record_version:
    case TransactionOptions::Isolation::read_committed:
      return "READ COMMITTED";
  }
  return "";
}

// Bills of one batch on one connection, a statement run on that connection
// between two of them: each of their transactions runs with the isolation
// it asked for, never in the context another one left open.
TEST_F(PostingRun, EveryTransactionOfABatchsBillsRunsWithTheOptionsItAskedFor) {
  auto inner = ardenoacc_connect(db->settings());
  ASSERT_TRUE(inner) << inner.error().message;
  std::vector<IsolationRecordingBackend::Begun> begun;
  std::optional<bill_posting::PostingConnection> slot;
  slot.emplace(
      bill_posting::PostingConnection{db->settings(),
                                      Connection(std::make_unique<IsolationRecordingBackend>(std::move(*inner), begun)),
                                      {},
                                      {},
                                      false});
  const struct {
    const char* number;
    bool only_if_missing;
    bool statement_before;
  } bills[] = {{"CS-7064", false, false}, {"CS-7065", true, false}, {"CS-7066", false, false}, {"CS-7067", true, true}};
  for (const auto& bill : bills) {
    SCOPED_TRACE(bill.number);
    if (bill.statement_before) {
      ASSERT_TRUE(slot->connection.query("SELECT 1 FROM RDB$DATABASE"));
    }
    Json body = bill_body(bill.number, Json::array({bill_line("A100", 1, 2.5)}),
                          Json::array({bill_payment("CASH", "", 2.5)}));
    body["onlyIfMissing"] = bill.only_if_missing;
    const std::size_t first = begun.size();
    auto answer = bill_posting::bill_post_firebird(slot, db->settings(), body, bill_posting_services());
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["status"], "Posted");
    ASSERT_TRUE(slot);
    bool table_stability = false;
    for (std::size_t i = first; i < begun.size(); ++i) {
      EXPECT_EQ(begun[i].running, isolation_level(begun[i].asked)) << "transaction " << i - first;
      table_stability = table_stability || begun[i].asked == TransactionOptions::Isolation::consistency;
    }
    EXPECT_EQ(table_stability, bill.only_if_missing);
  }
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// A login that may use the accounting tables but not create one: while the
// posting's record table is missing, its posting fails naming the table
// and what to do, with nothing posted; once an administrator's posting has
// created it and the login may use it, the login posts.
TEST_F(PostingRun, ALoginThatMayNotCreateTheRecordTablePostsNothingUntilItExists) {
  Json administrators = bill_body("CS-7071", Json::array({bill_line("A100", 1, 2.5)}),
                                  Json::array({bill_payment("CASH", "", 2.5)}));
  auto first = run(db->settings(), administrators);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(db->run_isql("DROP TABLE VONTREL_POSTING_RECORD;\nCOMMIT;"));
  const AccountingDbSettings clerk = clerk_login();
  const std::string before = bill_posting::test::whole_dump(*connection);
  auto refused = run(clerk, body);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("The posting record table VONTREL_POSTING_RECORD could not be created"),
            std::string::npos)
      << refused.error().message;
  EXPECT_NE(refused.error().message.find("nothing was posted"), std::string::npos) << refused.error().message;
  EXPECT_EQ(bill_posting::test::whole_dump(*connection), before);

  Json again = administrators;
  again["repost"] = true;
  auto reposted = run(db->settings(), again);
  ASSERT_TRUE(reposted) << reposted.error().message;
  ASSERT_TRUE(db->run_isql(fmt::format("GRANT ALL ON VONTREL_POSTING_RECORD TO USER {};\nCOMMIT;", clerk.user)));
  auto posted = run(clerk, body);
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ((*posted)["status"], "Posted");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM VONTREL_POSTING_RECORD WHERE BILLNO='CS-7050' AND ROWTABLE='SL_CS'"), "1\n");
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
