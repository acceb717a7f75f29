// The program's own lock rows on the real Firebird server, with two
// connections as two counters: preparing the table and a family at once,
// each way of taking a lock refused to a second taker until its holder
// ends, rows that must exist refused when missing, and which failures are
// worth running a statement again, told by the server's status. Beside them, which number literals the server
// reads back as their value.
#include "accounting/access/own_locks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <latch>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "accounting/access/native_connection.hpp"
#include "accounting/access/sql_literals.hpp"

#include "firebird/firebird_test_database.hpp"
#include "firebird/forwarding_backend.hpp"

namespace vontrel::accounting {
namespace {

using testing::FirebirdTestDatabase;
using Isolation = TransactionOptions::Isolation;

TEST(OwnLockSlots, KeysNameTheirFamilysSlotRows) {
  const std::vector<std::string> keys = {"CS-1001", "CS-1001  ", ""};
  const std::vector<std::string> names = own_lock_slot_names("DOCNO", keys);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], fmt::format("DOCNO:{}", own_lock_slot("CS-1001")));
  // Trailing blanks compare equal in the database, so they share the slot.
  EXPECT_EQ(names[1], names[0]);
  EXPECT_LT(own_lock_slot("CS-1001"), own_lock_slots);
  // FNV-1a of nothing is its offset basis.
  EXPECT_EQ(names[2], fmt::format("DOCNO:{}", 14695981039346656037ull % own_lock_slots));
}

class OwnLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto created = FirebirdTestDatabase::create({"schema.sql"});
    ASSERT_TRUE(created) << created.error().message;
    db.emplace(std::move(*created));
  }
  Connection connect() {
    auto connected = ardenoacc_connect(db->settings());
    EXPECT_TRUE(connected) << connected.error().message;
    return std::move(*connected);
  }
  static std::int64_t count(Connection& connection, const std::string& sql) {
    auto row = connection.query_one(sql);
    EXPECT_TRUE(row) << row.error().message;
    if (!row || !*row) return -1;
    const std::int64_t* value = (*row)->front().value.integer();
    return value != nullptr ? *value : -1;
  }
  // A transaction that fails at once on a row another one holds.
  static TransactionOptions no_wait(Isolation isolation) {
    return TransactionOptions{.isolation = isolation,
                              .access = TransactionOptions::Access::read_write,
                              .wait = false,
                              .lock_timeout = 0,
                              .protected_write_tables = {}};
  }
  std::optional<FirebirdTestDatabase> db;
};

TEST_F(OwnLocks, TwoCountersPreparingAtOnceLeaveOneRowPerSlot) {
  Connection first = connect();
  Connection second = connect();
  Result<void> prepared[2];
  std::thread one([&] { prepared[0] = own_locks_prepare(first, "DOCNO"); });
  std::thread two([&] { prepared[1] = own_locks_prepare(second, "DOCNO"); });
  one.join();
  two.join();
  ASSERT_TRUE(prepared[0]) << prepared[0].error().message;
  ASSERT_TRUE(prepared[1]) << prepared[1].error().message;
  // Once more changes nothing; another family gets its own rows, and the
  // table alone is there already.
  ASSERT_TRUE(own_locks_prepare(first, "DOCNO"));
  ASSERT_TRUE(own_locks_prepare(second, "VOUCHER"));
  ASSERT_TRUE(own_locks_prepare(second));
  EXPECT_EQ(count(first, "SELECT COUNT(*) FROM VONTREL_WRITE_LOCK"), 2 * own_lock_slots);
  for (const char* family : {"DOCNO", "VOUCHER"}) {
    SCOPED_TRACE(family);
    EXPECT_EQ(count(first, fmt::format("SELECT COUNT(DISTINCT LOCK_NAME) FROM VONTREL_WRITE_LOCK "
                                       "WHERE LOCK_NAME STARTING WITH '{}:'",
                                       family)),
              own_lock_slots);
    for (const std::uint32_t slot : {0u, own_lock_slots - 1}) {
      EXPECT_EQ(
          count(first, fmt::format("SELECT COUNT(*) FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME='{}:{}'", family, slot)),
          1);
    }
  }
  // A family whose slot names would not fit the column is refused.
  EXPECT_FALSE(own_locks_prepare(first, std::string(56, 'F')));
  EXPECT_TRUE(own_locks_prepare(first, std::string(55, 'F')));
}

