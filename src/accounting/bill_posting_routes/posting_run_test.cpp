// The posting run's connection candidates on the real server: an alternate
// used when the primary cannot connect, the candidates' errors masked and
// joined, and a commit that fails ending the run after a read-back instead
// of writing the bill through the next candidate; a posting that gave way
// to another writer running again on its one connection; and the
// transaction a posting asks the server for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/bill_posting/posting_run.hpp"
#include "accounting/access/abandoned_attachments.hpp"
#include "accounting/access/own_locks.hpp"
#include "accounting/access/test_support.hpp"
#include "accounting/bill_posting/posting_record.hpp"
#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"
#include "firebird/forwarding_backend.hpp"
#include "shared/blocking_pool.hpp"
#include "testing/environment.hpp"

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

// A failure the server gives a statement that met another writer, each by
// its status: a circle of waits lost, or a wait that ended at its time-out.
const Error lost_a_circle("sql error -913: deadlock\nupdate conflicts with concurrent update",
                          ErrorKind::lock_conflict);
const Error timed_out("sql error -901: lock time-out on wait transaction\ndeadlock\nupdate conflicts with "
                      "concurrent update",
                      ErrorKind::lock_wait_ended);

// The real connection, whose first locking statements meet another
// writer: each of the first `planned` is answered with `planted` without
// being run; with `at_commit`, the first `planned` commits are instead, the
// real transaction rolled back under them, as the server ends a commit that
// lost.
class ConflictPlantingBackend : public testing::ForwardingBackend {
 public:
  ConflictPlantingBackend(Connection inner, Error planted, bool at_commit, int planned, int& count)
      : ForwardingBackend(std::move(inner)),
        planted_(std::move(planted)),
        at_commit_(at_commit),
        planned_(planned),
        count_(count) {}
  Result<std::vector<Row>> query(std::string_view sql, std::span<const SqlParam> params) override {
    const bool locking = sql.find("WITH LOCK") != std::string_view::npos;
    if (!at_commit_ && locking && count_ < planned_) {
      ++count_;
      return std::unexpected(planted_);
    }
    locked_ = locked_ || locking;
    return ForwardingBackend::query(sql, params);
  }
  // The posting's commit, the first after its locks in one transaction:
  // the set-up's own transactions commit as they do.
  Result<void> commit(bool retaining) override {
    const bool posting = std::exchange(locked_, false);
    if (at_commit_ && posting && count_ < planned_) {
      ++count_;
      (void)ForwardingBackend::rollback(retaining);
      return std::unexpected(planted_);
    }
    return ForwardingBackend::commit(retaining);
  }
  Result<void> rollback(bool retaining) override {
    locked_ = false;
    return ForwardingBackend::rollback(retaining);
  }

 private:
  const Error planted_;
  const bool at_commit_;
  const int planned_;
  int& count_;
  bool locked_ = false;
};

struct GivingWayCase {
  const char* name;
  const Error* planted;
  bool at_commit;
  int conflicts;
  // The attempts the posting made, each after the one before gave way.
  int attempts;
  bool posted;
  // What the answer holds when the bill was not posted.
  const char* told;
};

constexpr const char* gave_way_told = "5 attempts of this posting each gave way to it; nothing was posted";

// A posting that lost a circle of waits runs at most five times in all; a
// wait that ended at its time-out has waited its time and is answered; a
// commit that failed is never sent again, however it failed: the read-back
// says what the books hold.
const GivingWayCase giving_way_cases[] = {
    {"OnceThenPosted", &lost_a_circle, false, 1, 2, true, ""},
    {"FourTimesThenPostedAtTheLastAttempt", &lost_a_circle, false, 4, 5, true, ""},
    {"EveryAttemptGivesWay", &lost_a_circle, false, 5, 5, false, gave_way_told},
    {"NoSixthAttempt", &lost_a_circle, false, 6, 5, false, gave_way_told},
    {"ALockTimeOutIsAnswered", &timed_out, false, 1, 1, false, "lock time-out on wait transaction"},
    {"ACommitThatLostIsReadBackNotRunAgain", &lost_a_circle, true, 1, 1, false,
     "read back after the failed commit: Post verification failed: SL_CS cannot find DOCNO CS-7070"},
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
  slot.emplace(bill_posting::PostingConnection{db->settings(),
                                               Connection(std::make_unique<ConflictPlantingBackend>(
                                                   std::move(*inner), *c.planted, c.at_commit, c.conflicts, planted)),
                                               {},
                                               {},
                                               false});
  const std::uint64_t attaches_before = ardenoacc_thread_attach_count();
  auto answer = bill_posting::bill_post_firebird(slot, db->settings(), bill, bill_posting_services());
  // A commit that failed is read back on a connection of its own.
  EXPECT_EQ(ardenoacc_thread_attach_count(), attaches_before + (c.at_commit ? 1 : 0));
  EXPECT_EQ(planted, std::min(c.conflicts, c.attempts));
  if (c.posted) {
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["status"], "Posted");
  } else {
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().message.find(c.told), std::string::npos) << answer.error().message;
    EXPECT_EQ(answer.error().message.find(gave_way_told) != std::string::npos,
              std::string_view(c.told) == gave_way_told)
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

// A login that may use the accounting tables and none of the program's own:
// its posting is refused with nothing written, advised what to grant it on
// every table of the program's own; once the administrator grants just
// that, the same posting posts, and the books are right. `made` puts in
// place what the database holds of the program's before; `granted`, what
// the advice asks of it then.
class PostingRunAdvice : public PostingRun {
 protected:
  void advice_followed(const std::function<void()>& made, const std::string& advice,
                       const std::vector<std::string>& granted) {
    const AccountingDbSettings clerk = clerk_login();
    made();
    const std::string before = bill_posting::test::whole_dump(*connection);
    auto refused = run(clerk, body);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(fmt::format(fmt::runtime(advice), clerk.user)), std::string::npos)
        << refused.error().message;
    EXPECT_EQ(bill_posting::test::whole_dump(*connection), before);

