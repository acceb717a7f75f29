/*
 * Drives posting commands against a temporary counter database, first directly and then through
 * the message handler with a test center. The direct tests pass their own times, mostly counted
 * from a snapshot at 1000, so lease and age limits can be hit to the second. Refusals and repeats
 * are judged by comparing a dump of the database before and after, which shows stray writes as
 * well as wrong answers. Further tests cover the database triggers, the list replies and the
 * delivery of results.
 */
#include "roraru_agent/posting_request.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "localdb/test_connection.hpp"
#include "roraru_agent/posting_rows.hpp"
#include "roraru_agent/posting_store.hpp"
#include "roraru_agent/posting_test_support.hpp"
#include "roraru_agent/roraru_messages.hpp"
#include "roraru_agent/test_support.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// Walks the full life of a posting: snapshot at 1000, renewal at 1200, apply at 1500, then two
// repeats at 2200. Each step depends on the rows left by the one before.
TEST(PostingRequest, PostRenewApplyWritesOnceAndReleasesTheLeases) {
  PostingCounter counter;
  const std::string fingerprint = counter.post_snapshot(1000);
  ASSERT_EQ(fingerprint.size(), 64u);
  // Three leases are expected: one for each of the two bills and one under the selection text
  // itself.
  EXPECT_EQ(sqlite_value(counter.home, "SELECT group_concat(selection, ' ') FROM (SELECT selection FROM "
                                       "roraru_posting_lease ORDER BY selection)"),
            "bill:1 bill:2 " + std::string(bill_selection));
  // A lease lasts 300 seconds from the time of the request: 1000 + 300 = 1300, and after the
  // renewal 1200 + 300 = 1500.
  EXPECT_EQ(sqlite_value(counter.home, "SELECT DISTINCT expires_at FROM roraru_posting_lease"), "1300");

  Json renew = roraru_json(R"({"edition":"RETAIL","operation":"renew","snapshotRequestId":")" + post_snapshot_id +
                           R"(","fingerprint":")" + fingerprint + "\"}");
  auto renewed = counter.run(request_id_of('c'), renew, 1200);
  ASSERT_TRUE(renewed.has_value()) << renewed.error().message;
  EXPECT_EQ(compact_json_text(*renewed), R"({"renewed":true})");
  EXPECT_EQ(sqlite_value(counter.home, "SELECT DISTINCT expires_at FROM roraru_posting_lease"), "1500");

  // 1,000 bytes of text are written; the lease expires in this very second.
  Json values = Json::object();
  // One integer, one text and one fraction, so three conversions of posting_value_to_sql end up in
  // a single UPDATE.
  values["usc_posted"] = 1;
  values["code"] = std::string(1000, 'k');
  values["p_amount"] = 12.5;
  const Json command = apply_command(fingerprint, one_change("sl_cs", 1, values));
  const std::string apply_id = request_id_of('b');
  // At 1500 the snapshot is 500 seconds old, inside the 600-second window, but the first leases
  // ended at 1300. The renewal is what carries them this far.
  auto applied = counter.run(apply_id, command, 1500);
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
  EXPECT_EQ(compact_json_text(*applied), R"({"applied":true})");
  EXPECT_EQ(sqlite_value(counter.home,
                         "SELECT usc_posted || ' ' || length(code) || ' ' || p_amount FROM sl_cs WHERE dockey = 1"),
            "1 1000 12.5");
  EXPECT_EQ(sqlite_value(counter.home, "SELECT count(*) FROM roraru_posting_lease"), "0");

  // The repeat comes 1,200 seconds after the snapshot and with its leases gone, so success can
  // come only from the stored reply. The equal dump shows that neither the rows nor the stored
  // records moved.
  const std::string after = counter_dump(counter.home);
  auto again = counter.run(apply_id, command, 2200);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(compact_json_text(*again), R"({"applied":true})");
  EXPECT_EQ(counter_dump(counter.home), after);

  // Same request id, different content: the command hash no longer matches the stored one, so the
  // old reply must not be returned for it.
  Json changed = command;
  changed["changes"] = Json::array();
  auto refused = counter.run(apply_id, changed, 2200);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Posting apply request was changed");
  EXPECT_EQ(counter_dump(counter.home), after);
}

// One command that must fail, with the exact text it must fail with. A fingerprint in the command
// is only a placeholder, since the real one exists only once the case's own snapshot is taken.
struct RefusalCase {
  const char* name;
  std::string before_sql;  // run after the "post" snapshot
  std::string request_id;
  Json command;
  std::int64_t now;
  std::string error;
};