// Several families are counted together and each one short of its rows is
// filled, whatever the others hold: all filled, one short by a single row
// (its first slot or its last), one with no row at all, and the last of
// three families short alone.
TEST_F(OwnLocks, SeveralFamiliesPreparedAtOnceFillEachOneShortOfItsRows) {
  const struct {
    const char* label;
    const char* removed;  // the rows removed once all three families are full
  } cases[] = {
      {"all full", "1=0"},
      {"the first short of its first slot", "LOCK_NAME='DOCNO:0'"},
      {"the second short of its last slot", "LOCK_NAME='AR_CUSTOMER:1023'"},
      {"the last without any row", "LOCK_NAME STARTING WITH 'GL_ACC:'"},
      {"two short at once", "LOCK_NAME IN ('DOCNO:5', 'GL_ACC:6')"},
  };
  const std::string_view families[] = {"DOCNO", "AR_CUSTOMER", "GL_ACC"};
  Connection connection = connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(own_locks_prepare(connection, families));
    {
      auto transaction = Transaction::begin(connection);
      ASSERT_TRUE(transaction) << transaction.error().message;
      auto removed =
          transaction->connection().execute(fmt::format("DELETE FROM VONTREL_WRITE_LOCK WHERE {}", c.removed));
      ASSERT_TRUE(removed) << removed.error().message;
      ASSERT_TRUE(transaction->commit(false));
    }
    ASSERT_TRUE(own_locks_prepare(connection, families));
    EXPECT_FALSE(connection.in_transaction());
    for (const std::string_view family : families) {
      SCOPED_TRACE(family);
      EXPECT_EQ(count(connection, fmt::format("SELECT COUNT(*) FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME STARTING WITH "
                                              "'{}:'",
                                              family)),
                own_lock_slots);
    }
  }
}

