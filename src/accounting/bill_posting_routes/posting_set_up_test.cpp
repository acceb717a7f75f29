// A posting takes its set-up (the lock table and its families' slot rows,
// the record table) to be in place and looks for none of it; one that met
// a part missing puts the set-up in place and runs once more, on the real
// server: each case posts the bill once and whole, the common case runs
// none of the set-up's statements, a second such failure is the answer,
// a batch's connection puts it in place once, and a login that may not
// create the tables posts nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/own_locks.hpp"
#include "accounting/bill_posting/document_conflicts.hpp"
#include "accounting/bill_posting/posting_run.hpp"
#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"
#include "firebird/forwarding_backend.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::bill_body;
using test::bill_line;
using test::bill_payment;

// The real connection, with the text and first parameter of every
// statement sent on it written down, and, when `planted` is set, every
// lock take of a document number answered as a missing set-up without
// being run.
class StatementRecordingBackend : public testing::ForwardingBackend {
 public:
  struct Sent {
    std::string sql;
    std::string first_param;
  };
  StatementRecordingBackend(Connection inner, std::vector<Sent>& sent, bool planted = false)
      : ForwardingBackend(std::move(inner)), sent_(sent), planted_(planted) {}
  Result<std::vector<Row>> query(std::string_view sql, std::span<const SqlParam> params) override {
    note(sql, params);
    if (planted_ && document_number_take(sent_.back())) {
      return fail("planted: the lock DOCNO is missing", ErrorKind::set_up_missing);
    }
    return ForwardingBackend::query(sql, params);
  }
  Result<std::uint64_t> execute(std::string_view sql, std::span<const SqlParam> params) override {
    note(sql, params);
    return ForwardingBackend::execute(sql, params);
  }

  static bool document_number_take(const Sent& sent) {
    return sent.sql.find("VONTREL_WRITE_LOCK") != std::string::npos && sent.sql.find("RDB$") == std::string::npos &&
           sent.first_param.starts_with("DOCNO:");
  }

 private:
  void note(std::string_view sql, std::span<const SqlParam> params) {
    const std::string* text = params.empty() ? nullptr : params.front().text();
    sent_.push_back({std::string(sql), text ? *text : std::string()});
  }
  std::vector<Sent>& sent_;
  const bool planted_;
};

using Sent = StatementRecordingBackend::Sent;

// What the set-up's looks send: the count of each of its tables in the
// catalogue and the count of the families' slot rows.
std::size_t set_up_statements(const std::vector<Sent>& sent) {
  constexpr std::string_view looks[] = {"RDB$RELATION_NAME='VONTREL_WRITE_LOCK'",
                                        "RDB$RELATION_NAME='VONTREL_POSTING_RECORD'",
                                        "FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME STARTING WITH"};
  std::size_t found = 0;
  for (const Sent& statement : sent) {
    for (std::string_view look : looks) found += statement.sql.find(look) != std::string::npos ? 1 : 0;
  }
  return found;
}

std::size_t document_number_takes(const std::vector<Sent>& sent) {
  std::size_t found = 0;
  for (const Sent& statement : sent) found += StatementRecordingBackend::document_number_take(statement) ? 1 : 0;
  return found;
}

class PostingSetUp : public test::PostingDatabase {
 protected:
  static constexpr const char* bill_no = "CS-7080";

