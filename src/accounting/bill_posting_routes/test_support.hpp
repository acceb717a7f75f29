#pragma once
// Helpers of the posting route tests: a fresh accounting database with the
// posting data, the posting routes served on loopback with the test
// server's login, bill bodies, and readers of what the database holds.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <chrono>
#include <functional>
#include <latch>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/bill_posting/take_back_hooks.hpp"
#include "accounting/bill_posting_routes/routes.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "bill_documents/bill_documents_test_support.hpp"
#include "http_api/test_support.hpp"
#include "posting/bill_bodies.hpp"
#include "posting/take_back_hold.hpp"

namespace vontrel::accounting::bill_posting_routes::test {

inline const std::vector<std::string> posting_run_fixture = {"schema.sql",  "generators.sql",     "posting.sql",
                                                             "loyalty.sql", "bill_documents.sql", "posting_run.sql"};

// The posting tests' bill bodies and hold (tests/support/posting) serve
// the route tests as test::bill_body, test::TakeBackHold and the others.
using namespace bill_posting::test;

// A balanced pair of ledger lines of group `group`, keyed from `key`:
// `debited` on the first line, `credited` on the second.
inline std::string ledger_pair(int key, const std::string& group, const std::string& ref1, const char* type,
                               const std::string& fromkey, double amount, const char* debited = "320-000",
                               const char* credited = "500-000") {
  const std::string line =
      "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, DR, "
      "CR, LOCALDR, LOCALCR) VALUES ";
  return fmt::format("{0}({1}, FALSE, FALSE, {2}, '{3}', '{4}', {5}, 'M', '{8}', {6}, 0, {6}, 0);\n"
                     "{0}({7}, FALSE, FALSE, {2}, '{3}', '{4}', {5}, 'S', '{9}', 0, {6}, 0, {6});\n",
                     line, key, group, ref1, type, fromkey, amount, key + 1, debited, credited);
}

inline std::string rows_text(Connection& connection, const std::string& sql) {
  return bill_posting::test::dump_rows(connection, sql);
}

// The documents writer's database with what a posting run reads beside it.
class PostingDatabase : public bill_posting::test::BillDocumentsDatabase {
 protected:
  std::vector<std::string> fixtures() const override { return posting_run_fixture; }
  std::string rows(const std::string& sql) { return dump(sql); }
  // The bill's posting record emptied: the bill as one posted before the
  // posting kept its record.
  void forget_record(const std::string& number) {
    ASSERT_TRUE(db->run_isql(fmt::format("DELETE FROM VONTREL_POSTING_RECORD WHERE BILLNO='{}';\nCOMMIT;", number)));
  }
  // The settings of a user of the server's own (the private server's
  // security database holds it) that may use every table and generator
  // the database holds now, and create none. The user is the database's
  // own, named after its file, so that tests running at once on the same
  // server never change each other's clerk.
  AccountingDbSettings clerk_login() {
    const std::string user = fmt::format("VONTREL_CLERK_{:016X}", std::hash<std::string>{}(db->path()));
    std::string grants = fmt::format("CREATE OR ALTER USER {} PASSWORD 'clerk-7071';\nCOMMIT;\n", user);
    const std::pair<const char*, const char*> grantable[] = {
        {"SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0", "ALL ON"},
        {"SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0",
         "USAGE ON SEQUENCE"},
    };
    for (const auto& [list, privilege] : grantable) {
      std::string names = rows(list);
      for (std::size_t end = names.find('\n'); end != std::string::npos; end = names.find('\n')) {
        grants += fmt::format("GRANT {} {} TO USER {};\n", privilege, names.substr(0, end), user);
        names.erase(0, end + 1);
      }
    }
    EXPECT_TRUE(db->run_isql(grants + "COMMIT;"));
    AccountingDbSettings clerk = db->settings();
    clerk.user = user;
    clerk.password = "clerk-7071";
    return clerk;
  }
};

// A transaction that sees each commit of the others, and waits on their
// locks or fails at once.
inline TransactionOptions fresh_read_committed(bool wait) {
  TransactionOptions options;
  options.isolation = TransactionOptions::Isolation::read_committed_record_version;
  options.wait = wait;
  options.fresh_context = true;
  return options;
}

// Whether an attachment other than `except` (and the monitor's own) runs a
// statement containing `text` right now: it waits on a lock there.
inline bool statement_waiting(Connection& monitor, const std::string& text, std::int64_t except) {
  auto transaction = Transaction::begin(monitor, fresh_read_committed(true));
  EXPECT_TRUE(transaction) << transaction.error().message;
  std::string quoted;
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  const std::string count = bill_posting::test::dump_rows(
      monitor, fmt::format("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE=1 AND MON$ATTACHMENT_ID NOT IN ({}, "
                           "CURRENT_CONNECTION) AND MON$SQL_TEXT CONTAINING '{}'",
                           except, quoted));
  (void)transaction->rollback(false);
  return count != "0\n";
}

// Looks until such a statement waits. Bounded only so that one that never
// gets there fails the test instead of hanging it.
inline bool statement_waited(Connection& monitor, const std::string& text, std::int64_t except) {
  for (int look = 0; look < 6000; ++look) {
    if (statement_waiting(monitor, text, except)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

inline std::int64_t attachment_id(Connection& connection) {
  return std::stoll(bill_posting::test::dump_rows(connection, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
}

// The posting routes on a loopback server.
class PostingApi : public PostingDatabase {
 protected:
  void SetUp() override {
    PostingDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    login.password = testing::firebird_test_password();
    http_api::Router router;
    auto added = add_routes(router, login, batches, cloud);
    ASSERT_TRUE(added) << added.error().message;
    server.emplace(std::move(router));
  }

  http_api::HeaderList headers(const std::string& batch = "", const std::string& mode = "2") const {
    http_api::HeaderList list;
    list.add("Content-Type", "application/json");
    list.add("x-ardenoacc-db-in", mode);
    list.add("x-ardenoacc-server-ip", testing::firebird_test_server());
    list.add("x-ardenoacc-db-filename", db->path());
    list.add("x-ardenoacc-fb-user", "SYSDBA");
    if (!batch.empty()) list.add("x-vontrel-post-batch", batch);
    return list;
  }

  // The answer's status and JSON body.
  std::pair<int, Json> post(std::string_view path, const Json& body, const std::string& batch = "") const {
    const http_api::CollectedReply reply = server->call("POST", path, headers(batch), body.dump());
    return {reply.status, Json::parse(reply.text, nullptr, false)};
  }

  // Two counters: both bills sent at the same moment, each over its own
  // connection.
  std::array<std::pair<int, Json>, 2> race(const Json& first, const Json& second) const {
    std::latch start(2);
    std::array<std::pair<int, Json>, 2> answers;
    auto counter = [&](int index, const Json& body) {
      start.arrive_and_wait();
      answers[index] = post("/post_bill", body);
    };
    std::thread one(counter, 0, std::cref(first));
    std::thread two(counter, 1, std::cref(second));
    one.join();
    two.join();
    return answers;
  }

  // A connection of the test's own to its database.
  Connection connect() {
    auto connection = ardenoacc_connect(db->settings());
    EXPECT_TRUE(connection) << connection.error().message;
    return std::move(*connection);
  }

  AccountingLoginDefaults login;
  bill_posting::PostingBatchRegistry batches;
  // These tests post into the database only: a bill that reached for the
  // cloud would fail before sending anything.
  cloud_api::ArdenoApi cloud{[]() -> Result<cloud_api::ArdenoApiEndpoint> { return fail("no cloud API here"); },
                             [] { return std::filesystem::temp_directory_path(); }};
  std::optional<http_api::test::TestServer> server;
};

// A database layout: the fixture variant applied after the posting data
// (none for the schema as shipped), then statements of the test's own.
struct Layout {
  const char* name;
  const char* variant;
  const char* extra_sql = nullptr;
};

inline const Layout as_shipped{"AsShipped", nullptr};
// A search by payment number reads the whole table there.
inline const Layout without_payment_number_indexes{"WithoutPaymentNumberIndexes",
                                                   "variant_no_unique_payment_docno.sql"};

// Payments that carry their unapplied amounts, as the accounting product's
// do: the invariant checker then also weighs them against their knock-offs.
inline const Layout with_unapplied_amounts{
    "WithUnappliedAmounts", nullptr,
    "ALTER TABLE AR_PM ADD UNAPPLIEDAMT D_AMOUNT;\nALTER TABLE AR_CF ADD UNAPPLIEDAMT D_AMOUNT;\nCOMMIT;"};

inline std::string layout_name(const ::testing::TestParamInfo<Layout>& info) { return info.param.name; }
inline void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

// The posting routes on a database of the test's layout.
class LayoutPostingApi : public PostingApi, public ::testing::WithParamInterface<Layout> {
 protected:
  std::vector<std::string> fixtures() const override {
    std::vector<std::string> fixtures = posting_run_fixture;
    if (GetParam().variant) fixtures.push_back(GetParam().variant);
    return fixtures;
  }
  void SetUp() override {
    PostingApi::SetUp();
    if (IsSkipped() || HasFatalFailure() || !GetParam().extra_sql) return;
    ASSERT_TRUE(db->run_isql(GetParam().extra_sql));
  }
  void expect_posted(const std::pair<int, Json>& answer) {
    ASSERT_EQ(answer.first, 200) << answer.second.dump();
    EXPECT_EQ(answer.second.value("status", ""), "Posted") << answer.second.dump();
  }
  // The one value a query answers, as text.
  std::string value(const std::string& sql) {
    std::string text = rows(sql);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
};

}  // namespace vontrel::accounting::bill_posting_routes::test