// Whatever ran on the connection before, its next transaction begins afresh
// with the options it asks for.
TEST_F(OwnLocks, PreparingLeavesNoTransactionOpen) {
  const struct {
    const char* label;
    const char* family;
    bool statement_before;
  } cases[] = {
      {"table on a fresh connection", "", false},
      {"table after a statement", "", true},
      {"family on a fresh connection", "DOCNO", false},
      {"family after a statement", "DOCNO", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Connection connection = connect();
    if (c.statement_before) {
      ASSERT_GE(count(connection, "SELECT COUNT(*) FROM RDB$RELATIONS"), 1);
    }
    ASSERT_TRUE(own_locks_prepare(connection, c.family));
    EXPECT_FALSE(connection.in_transaction());
    TransactionOptions consistency;
    consistency.isolation = Isolation::consistency;
    auto transaction = Transaction::begin(connection, consistency);
    ASSERT_TRUE(transaction) << transaction.error().message;
    // 0 is table stability (consistency) in the monitoring tables.
    EXPECT_EQ(count(connection,
                    "SELECT MON$ISOLATION_MODE FROM MON$TRANSACTIONS WHERE MON$TRANSACTION_ID=CURRENT_TRANSACTION"),
              0);
    ASSERT_TRUE(transaction->rollback());
  }
}

TEST_F(OwnLocks, AHeldLockIsRefusedToASecondTakerUntilItsHolderEnds) {
  const std::vector<std::string> number = own_lock_slot_names("DOCNO", std::vector<std::string>{"CS-1001"});
  const std::vector<std::string> same_number = own_lock_slot_names("DOCNO", std::vector<std::string>{"CS-1001  "});
  std::string elsewhere_key = "CS-1002";
  for (int n = 1003; own_lock_slot(elsewhere_key) == own_lock_slot("CS-1001"); ++n)
    elsewhere_key = fmt::format("CS-{}", n);
  // A number in another slot, and the same number in another family.
  const std::vector<std::string> elsewhere = own_lock_slot_names("DOCNO", std::vector<std::string>{elsewhere_key});
  const std::vector<std::string> other_family = own_lock_slot_names("OTHER", std::vector<std::string>{"CS-1001"});
  const std::vector<std::string> barcodes = {"ST_ITEM_BARCODE"};
  const std::vector<std::string> items = {"ST_ITEM"};
  const struct {
    const char* label;
    OwnLockStatement statement;
    Isolation isolation;
    std::vector<std::string> held;
    std::vector<std::string> same;
    // Table stability reserves the whole table for the holder.
    std::vector<std::vector<std::string>> free;
  } cases[] = {
      {"slot row, locking select",
       OwnLockStatement::select_with_lock,
       Isolation::read_committed_record_version,
       number,
       same_number,
       {elsewhere, other_family}},
      {"slot row, update",
       OwnLockStatement::update,
       Isolation::read_committed_record_version,
       number,
       same_number,
       {elsewhere, other_family}},
      {"slot row, update under table stability",
       OwnLockStatement::update,
       Isolation::consistency,
       number,
       same_number,
       {}},
      {"named row, its first taker rolling back",
       OwnLockStatement::update_or_insert,
       Isolation::read_committed_record_version,
       barcodes,
       barcodes,
       {items}},
      {"named row taken once more",
       OwnLockStatement::update_or_insert,
       Isolation::read_committed_record_version,
       barcodes,
       barcodes,
       {items}},
  };
  Connection holder = connect();
  Connection other = connect();
  ASSERT_TRUE(own_locks_prepare(holder, "DOCNO"));
  ASSERT_TRUE(own_locks_prepare(holder, "OTHER"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const bool holder_commits : {false, true}) {
      SCOPED_TRACE(holder_commits ? "holder commits" : "holder rolls back");
      auto held = Transaction::begin(holder, no_wait(c.isolation));
      ASSERT_TRUE(held) << held.error().message;
      ASSERT_TRUE(own_locks_take(holder, c.held, c.statement));

      auto waiting = Transaction::begin(other, no_wait(c.isolation));
      ASSERT_TRUE(waiting) << waiting.error().message;
      auto refused = own_locks_take(other, c.same, c.statement);
      ASSERT_FALSE(refused);
      EXPECT_NE(refused.error().message.find("sql error -"), std::string::npos) << refused.error().message;
      for (const auto& names : c.free) EXPECT_TRUE(own_locks_take(other, names, c.statement));
      ASSERT_TRUE(waiting->rollback());

      ASSERT_TRUE(holder_commits ? held->commit() : held->rollback());
      auto after = Transaction::begin(other, no_wait(c.isolation));
      ASSERT_TRUE(after) << after.error().message;
      auto taken = own_locks_take(other, c.same, c.statement);
      EXPECT_TRUE(taken) << taken.error().message;
      ASSERT_TRUE(after->commit());
    }
  }
}

// A table-stability transaction that began before the holder committed
// fails on the row, and one begun afterwards takes it.
TEST_F(OwnLocks, AnUpdateAfterTheHolderCommittedConflictsUnderTableStability) {
  Connection holder = connect();
  Connection other = connect();
  ASSERT_TRUE(own_locks_prepare(holder, "DOCNO"));
  const std::vector<std::string> number = own_lock_slot_names("DOCNO", std::vector<std::string>{"CS-1001"});
  TransactionOptions stable;
  stable.isolation = Isolation::consistency;
  stable.lock_timeout = 10;

  auto earlier = Transaction::begin(other, stable);
  ASSERT_TRUE(earlier) << earlier.error().message;
  auto held = Transaction::begin(holder, TransactionOptions{});
  ASSERT_TRUE(held) << held.error().message;
  ASSERT_TRUE(own_locks_take(holder, number, OwnLockStatement::update));
  ASSERT_TRUE(held->commit());
  // Ended completely: a retained context would keep the table reserved.
  ASSERT_TRUE(holder.commit(false));

  auto conflicted = own_locks_take(other, number, OwnLockStatement::update);
  ASSERT_FALSE(conflicted);
  EXPECT_NE(conflicted.error().message.find("update conflicts with concurrent update"), std::string::npos)
      << conflicted.error().message;
  ASSERT_TRUE(earlier->rollback());
  ASSERT_TRUE(other.rollback(false));
  auto later = Transaction::begin(other, stable);
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_TRUE(own_locks_take(other, number, OwnLockStatement::update));
  ASSERT_TRUE(later->rollback());
}

// Two table-stability transactions that have both read the lock table
// cannot write it: each waits for the other's read reservation. Reserving
// the table for protected writing at the start makes the second wait there
// instead, so the two take turns.
TEST_F(OwnLocks, TableStabilityTakersReservingTheTableTakeTurnsInsteadOfBlockingEachOther) {
  Connection first = connect();
  Connection second = connect();
  ASSERT_TRUE(own_locks_prepare(first, "DOCNO"));
  const std::vector<std::string> number = own_lock_slot_names("DOCNO", std::vector<std::string>{"CS-1001"});
  const std::string read_sql = "SELECT COUNT(*) FROM VONTREL_WRITE_LOCK";

  // Without the reservation: both read, and the first can no longer write.
  {
    TransactionOptions stable = no_wait(Isolation::consistency);
    auto one = Transaction::begin(first, stable);
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_GT(count(first, read_sql), 0);
    auto two = Transaction::begin(second, stable);
    ASSERT_TRUE(two) << two.error().message;
    EXPECT_GT(count(second, read_sql), 0);
    auto blocked = own_locks_take(first, number, OwnLockStatement::update);
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message.find("VONTREL_WRITE_LOCK"), std::string::npos) << blocked.error().message;
    ASSERT_TRUE(one->rollback());
    ASSERT_TRUE(two->rollback());
    // Ended completely, so that the next transactions start with their own
    // options.
    ASSERT_TRUE(first.rollback(false));
    ASSERT_TRUE(second.rollback(false));
  }

  // With it: a second taker is refused at its start while the first holds
  // the table, before it has read anything.
  TransactionOptions reserving = no_wait(Isolation::consistency);
  reserving.protected_write_tables = {std::string(own_lock_table)};
  {
    auto one = Transaction::begin(first, reserving);
    ASSERT_TRUE(one) << one.error().message;
    auto refused = Transaction::begin(second, reserving);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("lock conflict"), std::string::npos) << refused.error().message;
    EXPECT_GT(count(first, read_sql), 0);
    EXPECT_TRUE(own_locks_take(first, number, OwnLockStatement::update));
    ASSERT_TRUE(one->rollback());
    ASSERT_TRUE(first.rollback(false));
  }

  // Waiting, the second starts once the first has ended, and both write.
  reserving.wait = true;
  reserving.lock_timeout = 600;
  auto one = Transaction::begin(first, reserving);
  ASSERT_TRUE(one) << one.error().message;
  std::latch starting(1);
  Result<void> second_taken = fail("not run");
  std::thread later([&] {
    starting.count_down();
    auto two = Transaction::begin(second, reserving);
    if (!two) {
      second_taken = std::unexpected(two.error());
      return;
    }
    if (count(second, read_sql) <= 0)
      second_taken = fail("the lock table could not be read");
    else
      second_taken = own_locks_take(second, number, OwnLockStatement::update);
    if (second_taken) second_taken = two->commit(false);
  });
  starting.wait();
  EXPECT_GT(count(first, read_sql), 0);
  EXPECT_TRUE(own_locks_take(first, number, OwnLockStatement::update));
  EXPECT_TRUE(one->commit(false));
  later.join();
  EXPECT_TRUE(second_taken) << second_taken.error().message;
}