  static Json bill(const char* number, bool only_if_missing = false) {
    Json body = bill_body(number, Json::array({bill_line("A100", 2, 2.5)}), Json::array({bill_payment("CASH", "", 5)}));
    body["onlyIfMissing"] = only_if_missing;
    return body;
  }
  // A connection of the posting's that writes down what it sends.
  std::optional<bill_posting::PostingConnection> recording(std::vector<Sent>& sent, bool planted = false) {
    auto inner = ardenoacc_connect(db->settings());
    EXPECT_TRUE(inner) << inner.error().message;
    std::optional<bill_posting::PostingConnection> slot;
    if (!inner) return slot;
    slot.emplace(bill_posting::PostingConnection{
        db->settings(),
        Connection(std::make_unique<StatementRecordingBackend>(std::move(*inner), sent, planted)),
        {},
        {},
        false});
    return slot;
  }
  // The tables in place and every family's slot rows filled, by a posting
  // of another bill.
  void set_up_by_a_first_posting() {
    std::optional<bill_posting::PostingConnection> slot;
    auto first = bill_posting::bill_post_firebird(slot, db->settings(), bill("CS-7079"), bill_posting_services());
    ASSERT_TRUE(first) << first.error().message;
  }
  // The bill is there once and whole: its header, its record, books that
  // balance.
  void expect_posted_once(const char* number) {
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{}'", number)), "1\n");
    EXPECT_EQ(
        rows(fmt::format("SELECT COUNT(*) FROM VONTREL_POSTING_RECORD WHERE BILLNO='{}' AND ROWTABLE='SL_CS'", number)),
        "1\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
};

struct SetUpCase {
  const char* name;
  // Run after a first posting put the set-up in place; none: the fresh
  // database, where nothing of it is there. {slot} is the slot of the
  // bill's number, {other} another slot.
  const char* change;
  bool only_if_missing;
  // Whether the posting put the set-up in place: it found a part missing,
  // or it posts only if missing, which puts it in place first.
  bool set_up;
  // The posting's takes of its number's lock, across its transactions.
  std::size_t takes;
  // The bill was posted before the change, and is now posted again or
  // voided ("repost", "void") through the same attempt.
  const char* again = nullptr;
};

const SetUpCase set_up_cases[] = {
    {"FreshDatabase", nullptr, false, true, 2},
    // An only-if-missing posting's transaction reserves the tables as it
    // starts: it puts the set-up in place before that, every time, and takes
    // its lock once.
    {"FreshDatabaseOnlyIfMissing", nullptr, true, true, 1},
    {"WithoutTheLockTable", "DROP TABLE VONTREL_WRITE_LOCK;", false, true, 2},
    {"WithoutTheLockTableOnlyIfMissing", "DROP TABLE VONTREL_WRITE_LOCK;", true, true, 1},
    {"WithoutTheRecordTable", "DROP TABLE VONTREL_POSTING_RECORD;", false, true, 2},
    {"WithoutTheRecordTableOnlyIfMissing", "DROP TABLE VONTREL_POSTING_RECORD;", true, true, 1},
    {"WithoutTheBillsSlotRow", "DELETE FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME='DOCNO:{slot}';", false, true, 2},
    {"WithoutTheBillsSlotRowOnlyIfMissing", "DELETE FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME='DOCNO:{slot}';", true,
     true, 1},
    {"WithoutTheFamilysRows", "DELETE FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME STARTING WITH 'DOCNO:';", false, true, 2},
    // A row the bill does not take is not looked for.
    {"WithoutAnotherSlotRow", "DELETE FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME='DOCNO:{other}';", false, false, 1},
    {"WithoutAFamilyTheBillDoesNotTake", "DELETE FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME STARTING WITH 'AR_CUSTOMER:';",
     false, false, 1},
    {"RepostWithoutTheRecordTable", "DROP TABLE VONTREL_POSTING_RECORD;", false, true, 2, "repost"},
    {"RepostWithoutTheBillsSlotRow", "DELETE FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME='DOCNO:{slot}';", false, true, 2,
     "repost"},
    {"VoidWithoutTheLockTable", "DROP TABLE VONTREL_WRITE_LOCK;", false, true, 2, "void"},
    {"VoidWithoutTheRecordTable", "DROP TABLE VONTREL_POSTING_RECORD;", false, true, 2, "void"},
    {"RepostAllInPlace", "", false, false, 1, "repost"},
    {"AllInPlace", "", false, false, 1},
    {"AllInPlaceOnlyIfMissing", "", true, true, 1},
};

void PrintTo(const SetUpCase& c, std::ostream* out) { *out << c.name; }

class PostingSetUpCases : public PostingSetUp, public ::testing::WithParamInterface<SetUpCase> {};

TEST_P(PostingSetUpCases, PostsTheBillOnceAndWhole) {
  const SetUpCase& c = GetParam();
  const std::uint32_t slot_no = own_lock_slot(bill_no);
  const std::string again = c.again != nullptr ? c.again : "";
  if (!again.empty()) {
    std::optional<bill_posting::PostingConnection> first;
    auto posted = bill_posting::bill_post_firebird(first, db->settings(), bill(bill_no), bill_posting_services());
    ASSERT_TRUE(posted) << posted.error().message;
  }
  if (c.change != nullptr) {
    set_up_by_a_first_posting();
    const std::string change = fmt::format(fmt::runtime(c.change), fmt::arg("slot", slot_no),
                                           fmt::arg("other", (slot_no + 1) % own_lock_slots));
    if (!change.empty()) {
      ASSERT_TRUE(db->run_isql(change + "\nCOMMIT;"));
    }
  }
  std::vector<Sent> sent;
  auto slot = recording(sent);
  ASSERT_TRUE(slot);
  Json body = bill(bill_no, c.only_if_missing);
  if (again == "repost") body = test::as_repost(body);
  if (again == "void") body = test::as_void(body);
  auto answer = bill_posting::bill_post_firebird(slot, db->settings(), body, bill_posting_services());
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["status"], "Posted");
  expect_posted_once(bill_no);
  EXPECT_EQ(rows(fmt::format("SELECT CANCELLED FROM SL_CS WHERE DOCNO='{}'", bill_no)),
            again == "void" ? "true\n" : "false\n");
  EXPECT_EQ(set_up_statements(sent) > 0, c.set_up) << set_up_statements(sent);
  EXPECT_EQ(document_number_takes(sent), c.takes);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->posting_locks_ready, c.set_up);
  EXPECT_EQ(slot->posting_record_ready, c.set_up);
  if (c.set_up) {
    // Mended for the postings after it.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME STARTING WITH 'DOCNO:'"),
              fmt::format("{}\n", own_lock_slots));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PostingSetUpCases, ::testing::ValuesIn(set_up_cases),
                         [](const ::testing::TestParamInfo<SetUpCase>& info) { return info.param.name; });