// Every case gets a new counter with a "post" snapshot taken at 1000, so a lease or change from
// one case cannot cause the refusal in the next.
TEST(PostingRequest, RefusalsLeaveEveryTableAsItWas) {
  const std::string placeholder = "<fingerprint>";
  Json allowed = Json::object();
  allowed["usc_posted"] = 1;
  Json not_allowed = Json::object();
  // Differs from the allowed "usc_posted" only by its ending, which shows that a matching prefix
  // is not enough.
  not_allowed["usc_postedOn"] = "2024-05-02";
  Json infinite = Json::object();
  // JSON text cannot express infinity, so it is placed in the value directly to reach the
  // finite-number check.
  infinite["p_amount"] = std::numeric_limits<double>::infinity();
  Json too_long = Json::object();
  // One byte over the limit; the 1,000-byte text in the test above is the longest that passes.
  too_long["code"] = std::string(1001, 'k');
  Json many = Json::array();
  // Repeats a change that is valid on its own, one time more than allowed, so only the count can
  // cause the refusal.
  for (int i = 0; i < 10'001; ++i) many.push_back(one_change("sl_cs", 1, allowed)[0]);
  Json retail = apply_command(placeholder, Json::array());
  // Differs from "RETAIL" only in case, because the edition is compared exactly.
  retail["edition"] = "retail";

  // Several cases aim at one step of the order of checks. The session "7" selection has a
  // different text from the leased one, so it gets its own selection lease and fails only at the
  // bills; the rollback must remove that lease again. The changed amount is in bill 2 while the
  // command writes to bill 1, since the whole snapshot is compared. At 1601 the age is 601
  // seconds, and the age is tested before the leases, which ended at 1300.
  const std::vector<RefusalCase> cases = {
      {"selection leased by another request", "", request_id_of('d'), post_snapshot_command(bill_selection), 1100,
       std::string(selection_leased_text)},
      {"bill leased by another request", "", request_id_of('d'),
       roraru_json(
           R"({"edition":"RETAIL","operation":"snapshot","purpose":"post","selection":{"kind":"close","key":"7"}})"),
       1100, std::string(bill_leased_text)},
      {"source changed after the snapshot", "UPDATE sl_cs SET docamt = 99 WHERE dockey = 2", request_id_of('b'),
       apply_command(placeholder, one_change("sl_cs", 1, allowed)), 1100,
       "Local bill data changed after the snapshot. Ardeno Account may be posted; check before reposting."},
      {"snapshot older than 600 seconds", "", request_id_of('b'),
       apply_command(placeholder, one_change("sl_cs", 1, allowed)), 1601,
       "Original posting snapshot is invalid or expired"},
      {"change outside the snapshot", "", request_id_of('b'),
       apply_command(placeholder, one_change("sl_cs", 3, allowed)), 1100,
       "Posting change is outside the original snapshot"},
      {"column not allowed", "", request_id_of('b'), apply_command(placeholder, one_change("sl_cs", 1, not_allowed)),
       1100, "Posting field is not allowed"},
      {"non-finite number", "", request_id_of('b'), apply_command(placeholder, one_change("sl_cs", 1, infinite)), 1100,
       "Invalid posting number"},
      {"text of 1,001 bytes", "", request_id_of('b'), apply_command(placeholder, one_change("sl_cs", 1, too_long)),
       1100, "Invalid posting field value"},
      {"10,001 changes", "", request_id_of('b'), apply_command(placeholder, many), 1100, "Invalid posting changes"},
      {"unknown edition", "", request_id_of('b'), retail, 1100, "Unsupported counter edition or posting request"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    PostingCounter counter;
    const std::string fingerprint = counter.post_snapshot(1000);
    if (!c.before_sql.empty()) counter.home.sql(c.before_sql);
    Json command = c.command;
    // Fills in the real fingerprint so that an apply gets past that comparison and fails for the
    // reason under test. Commands without the member stay as they are.
    if (command.contains("fingerprint")) command["fingerprint"] = fingerprint;
    // Taken after the snapshot and the extra SQL, so it holds exactly the state that the refused
    // command must leave behind.
    const std::string before = counter_dump(counter.home);
    auto answered = counter.run(c.request_id, command, c.now);
    ASSERT_FALSE(answered.has_value());
    EXPECT_EQ(answered.error().message, c.error);
    EXPECT_EQ(counter_dump(counter.home), before);
  }
}

// Leases must also bind programs that write to the database without this code, so the statements
// here go through a plain connection and expect the database itself to refuse them.
TEST(PostingRequest, LeasesAreSeenByTheTemplateTriggers) {
  PostingCounter counter;
  // Uses the real time, because a lease counted from 1000 would be long over for SQL that reads
  // the clock.
  counter.post_snapshot(static_cast<std::int64_t>(std::time(nullptr)));
  auto db = localdb::open_test_connection(counter.home.counter_db().string());
  ASSERT_TRUE(db.has_value());
  // Session 7 contains leased bills, so logging that it is reopened has to fail until the posting
  // is finished.
  auto unclose = db->exec(
      "INSERT INTO counter_unclose_log (counterId, action, datetime, authorizedBy, previousCloseDateTime) "
      "VALUES (7, 'UNCLOSE_COUNTER', 'x', 'A', '2024-05-01 22:00:00')");
  ASSERT_FALSE(unclose.has_value());
  EXPECT_NE(unclose.error().message.find("Counter is being posted; wait for posting to finish"), std::string::npos);
  ASSERT_TRUE(db->exec("INSERT INTO cb_hd (id, closed, docdate) VALUES (8, 0, '2024-05-03')"));
  // The opposite direction: session 8 was inserted with closed = 0, and a lease on a session that
  // is not closed is refused even when it is inserted by hand.
  auto close_lease = db->exec("INSERT INTO roraru_posting_lease VALUES ('close:8', 'x', 9999999999)");
  ASSERT_FALSE(close_lease.has_value());
  EXPECT_NE(close_lease.error().message.find("Counter is no longer closed"), std::string::npos);
}

// The expected text is either the whole compact reply or the error message, so one comparison
// serves both outcomes.
struct ListCase {
  const char* name;
  std::string posting_method;
  std::string range;     // members of the command
  std::string expected;  // compact reply or error
};

// The posting method decides whether bills or sessions are listed. The session amount 19.75 is the
// sum of its two bills, 12.5 + 7.25. The date cases follow the leap-year rule: 2024 divides by 4
// and 2000 by 400, so both have a 29 February, while 1900 divides by 100 but not by 400 and has
// none.
TEST(PostingRequest, ListsBillsOrSessions) {
  const std::vector<ListCase> cases = {
      {"bills newest number first, cancelled and NULL amount", "1", R"("dateFrom":"2024-05-01","dateTo":"2024-05-02")",
       R"({"postingMethod":"1","rows":[{"key":"C1-0003","kind":"bill","docno":"C1-0003","date":"2024-05-02","amount":null,"posted":false,"closed":true,"cancelled":true},{"key":"C1-0002","kind":"bill","docno":"C1-0002","date":"2024-05-01","amount":7.25,"posted":false,"closed":true,"cancelled":false},{"key":"C1-0001","kind":"bill","docno":"C1-0001","date":"2024-05-01","amount":12.5,"posted":false,"closed":true,"cancelled":false}]})"},
      {"sessions with their summaries", "[2]", R"("dateFrom":"2024-05-01","dateTo":"2024-05-01")",
       R"({"postingMethod":"2","rows":[{"key":"7","kind":"close","docno":"","date":"2024-05-01","amount":19.75,"posted":false,"closed":true,"cancelled":false,"billCount":2}]})"},
      {"a leap day", "1", R"("dateFrom":"2024-02-29","dateTo":"2024-02-29")", R"({"postingMethod":"1","rows":[]})"},
      {"not a leap day", "1", R"("dateFrom":"2023-02-29","dateTo":"2023-03-01")", "Invalid posting dates"},
      {"a leap day of a century", "1", R"("dateFrom":"2000-02-29","dateTo":"2000-02-29")",
       R"({"postingMethod":"1","rows":[]})"},
      {"a century without a leap day", "1", R"("dateFrom":"1900-02-29","dateTo":"1900-03-01")",
       "Invalid posting dates"},
      {"before 1900", "1", R"("dateFrom":"1899-12-31","dateTo":"2024-01-01")", "Invalid posting dates"},
      {"range backwards", "1", R"("dateFrom":"2024-05-02","dateTo":"2024-05-01")", "Invalid posting dates"},
      {"no end", "1", R"("dateFrom":"2024-05-02")", "Invalid posting dates"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    PostingCounter counter;
    // The "[2]" case stores the setting with brackets, yet the reply must carry a plain 2.
    counter.home.set("g_postingMethod", c.posting_method);
    auto listed = counter.run(request_id_of('e'),
                              roraru_json(R"({"edition":"RETAIL","operation":"list",)" + c.range + "}"), 1000);
    EXPECT_EQ(listed ? compact_json_text(*listed) : listed.error().message, c.expected);
    // A list must leave the schema alone, even on a counter that has never taken a posting
    // snapshot.
    EXPECT_EQ(sqlite_value(counter.home, "SELECT count(*) FROM sqlite_master WHERE name = 'roraru_posting_apply'"),
              "0");
  }
}

// A negative session id has to survive as the text key "-3" and not be dropped as invalid.
TEST(PostingRequest, ListsSessionMinusThree) {
  PostingCounter counter;
  counter.home.set("g_postingMethod", "2");
  // With an empty closedatetime only docdate can place the session inside the requested range. It
  // has no bills, hence the count of 0 below.
  counter.home.sql("INSERT INTO cb_hd (id, closed, closedatetime, docdate) VALUES (-3, 1, '', '2024-06-01')");
  auto listed = counter.run(
      request_id_of('e'),
      roraru_json(R"({"edition":"RETAIL","operation":"list","dateFrom":"2024-06-01","dateTo":"2024-06-01"})"), 1000);
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  EXPECT_EQ((*listed)["rows"][0]["key"], "-3");
  EXPECT_EQ((*listed)["rows"][0]["billCount"], 0);
}

// The statuses are the center's answers to successive deliveries of one result; an empty list
// keeps its default answer. The last member is the number of deliveries the center must have seen.
struct DeliveryCase {
  const char* name;
  std::vector<unsigned> statuses;
  bool delivered;
  std::size_t attempts;
};

// Sends a list request through the message handler to test what happens to the reply. Delivery
// stops after three failed attempts, and a 409 ends the retries as a success.
TEST(PostingRequest, ServedThroughTheCenterWithRetriedDelivery) {
  const std::vector<DeliveryCase> cases = {
      {"500, 500, then 409 counts as delivered", {500, 500, 409}, true, 3},
      {"three failures", {500, 502, 503}, false, 3},
      {"first attempt", {}, true, 1},
  };
  for (const DeliveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    DownsyncCounter counter;
    counter.home.sql(posting_counter_sql);
    const std::string id = request_id_of('f');
    counter.center.posting_command(
        id, R"({"edition":"RETAIL","operation":"list","dateFrom":"2024-05-01","dateTo":"2024-05-01"})");
    counter.center.completion_statuses(c.statuses);
    auto handled = roraru_handle_message(*counter.client, counter.used, counter.token,
                                         R"({"type":"posting_request","requestId":")" + id + "\"}");
    // A result that could not be delivered makes the handler fail, although the list itself was
    // built.
    if (c.delivered) {
      EXPECT_TRUE(handled.has_value()) << handled.error().message;
    } else {
      ASSERT_FALSE(handled.has_value());
      EXPECT_EQ(handled.error().message, "posting result " + id + " could not be delivered");
    }
    const auto replies = counter.center.posting_replies();
    // Asserted rather than expected, because the next check reads the first element.
    ASSERT_EQ(replies.size(), c.attempts);
    // Comparing the start is enough to show the success wrapper and the order: of the two bills on
    // that day, the higher number comes first.
    EXPECT_TRUE(replies[0].reply.starts_with(R"({"ok":true,"result":{"postingMethod":"1","rows":[{"key":"C1-0002")"))
        << replies[0].reply;
    EXPECT_TRUE(counter.center.problems().empty());
  }
}

// Covers two requests that yield no result: one for which the center holds no command, and one
// whose command is refused. Neither is an error of the handler.
TEST(PostingRequest, CenterWithoutCommandOrWithARefusal) {
  DownsyncCounter counter;
  const std::string id = request_id_of('1');
  auto nothing = roraru_handle_message(*counter.client, counter.used, counter.token,
                                       R"({"type":"posting_request","requestId":")" + id + "\"}");
  EXPECT_TRUE(nothing.has_value());
  EXPECT_TRUE(counter.center.posting_replies().empty());

  // "post" is a purpose of a snapshot, not an operation. The edition is valid, so the command gets
  // as far as the choice of operation inside the transaction and is refused there.
  counter.center.posting_command(id, R"({"edition":"RETAIL","operation":"post"})");
  auto refused = roraru_handle_message(*counter.client, counter.used, counter.token,
                                       R"({"type":"posting_request","requestId":")" + id + "\"}");
  // The handler succeeds because the refusal itself was delivered, as a reply with "ok" set to
  // false.
  EXPECT_TRUE(refused.has_value());
  ASSERT_EQ(counter.center.posting_replies().size(), 1u);
  EXPECT_EQ(counter.center.posting_replies()[0].reply,
            R"({"ok":false,"error":"Unsupported counter posting operation"})");
  // The refusal is also logged under its request id, so it can be found on the counter and not
  // just at the center.
  EXPECT_NE(counter.home.log_text().find("posting request " + id + ": Unsupported counter posting operation"),
            std::string::npos);
  EXPECT_TRUE(counter.center.problems().empty());
}

}  // namespace
}  // namespace vontrel::roraru_agent