TEST_F(OwnLocks, RowsThatMustExistAreRefusedWhenMissingAndNamesMustFit) {
  Connection connection = connect();
  ASSERT_TRUE(own_locks_prepare(connection, "DOCNO"));
  const std::vector<std::string> never = {"NEVER:5"};
  const std::vector<std::string> prepared = own_lock_slot_names("DOCNO", std::vector<std::string>{"X"});
  const struct {
    OwnLockStatement statement;
    const char* missing_error;  // nullptr: the row is created
  } cases[] = {
      {OwnLockStatement::select_with_lock, "The lock NEVER:5 is missing from VONTREL_WRITE_LOCK"},
      {OwnLockStatement::update, "The lock NEVER:5 is missing from VONTREL_WRITE_LOCK"},
      {OwnLockStatement::update_or_insert, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.statement));
    auto transaction = Transaction::begin(connection);
    ASSERT_TRUE(transaction) << transaction.error().message;
    auto taken = own_locks_take(connection, never, c.statement);
    if (c.missing_error != nullptr) {
      ASSERT_FALSE(taken);
      EXPECT_EQ(taken.error().message, c.missing_error);
      EXPECT_EQ(taken.error().kind, ErrorKind::set_up_missing);
    } else {
      EXPECT_TRUE(taken) << taken.error().message;
      EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME='NEVER:5'"), 1);
    }
    EXPECT_TRUE(own_locks_take(connection, prepared, c.statement));
    for (const std::string& bad : {std::string(), std::string(61, 'X')}) {
      auto refused = own_locks_take(connection, std::vector<std::string>{bad}, c.statement);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message, fmt::format("Invalid lock name: {}", bad));
    }
    EXPECT_TRUE(
        own_locks_take(connection, std::vector<std::string>{std::string(60, 'X')}, OwnLockStatement::update_or_insert));
    ASSERT_TRUE(transaction->rollback());
  }
}

// Counters taking a name nobody took before, all at once and many times
// over, as the callers of named rows take them: each gets the lock in turn,
// none is ended in a circle of waits.
TEST_F(OwnLocks, ACrowdTakingANewNamedLockAtOnceGetsItInTurn) {
  constexpr int counters = 6;
  TransactionOptions record_version;
  record_version.isolation = Isolation::read_committed_record_version;
  std::vector<Connection> connections;
  for (int i = 0; i < counters; ++i) connections.push_back(connect());
  for (int round = 0; round < 25; ++round) {
    const std::vector<std::string> name = {fmt::format("NAMED_{}", round)};
    std::vector<Result<void>> results(counters);
    std::latch start(counters);
    std::vector<std::thread> threads;
    for (int i = 0; i < counters; ++i) {
      threads.emplace_back([&, i] {
        Connection& connection = connections[i];
        Result<void> ready = own_locks_prepare_named(connection, name);
        std::optional<Transaction> transaction;
        if (ready) {
          auto begun = Transaction::begin(connection, record_version);
          if (begun)
            transaction.emplace(std::move(*begun));
          else
            ready = std::unexpected(begun.error());
        }
        start.arrive_and_wait();
        results[i] = [&]() -> Result<void> {
          if (!ready) return ready;
          if (auto taken = own_locks_take(connection, name, OwnLockStatement::update_or_insert); !taken) return taken;
          return transaction->commit();
        }();
      });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < counters; ++i) {
      EXPECT_TRUE(results[i]) << "round " << round << ": " << results[i].error().message;
    }
  }
  EXPECT_EQ(
      count(connections.front(), "SELECT COUNT(*) FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME STARTING WITH 'NAMED_'"), 25);
}