    std::string grants;
    for (const std::string& grant : granted) grants += fmt::format(fmt::runtime(grant), clerk.user) + ";\n";
    ASSERT_TRUE(db->run_isql(grants + "COMMIT;"));
    auto posted = run(clerk, body);
    ASSERT_TRUE(posted) << posted.error().message;
    EXPECT_EQ((*posted)["status"], "Posted");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SL_CS WHERE DOCNO='CS-7050'"), "1\n");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM VONTREL_POSTING_RECORD WHERE BILLNO='CS-7050' AND ROWTABLE='SL_CS'"), "1\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
};

TEST_F(PostingRunAdvice, NoneOfTheProgramsTablesThereTheLoginIsToCreateThem) {
  advice_followed([] {},
                  "lacks the CREATE right on VONTREL_WRITE_LOCK, a table of the program's own, which it reads and "
                  "writes: have the database's administrator grant it (GRANT CREATE TABLE TO USER {0}), and every "
                  "right on each other table of the program's own that the database holds (VONTREL_POSTING_RECORD: "
                  "GRANT ALL ON it TO USER {0})",
                  {"GRANT CREATE TABLE TO USER {}"});
}

TEST_F(PostingRunAdvice, AllOfThemMadeByTheAdministratorTheLoginIsToUseThemAll) {
  advice_followed(
      [&] {
        Json administrators = bill_body("CS-7051", Json::array({bill_line("A100", 1, 2.5)}),
                                        Json::array({bill_payment("CASH", "", 2.5)}));
        auto first = run(db->settings(), administrators);
        ASSERT_TRUE(first) << first.error().message;
      },
      "lacks the SELECT right on VONTREL_WRITE_LOCK, a table of the program's own, which it reads and writes: have "
      "the database's administrator grant it (GRANT ALL ON VONTREL_WRITE_LOCK TO USER {0}), and the same on each "
      "other table of the program's own (VONTREL_POSTING_RECORD) where the database holds it, or else the right to "
      "create it (GRANT CREATE TABLE TO USER {0})",
      {"GRANT ALL ON VONTREL_WRITE_LOCK TO USER {}", "GRANT ALL ON VONTREL_POSTING_RECORD TO USER {}"});
}

TEST_F(PostingRunAdvice, OneMadeByTheAdministratorTheLoginIsToUseItAndCreateTheOther) {
  advice_followed([&] { ASSERT_TRUE(own_locks_prepare(*connection)); },
                  "lacks the SELECT right on VONTREL_WRITE_LOCK, a table of the program's own, which it reads and "
                  "writes: have the database's administrator grant it (GRANT ALL ON VONTREL_WRITE_LOCK TO USER {0}), "
                  "and the same on each other table of the program's own (VONTREL_POSTING_RECORD) where the "
                  "database holds it, or else the right to create it (GRANT CREATE TABLE TO USER {0})",
                  {"GRANT ALL ON VONTREL_WRITE_LOCK TO USER {}", "GRANT CREATE TABLE TO USER {}"});
}

// A server that ended the posting's attachment under a statement and then
// takes the rollback and never answers it, while its keep-alives are
// answered: the rollback waits the ending limit, the link is ended there
// and the attachment noted for the server to end, and the posting answers
// that nothing was posted, freeing its worker, on which the next posting
// runs. The accounting family here has one place.
TEST(PostingRunEnding, ARollbackTheServerNeverAnswersEndsAtItsLimitAndFreesTheWorker) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  vontrel::testing::ScopedEnvironment client("VONTREL_FIREBIRD_CLIENT", VONTREL_ROLLBACK_WAITING_CLIENT);
  vontrel::testing::ScopedEnvironment ending("VONTREL_ACCOUNTING_ENDING_LIMIT_MS", "1000");
  // Something must take the program's own handshake; the stand-in client
  // never connects.
  accounting::test::StubbornServer listener;
  ASSERT_TRUE(listener.ok());
  // Two databases of the server, so that the second posting's connect
  // leaves the attachment the first left to the test.
  AccountingDbSettings settings[2] = {listener.settings(), listener.settings()};
  settings[1].database += "2";
  shared::PeerReserves none{};
  shared::BlockingPool pool(2, 1, none);
  const Json bill = bill_body("CS-7090", Json::array({bill_line("A100", 1, 2.5)}),
                              Json::array({bill_payment("CASH", "", 2.5)}));
  const auto post = [&](const AccountingDbSettings& target) {
    return [&bill, target] {
      std::optional<bill_posting::PostingConnection> slot;
      const auto started = steady_clock::now();
      auto answer = bill_posting::bill_post_firebird(slot, target, bill, bill_posting_services());
      return std::make_pair(std::move(answer), steady_clock::now() - started);
    };
  };
  const auto waits = shared::JobWaits::outside(shared::PeerFamily::accounting);
  auto first = pool.run(post(settings[0]), waits);
  auto second = pool.run(post(settings[1]), waits);
  for (int i = 0; i < 2; ++i) {
    auto outcome = (i == 0 ? first : second).get();
    ASSERT_TRUE(outcome) << outcome.error().message;
    const auto& [answer, took] = *outcome;
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "sql error -902: connection shutdown; nothing was posted");
    EXPECT_LE(took, milliseconds(1000) + call_slack);
    // The program left the attachment to the server, which it ends once a
    // connection to the database is made again.
    EXPECT_EQ(abandoned_attachments_take(parse_database_string(settings[i].database).attach_name()),
              std::vector<std::int64_t>{7});
  }
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