// A posting whose run again after the set-up meets a missing part again
// answers that, after two transactions, with the set-up run once, in
// words that say nothing was posted and what to do: it does not go round
// again, nor does the runs-again of a posting that gave way take it for
// another writer. The connection's next posting puts the set-up in place
// again.
TEST_F(PostingSetUp, ASecondMissingSetUpIsTheAnswer) {
  set_up_by_a_first_posting();
  std::vector<Sent> sent;
  auto slot = recording(sent, true);
  ASSERT_TRUE(slot);
  auto answer = bill_posting::bill_post_firebird(slot, db->settings(), bill(bill_no), bill_posting_services());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message,
            fmt::format("This Doc: {}: the program's own tables in the accounting database (VONTREL_WRITE_LOCK, "
                        "VONTREL_POSTING_RECORD) went missing again after this posting put them in place; nothing "
                        "was posted. Post it again: the posting puts them in place once more. (planted: the lock "
                        "DOCNO is missing)",
                        bill_no));
  EXPECT_EQ(document_number_takes(sent), 2u);
  // One count of each table in the catalogue, one of the families.
  EXPECT_EQ(set_up_statements(sent), 3u);
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{}'", bill_no)), "0\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// A batch's connection that put the set-up in place for its first bill
// looks for it no more: a later bill runs none of its statements, and one
// whose slot row went meanwhile is refused with nothing written.
TEST_F(PostingSetUp, ABatchsConnectionPutsItInPlaceOnce) {
  std::vector<Sent> sent;
  auto slot = recording(sent);
  ASSERT_TRUE(slot);
  auto first = bill_posting::bill_post_firebird(slot, db->settings(), bill("CS-7081"), bill_posting_services());
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(slot);
  EXPECT_GT(set_up_statements(sent), 0u);
  sent.clear();
  auto second = bill_posting::bill_post_firebird(slot, db->settings(), bill("CS-7082"), bill_posting_services());
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_TRUE(slot);
  EXPECT_EQ(set_up_statements(sent), 0u);
  expect_posted_once("CS-7081");
  expect_posted_once("CS-7082");

  ASSERT_TRUE(db->run_isql(
      fmt::format("DELETE FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME='DOCNO:{}';\nCOMMIT;", own_lock_slot("CS-7083"))));
  sent.clear();
  const std::string before = bill_posting::test::whole_dump(*connection);
  auto third = bill_posting::bill_post_firebird(slot, db->settings(), bill("CS-7083"), bill_posting_services());
  ASSERT_FALSE(third);
  EXPECT_NE(third.error().message.find(
                fmt::format("The lock DOCNO:{} is missing from VONTREL_WRITE_LOCK", own_lock_slot("CS-7083"))),
            std::string::npos)
      << third.error().message;
  EXPECT_EQ(set_up_statements(sent), 0u);
  EXPECT_EQ(bill_posting::test::whole_dump(*connection), before);
}

// A login that may not create tables, with the lock table gone: the
// set-up's failure is the answer, with nothing written; the record table
// the login may use is left as it is.
TEST_F(PostingSetUp, ALoginThatMayNotCreateTheLockTablePostsNothing) {
  set_up_by_a_first_posting();
  ASSERT_TRUE(db->run_isql("DROP TABLE VONTREL_WRITE_LOCK;\nCOMMIT;"));
  const AccountingDbSettings clerk = clerk_login();
  const std::string before = bill_posting::test::whole_dump(*connection);
  const std::string record_before =
      rows("SELECT BILLNO, ROWTABLE, ROWKEY FROM VONTREL_POSTING_RECORD ORDER BY 1, 2, 3");
  std::optional<bill_posting::PostingConnection> slot;
  auto refused = bill_posting::bill_post_firebird(slot, clerk, bill(bill_no), bill_posting_services());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("Could not create VONTREL_WRITE_LOCK"), std::string::npos)
      << refused.error().message;
  EXPECT_EQ(bill_posting::test::whole_dump(*connection), before);
  EXPECT_EQ(rows("SELECT BILLNO, ROWTABLE, ROWKEY FROM VONTREL_POSTING_RECORD ORDER BY 1, 2, 3"), record_before);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='VONTREL_WRITE_LOCK'"), "0\n");
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