// A named lock whose holder commits while a taker waits: the taker's
// first name is taken again on the holder's committed row, since its
// transaction holds no lock yet; a later name ends the take with the
// database's failure, since the database gives a circle of waits' victim
// the same text and only the whole transaction, run again, gets past one.
TEST_F(OwnLocks, OnlyTheFirstNameOfATakeIsTakenAgainOnceItsHolderCommitted) {
  const std::vector<std::string> both = {"NAMED_A", "NAMED_B"};
  const std::vector<std::string> later = {"NAMED_B"};
  TransactionOptions waiting;
  waiting.isolation = Isolation::read_committed_record_version;
  waiting.fresh_context = true;
  Connection holder = connect();
  Connection taker = connect();
  Connection monitor = connect();
  ASSERT_TRUE(own_locks_prepare_named(holder, both));
  const std::int64_t taker_id = count(taker, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "the first name" : "a later name");
    auto held = Transaction::begin(holder, waiting);
    ASSERT_TRUE(held) << held.error().message;
    ASSERT_TRUE(own_locks_take(holder, later, OwnLockStatement::update_or_insert));
    auto transaction = Transaction::begin(taker, waiting);
    ASSERT_TRUE(transaction) << transaction.error().message;
    std::thread taking([&] {
      const Result<void> taken = own_locks_take(taker, first ? later : both, OwnLockStatement::update_or_insert);
      if (first) {
        EXPECT_TRUE(taken) << taken.error().message;
      } else {
        ASSERT_FALSE(taken);
        EXPECT_TRUE(concurrent_deadlock(taken.error())) << taken.error().message;
      }
    });
    // Bounded only so that a take that never waits fails the test.
    bool waits = false;
    for (int look = 0; look < 30000 && !waits; ++look) {
      auto looked = Transaction::begin(monitor, waiting);
      ASSERT_TRUE(looked) << looked.error().message;
      waits = count(monitor, fmt::format("SELECT COUNT(*) FROM MON$STATEMENTS S JOIN MON$RECORD_STATS R ON "
                                         "R.MON$STAT_ID=S.MON$STAT_ID WHERE S.MON$STATE=1 AND "
                                         "S.MON$ATTACHMENT_ID={} AND R.MON$RECORD_WAITS>0",
                                         taker_id)) > 0;
      ASSERT_TRUE(looked->rollback(false));
      if (!waits) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waits);
    ASSERT_TRUE(held->commit(false));
    taking.join();
    ASSERT_TRUE(transaction->rollback(false));
  }
  // Run again whole, the take gets both.
  auto again = Transaction::begin(taker, waiting);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(own_locks_take(taker, both, OwnLockStatement::update_or_insert));
  ASSERT_TRUE(again->commit(false));
}

using NumberLiterals = OwnLocks;

