// The accountant ends the program's attachment, or the statements it runs,
// while a posting is held at one point of it, through the program's own
// routes and workers: 200 such ends over new bills, re-posts and voids.
// Every posting answers; its bill is whole or absent, never half-written;
// a refused posting sent again posts; and once it answered no attachment
// of the program stays on the server and no worker of the program waits.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "accounting_invariants/accounting_invariants.hpp"
#include "app/program_context.hpp"
#include "app/program_routes.hpp"
#include "firebird/firebird_test_database.hpp"
#include "http_api/test_support.hpp"
#include "posting/bill_bodies.hpp"
#include "posting/take_back_hold.hpp"
#include "shared/blocking_pool.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::app {
namespace {

using accounting::Connection;
namespace bill_posting = accounting::bill_posting;
using bill_posting::TakeBackPoint;
// The bill bodies and the hold.
using namespace bill_posting::test;

constexpr int ends_wanted = 200;
// Bounded only so that a posting that never answers, or an attachment
// never let go, fails the test instead of hanging it.
constexpr auto watchdog = std::chrono::seconds(120);

// The counter's bill: 12.50 over two lines, paid in cash.
Json sale(const std::string& number) {
  return bill_body(number, Json::array({bill_line("B200", 2, 5), bill_line("A100", 1, 2.5)}),
                   Json::array({bill_payment("CASH", "", 12.5)}));
}

struct Operation {
  const char* name;
  TakeBackPoint point;
  const char* point_name;
};

// Each posting the counter sends, at each point it reaches.
const Operation new_bill[] = {
    {"a new bill", TakeBackPoint::before_stock_movements, "before its stock movements"},
    {"a new bill", TakeBackPoint::before_commit, "before its commit"},
};
const Operation take_backs[] = {
    {"a re-post", TakeBackPoint::before_locks, "before its take-back's locks"},
    {"a re-post", TakeBackPoint::closure_read, "between the closure's reads and its locks"},
    {"a re-post", TakeBackPoint::before_removal, "before its take-back removes anything"},
    {"a re-post", TakeBackPoint::before_stock_movements, "before its stock movements"},
    {"a re-post", TakeBackPoint::before_commit, "before its commit"},
    {"a void", TakeBackPoint::before_locks, "before its take-back's locks"},
    {"a void", TakeBackPoint::closure_read, "between the closure's reads and its locks"},
    {"a void", TakeBackPoint::before_removal, "before its take-back removes anything"},
    {"a void", TakeBackPoint::before_commit, "before its commit"},
};

class AttachmentEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto created = testing::FirebirdTestDatabase::create(
        {"schema.sql", "generators.sql", "posting.sql", "loyalty.sql", "bill_documents.sql", "posting_run.sql"});
    ASSERT_TRUE(created) << created.error().message;
    books.emplace(std::move(*created));
    program.accounting_login.password = testing::firebird_test_password();
    program.second_display.zoom_file = folder / "attachment-ends-zoom.txt";
    http_api::Router router;
    auto added = add_program_routes(router, program, http_api::HostedSettings{});
    ASSERT_TRUE(added) << added.error().message;
    server.emplace(std::move(router));
    ASSERT_TRUE(server->server);
    auto connected = accounting::ardenoacc_connect(books->settings());
    ASSERT_TRUE(connected) << connected.error().message;
    monitor.emplace(std::move(*connected));
  }

  static accounting::TransactionOptions fresh_context() {
    accounting::TransactionOptions options;
    options.isolation = accounting::TransactionOptions::Isolation::read_committed_record_version;
    options.fresh_context = true;
    return options;
  }

  // A statement of the test's own, in a transaction of its own: the rows it
  // changed, none when it failed.
  std::uint64_t monitor_run(const std::string& sql) {
    auto transaction = accounting::Transaction::begin(*monitor, fresh_context());
    if (!transaction) return 0;
    auto changed = monitor->execute(sql);
    if (!transaction->commit(false) || !changed) return 0;
    return *changed;
  }

  std::pair<int, Json> post(const Json& body) const {
    http_api::ClientRequest request;
    request.url = server->url("/post_bill");
    request.headers.add("x-vontrel-token", server->server->token());
    request.headers.add("Content-Type", "application/json");
    request.headers.add("x-ardenoacc-db-in", "2");
    request.headers.add("x-ardenoacc-server-ip", testing::firebird_test_server());
    request.headers.add("x-ardenoacc-db-filename", books->path());
    request.headers.add("x-ardenoacc-fb-user", "SYSDBA");
    request.body = body.dump();
    request.timeout = std::chrono::minutes(5);
    auto reply = http_api::http_send_collect(request, http_api::test::test_answer_limit);
    if (!reply) return {0, Json{{"error_message", reply.error().text}}};
    return {reply->status, Json::parse(reply->text, nullptr, false)};
  }

  std::string one(const std::string& sql) {
    auto row = monitor->query_one(sql);
    if (!row || !*row || (*row)->empty()) return "?";
    const accounting::ColumnValue& value = (*row)->front().value;
    if (const std::int64_t* number = value.integer()) return std::to_string(*number);
    if (const std::string* text = value.text()) return *text;
    return "?";
  }

  // The program's attachments on the server.
  // All but the test's own, and but `known` (a list of them). The
  // monitoring tables hold still for a transaction: each look is one.
  std::string program_attachments(const std::string& known = "") {
    auto transaction = accounting::Transaction::begin(*monitor, fresh_context());
    if (!transaction) return "?";
    auto rows = monitor->query(
        fmt::format("SELECT MON$ATTACHMENT_ID FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID<>CURRENT_CONNECTION AND "
                    "MON$SYSTEM_FLAG=0{}",
                    known.empty() ? "" : " AND MON$ATTACHMENT_ID NOT IN (" + known + ")"));
    (void)transaction->rollback(false);
    if (!rows) return "?";
    std::vector<std::string> ids;
    for (const auto& row : *rows) {
      if (const std::int64_t* id = row.front().value.integer()) ids.push_back(std::to_string(*id));
    }
    return fmt::format("{}", fmt::join(ids, ", "));
  }

  // The bill's documents as one text: its sales, receivables and stock
  // movements, live and cancelled.
  std::string bill_shape(const std::string& number) {
    return one(fmt::format(
        "SELECT (SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{0}')||' sale, '||(SELECT COUNT(*) FROM SL_CS WHERE "
        "DOCNO='{0}' AND CANCELLED)||' cancelled; '||(SELECT COUNT(*) FROM AR_IV WHERE DOCNO='{0}')||' receivable; "
        "'||(SELECT COUNT(*) FROM ST_TR WHERE DOCNO='{0}')||' movements' FROM RDB$DATABASE",
        number));
  }

  testing::TempFolder folder{"vontrel-attachment-ends"};
  ProgramContext program{{folder.path().string(), false}, {"vontrel"}};
  std::optional<testing::FirebirdTestDatabase> books;
  std::optional<http_api::test::TestServer> server;
  std::optional<Connection> monitor;
};