// Every value the fit test accepts reads back from its literal as itself;
// every value it refuses would be refused by the server or read as another
// number.
// The server's status tells a row another transaction changed meanwhile,
// which a transaction run again gets past, from a wait for a table another
// one holds that ended at its time-out or in a transaction that does not
// wait, which have waited their time. A record wait that reaches a lock
// time-out reads on the server as the conflict: the program's transactions
// with a lock time-out take stable tables and wait on them.
TEST_F(OwnLocks, TheServersStatusTellsAConflictFromAWaitThatEnded) {
  Connection holder = connect();
  Connection taker = connect();
  const std::vector<std::string> name = {"STATUS_ROW"};
  ASSERT_TRUE(own_locks_prepare_named(holder, name));
  constexpr std::string_view update =
      "UPDATE VONTREL_WRITE_LOCK SET TAKEN_ON=CURRENT_TIMESTAMP WHERE LOCK_NAME='STATUS_ROW'";
  TransactionOptions changing;
  changing.isolation = Isolation::read_committed_record_version;
  changing.fresh_context = true;
  TransactionOptions reserving;
  reserving.isolation = Isolation::consistency;
  reserving.protected_write_tables = {std::string(own_lock_table)};
  reserving.fresh_context = true;
  TransactionOptions snapshot;
  snapshot.isolation = Isolation::snapshot;
  snapshot.fresh_context = true;
  TransactionOptions timed;
  timed.isolation = Isolation::consistency;
  timed.lock_timeout = 1;
  timed.fresh_context = true;
  TransactionOptions waitless = no_wait(Isolation::consistency);
  waitless.fresh_context = true;
  const struct {
    const char* name;
    const TransactionOptions* holder;
    const TransactionOptions* taker;
    // The holder commits its change before the taker's statement.
    bool holder_commits;
    ErrorKind kind;
  } cases[] = {
      {"a change committed after the snapshot", &changing, &snapshot, true, ErrorKind::lock_conflict},
      {"a wait for the table that reached its time-out", &reserving, &timed, false, ErrorKind::lock_wait_ended},
      {"a transaction that does not wait for the table", &reserving, &waitless, false, ErrorKind::lock_wait_ended},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto taking = Transaction::begin(taker, *c.taker);
    ASSERT_TRUE(taking) << taking.error().message;
    auto holding = Transaction::begin(holder, *c.holder);
    ASSERT_TRUE(holding) << holding.error().message;
    ASSERT_TRUE(holder.execute(update));
    if (c.holder_commits) ASSERT_TRUE(holding->commit(false));
    auto met = taker.execute(update);
    ASSERT_FALSE(met);
    EXPECT_EQ(met.error().kind, c.kind) << met.error().message;
    EXPECT_EQ(concurrent_deadlock(met.error()), c.kind == ErrorKind::lock_conflict) << met.error().message;
    EXPECT_TRUE(taking->rollback(false));
    if (holding->open()) EXPECT_TRUE(holding->rollback(false));
  }
  // A text that reads as a conflict is no conflict without the status.
  EXPECT_FALSE(concurrent_deadlock(Error("sql error -913: deadlock\nupdate conflicts with concurrent update")));
}

// The real connection, whose inserts of the lock rows named in `refused`
// are each answered once as the server answers a row another transaction
// changed meanwhile, without being run.
class InsertConflictBackend : public testing::ForwardingBackend {
 public:
  InsertConflictBackend(Connection inner, std::vector<std::string> refused, std::vector<std::string>& inserts)
      : ForwardingBackend(std::move(inner)), refused_(std::move(refused)), inserts_(inserts) {}
  Result<std::uint64_t> execute(std::string_view sql, std::span<const SqlParam> params) override {
    if (sql.starts_with("INSERT INTO VONTREL_WRITE_LOCK") && !params.empty()) {
      const std::string* named = params.front().text();
      const std::string name = named != nullptr ? *named : std::string();
      inserts_.push_back(name);
      auto planted = std::find(refused_.begin(), refused_.end(), name);
      if (planted != refused_.end()) {
        refused_.erase(planted);
        return fail("sql error -913: deadlock\nupdate conflicts with concurrent update", ErrorKind::lock_conflict);
      }
    }
    return ForwardingBackend::execute(sql, params);
  }

 private:
  std::vector<std::string> refused_;
  std::vector<std::string>& inserts_;
};

// A lock row still missing is inserted by its first taker. An insert that
// lost to another transaction is run again for the take's first name,
// whose transaction holds no lock yet, and ends the take for a later one,
// whose transaction holds the first: the whole transaction must run again.
TEST_F(OwnLocks, OnlyTheFirstNamesInsertIsRunAgainAfterAConflict) {
  const struct {
    const char* refused;
    bool taken;
    std::vector<std::string> inserts;
  } cases[] = {
      {"NEW_A", true, {"NEW_A", "NEW_A", "NEW_B"}},
      {"NEW_B", false, {"NEW_A", "NEW_B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    auto inner = ardenoacc_connect(db->settings());
    ASSERT_TRUE(inner) << inner.error().message;
    ASSERT_TRUE(own_locks_prepare(*inner));
    ASSERT_TRUE(inner->execute("DELETE FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME STARTING WITH 'NEW_'"));
    std::vector<std::string> inserts;
    Connection connection(
        std::make_unique<InsertConflictBackend>(std::move(*inner), std::vector<std::string>{c.refused}, inserts));
    TransactionOptions options;
    options.isolation = Isolation::read_committed_record_version;
    options.fresh_context = true;
    auto transaction = Transaction::begin(connection, options);
    ASSERT_TRUE(transaction) << transaction.error().message;
    const std::vector<std::string> names = {"NEW_A", "NEW_B"};
    auto taken = own_locks_take(connection, names, OwnLockStatement::update_or_insert);
    EXPECT_EQ(taken.has_value(), c.taken) << (taken ? "taken" : taken.error().message);
    if (!taken) EXPECT_EQ(taken.error().kind, ErrorKind::lock_conflict);
    EXPECT_EQ(inserts, c.inserts);
    EXPECT_TRUE(transaction->rollback(false));
  }
}

// A login without rights on the lock table, made by the administrator, or
// without the right to create it, is told which right it lacks on which
// table, and what to grant it; once granted, it takes its locks.
TEST_F(OwnLocks, ALoginWithoutItsRightsIsToldWhatToGrant) {
  const std::string user = fmt::format("VONTREL_LOCKS_{:016X}", std::hash<std::string>{}(db->path()));
  ASSERT_TRUE(db->run_isql(fmt::format("CREATE OR ALTER USER {} PASSWORD 'locks-551';\nCOMMIT;", user)));
  AccountingDbSettings login = db->settings();
  login.user = user;
  login.password = "locks-551";
  const auto connect_as = [&] {
    auto connected = ardenoacc_connect(login);
    EXPECT_TRUE(connected) << connected.error().message;
    return std::move(*connected);
  };
  const std::vector<std::string> name = {"RIGHTS_ROW"};
  {
    Connection clerk = connect_as();
    auto refused = own_locks_prepare_named(clerk, name);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(fmt::format(
                  "the login {0} lacks the CREATE right on VONTREL_WRITE_LOCK, a table of the program's own, which "
                  "it reads and writes: have the database's administrator grant it (GRANT CREATE TABLE TO USER {0})",
                  user)),
              std::string::npos)
        << refused.error().message;
  }
  Connection administrator = connect();
  ASSERT_TRUE(own_locks_prepare_named(administrator, name));
  {
    Connection clerk = connect_as();
    auto refused = own_locks_prepare_named(clerk, name);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(fmt::format(
                  "the login {0} lacks the SELECT right on VONTREL_WRITE_LOCK, a table of the program's own, which "
                  "it reads and writes: have the database's administrator grant it (GRANT ALL ON VONTREL_WRITE_LOCK "
                  "TO USER {0})",
                  user)),
              std::string::npos)
        << refused.error().message;
  }
  ASSERT_TRUE(db->run_isql(fmt::format("GRANT ALL ON VONTREL_WRITE_LOCK TO USER {};\nCOMMIT;", user)));
  {
    Connection clerk = connect_as();
    ASSERT_TRUE(own_locks_prepare_named(clerk, name));
    auto transaction = Transaction::begin(clerk);
    ASSERT_TRUE(transaction) << transaction.error().message;
    EXPECT_TRUE(own_locks_take(clerk, name, OwnLockStatement::update_or_insert));
    EXPECT_TRUE(transaction->rollback(false));
  }
  EXPECT_TRUE(db->run_isql(fmt::format("DROP USER {};\nCOMMIT;", user)));
}

TEST_F(NumberLiterals, ThoseThatFitReadBackAsTheirValue) {
  Connection connection = connect();
  const struct {
    double value;
    bool fits;
  } cases[] = {
      {0, true},        {-2.5, true},   {1e17, true},     {9.2e18, true},  {-9.2e18, true},
      {0.1, true},      {1e-100, true}, {1.5e-127, true}, {1e-129, false}, {9.3e18, false},
      {-9.3e18, false}, {1e19, false},  {1e300, false},   {-1e300, false}, {123456.78901234567, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sql_number_text(c.value));
    EXPECT_EQ(sql_number_literal_fits(c.value), c.fits);
    auto row = connection.query_one(
        fmt::format("SELECT CAST({} AS DOUBLE PRECISION) FROM RDB$DATABASE", sql_number_text(c.value)));
    if (c.fits) {
      ASSERT_TRUE(row) << row.error().message;
      ASSERT_TRUE(*row);
      const double* read = (*row)->front().value.floating();
      ASSERT_NE(read, nullptr);
      EXPECT_NEAR(*read, c.value, std::fabs(c.value) * 1e-15);
    } else if (row && *row) {
      const double* read = (*row)->front().value.floating();
      ASSERT_NE(read, nullptr);
      EXPECT_GT(std::fabs(*read - c.value), std::fabs(c.value) * 1e-6);
    }
  }
  EXPECT_FALSE(sql_number_literal_fits(std::nan("")));
  EXPECT_FALSE(sql_number_literal_fits(INFINITY));
}