TEST_F(AttachmentEnds, EveryPostingAnswersItsBillWholeOrAbsentAndTheNextPostsWithNothingLeftWaiting) {
  int ended = 0;
  int refused = 0;
  int posted_anyway = 0;
  int rounds_leaving = 0;
  int rounds_waiting = 0;
  std::string left_behind;
  int round = 0;
  // A new bill, then take-backs of it, each at the next point in turn.
  std::string number;
  bool posted_before = false;
  std::size_t next_take_back = 0;
  for (; ended < ends_wanted && round < 3 * ends_wanted && !HasFailure(); ++round) {
    const bool fresh = number.empty() || !posted_before || round % 6 == 0;
    if (fresh) number = fmt::format("AE-{}", round);
    const Operation& operation = fresh ? new_bill[round % std::size(new_bill)]
                                       : take_backs[next_take_back++ % std::size(take_backs)];
    Json body = sale(number);
    if (!fresh && std::string_view(operation.name) == "a re-post") body = as_repost(std::move(body));
    if (!fresh && std::string_view(operation.name) == "a void") body = as_void(std::move(body));
    const bool statements = round % 2 == 1;
    SCOPED_TRACE(fmt::format("round {}: {} of {}, its {} ended {}", round, operation.name, number,
                             statements ? "statements" : "attachment", operation.point_name));
    const std::string before = bill_shape(number);

    auto hold = std::make_shared<TakeBackHold>(operation.point, number);
    auto posting = std::make_shared<std::future<std::pair<int, Json>>>(
        std::async(std::launch::async, [this, body] { return post(body); }));
    const bool reached = hold->reached_before(*posting);
    bool hit = false;
    std::string attachment;
    if (reached) {
      attachment = program_attachments(left_behind);
      if (!statements && !attachment.empty()) {
        hit = monitor_run(fmt::format("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID IN ({})", attachment)) > 0;
      }
    }
    hold->release();
    const auto until = std::chrono::steady_clock::now() + watchdog;
    bool answered = true;
    while (posting->wait_for(std::chrono::milliseconds(statements ? 1 : 10)) != std::future_status::ready) {
      if (reached && statements && !attachment.empty()) {
        hit = monitor_run(fmt::format("DELETE FROM MON$STATEMENTS WHERE MON$STATE=1 AND MON$ATTACHMENT_ID IN ({})",
                                      attachment)) > 0 ||
              hit;
      }
      if (std::chrono::steady_clock::now() > until) {
        answered = false;
        break;
      }
    }
    if (!answered) {
      // What the posting's thread holds is kept past the test rather than
      // waited for.
      static std::vector<std::shared_ptr<void>> left_waiting;
      left_waiting.push_back(posting);
      left_waiting.push_back(hold);
      FAIL() << "the posting did not answer within " << watchdog.count() << " s";
    }
    const auto [status, answer] = posting->get();
    hold.reset();
    ended += hit ? 1 : 0;

    // Whole or absent: what was there before it, or the bill as posted.
    const std::string after = bill_shape(number);
    const bool voiding = body["sl_cs"].value("cancelled", false);
    const std::string whole = voiding ? "1 sale, 1 cancelled; 1 receivable; 0 movements"
                                      : "1 sale, 0 cancelled; 1 receivable; 2 movements";
    if (status == 200) {
      if (!hit) ++posted_anyway;
      EXPECT_EQ(after, whole) << answer.dump();
    } else {
      ++refused;
      EXPECT_EQ(after, before) << "a refused posting changed the bill: " << answer.dump();
      const auto [again, again_answer] = post(body);
      EXPECT_EQ(again, 200) << "the posting sent again after " << answer.dump() << ": " << again_answer.dump();
      EXPECT_EQ(bill_shape(number), whole);
    }
    EXPECT_EQ(testing::accounting_invariant_violations(books->settings()), std::vector<std::string>{});
    posted_before = bill_shape(number) == "1 sale, 0 cancelled; 1 receivable; 2 movements";

    // Nothing of the program left on the server or among its workers. Once
    // one attachment stayed past the watchdog the test has failed: later
    // rounds look without waiting, and count.
    std::string left;
    const auto left_until = std::chrono::steady_clock::now() +
                            (left_behind.empty() ? watchdog : std::chrono::seconds(0));
    for (;; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      left = program_attachments(left_behind);
      if ((left.empty() && shared::blocking_pool().outside_peer_jobs() == 0) ||
          std::chrono::steady_clock::now() >= left_until)
        break;
    }
    if (!left.empty()) {
      if (left_behind.empty()) {
        ADD_FAILURE() << "attachments of the program left on the server: " << left << " (the posting's was "
                      << attachment << "; it answered " << status << " " << answer.dump() << ")";
      }
      left_behind += (left_behind.empty() ? "" : ", ") + left;
      ++rounds_leaving;
    }
    if (shared::blocking_pool().outside_peer_jobs() != 0) ++rounds_waiting;
  }
  std::printf(
      "attachment ends: %d rounds, %d ends, %d postings refused and sent again, %d posted untouched; %d rounds left "
      "an attachment on the server, %d a worker waiting\n",
      round, ended, refused, posted_anyway, rounds_leaving, rounds_waiting);
  EXPECT_EQ(ended, ends_wanted);
  EXPECT_EQ(rounds_leaving, 0) << "attachments left: " << left_behind;
  EXPECT_EQ(rounds_waiting, 0) << "rounds after which a worker of the program still waited";
}

}  // namespace
}  // namespace vontrel::app