// A statement or a reservation that names one of the program's own tables
// when the database does not hold it fails as a missing set-up, judged by
// the server's failure, which names the table; another table missing, a
// table whose name only starts like one of them, and a missing column of
// one of them are failures of another kind.
TEST_F(OwnLocks, AMissingOwnTableFailsAsAMissingSetUp) {
  Connection connection = connect();
  ASSERT_TRUE(connection.execute("CREATE TABLE VONTREL_POSTING_RECORDS (X INTEGER)"));
  const struct {
    const char* sql;  // nullptr: a transaction reserving `reserved`
    const char* reserved;
    ErrorKind kind;
  } cases[] = {
      {"SELECT LOCK_NAME FROM VONTREL_WRITE_LOCK", nullptr, ErrorKind::set_up_missing},
      {"UPDATE VONTREL_WRITE_LOCK SET TAKEN_ON=CURRENT_TIMESTAMP", nullptr, ErrorKind::set_up_missing},
      {"DELETE FROM VONTREL_POSTING_RECORD WHERE BILLNO='X'", nullptr, ErrorKind::set_up_missing},
      {"EXECUTE BLOCK AS BEGIN DELETE FROM VONTREL_POSTING_RECORD; END", nullptr, ErrorKind::set_up_missing},
      {"SELECT 1 FROM VONTREL_WRITE_LOCKS", nullptr, ErrorKind::unspecified},
      {"SELECT 1 FROM NOT_A_TABLE_OF_OURS", nullptr, ErrorKind::unspecified},
      {"SELECT NOPE FROM VONTREL_POSTING_RECORDS", nullptr, ErrorKind::unspecified},
      {nullptr, "VONTREL_WRITE_LOCK", ErrorKind::set_up_missing},
      {nullptr, "VONTREL_POSTING_RECORD", ErrorKind::set_up_missing},
      {nullptr, "NOT_A_TABLE_OF_OURS", ErrorKind::unspecified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql != nullptr ? c.sql : c.reserved);
    if (c.sql != nullptr) {
      auto refused = connection.execute(c.sql);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind, c.kind) << refused.error().message;
      EXPECT_TRUE(refused.error().message.starts_with("sql error -")) << refused.error().message;
      continue;
    }
    TransactionOptions reserving;
    reserving.isolation = TransactionOptions::Isolation::consistency;
    reserving.protected_write_tables = {c.reserved};
    reserving.fresh_context = true;
    auto refused = connection.begin(reserving);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, c.kind) << refused.error().message;
    EXPECT_FALSE(connection.in_transaction());
  }
  // Once the table is there, the same reservation begins.
  ASSERT_TRUE(own_locks_prepare(connection));
  TransactionOptions reserving;
  reserving.isolation = TransactionOptions::Isolation::consistency;
  reserving.protected_write_tables = {std::string(own_lock_table)};
  reserving.fresh_context = true;
  ASSERT_TRUE(connection.begin(reserving));
  EXPECT_TRUE(connection.rollback(false));
}

// A statement whose table another attachment dropped after the statement
// found it fails naming the table by its number, as the server sends it
// (the client's text reads "sql error -219: table id 158 is not defined"):
// a missing set-up, since only the program's own tables come and go. The
// same words in a status of another code, and a table of another name
// missing the same way, are no missing set-up: the status tells, not the
// text.
TEST(OwnTableMissing, ATableDroppedUnderTheOperationIsTheSetUpMissingByItsStatus) {
  auto library = FbLibrary::load(firebird_client_file());
  ASSERT_TRUE(library) << library.error().message;
  const auto text = [](const char* value) { return reinterpret_cast<ISC_STATUS>(value); };
  const char dropped_words[] = "table id 158 is not defined";
  const char number[] = "id 158";
  const struct {
    const char* what;
    std::vector<ISC_STATUS> status;
    const char* read;  // the client's text of it; nullptr: not asserted
    bool missing;
  } cases[] = {
      {"dropped, by its number",
       {isc_arg_gds, isc_relnotdef, isc_arg_string, text(number), isc_arg_end},
       "sql error -219: table id 158 is not defined",
       true},
      {"dropped, by its number, after the statement's failure",
       {isc_arg_gds, isc_dsql_error, isc_arg_gds, isc_relnotdef, isc_arg_string, text(number), isc_arg_end},
       nullptr,
       true},
      {"dropped, by its name",
       {isc_arg_gds, isc_relnotdef, isc_arg_string, text("VONTREL_POSTING_RECORD"), isc_arg_end},
       nullptr,
       true},
      {"the same words under another code",
       {isc_arg_gds, isc_dsql_error, isc_arg_gds, isc_random, isc_arg_string, text(dropped_words), isc_arg_end},
       nullptr,
       false},
      {"another table of that name's shape",
       {isc_arg_gds, isc_relnotdef, isc_arg_string, text("IDENTITIES"), isc_arg_end},
       nullptr,
       false},
      {"a table not of the program's",
       {isc_arg_gds, isc_relnotdef, isc_arg_string, text("NOT_A_TABLE_OF_OURS"), isc_arg_end},
       nullptr,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<ISC_STATUS, ISC_STATUS_LENGTH> status{};
    std::copy(c.status.begin(), c.status.end(), status.begin());
    if (c.read != nullptr) EXPECT_EQ(fb_status_text(*library, status.data()), c.read);
    EXPECT_EQ(native_client::fb_status_own_table_missing(status.data()), c.missing);
  }
}

}  // namespace
}  // namespace vontrel::accounting
