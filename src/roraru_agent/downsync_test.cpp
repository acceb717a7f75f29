/*
 * Tests the downsync at three levels: the canonical payload text, single data sets handed straight
 * to apply_roraru_dataset, and whole runs against the fake center. Whole runs go through a
 * DownsyncCounter, which is given the pending elements as JSON text and afterwards shows the
 * acknowledgements sent. Outcomes are then judged by the database contents and the log as well as
 * by the returned result. The last tests put another writer beside the apply, and use marker files
 * and atomic counters to make sure the two really overlap.
 */
#include "roraru_agent/downsync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "localdb/bill_number_change.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/test_connection.hpp"
#include "platform/core/process.hpp"
#include "records/bill_maintenance_records.hpp"
#include "records/json_text.hpp"
#include "roraru_agent/roraru_session.hpp"
#include "roraru_agent/table_reconcile.hpp"
#include "roraru_agent/test_support.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;

// Both sides must write a payload to the same bytes, or its checksum can't match. The cases sit at
// the edges of the number forms: 18446744073709551615 is the largest unsigned 64-bit integer and
// stays whole, while one more turns into a real, 1.8446744073709552e+19. 0.00001 stays in plain
// notation and 0.000001 becomes 1e-6. A real keeps its point, so 1e2 is written 100.0, and members
// keep the order received.
TEST(RoraruPayloadText, ValuesAreWrittenInTheCanonicalForm) {
  struct Case {
    const char* sent;
    const char* canonical;
  };
  const Case cases[] = {
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {"0.0", "0.0"},
      {"0", "0"},
      {"1e16", "1e+16"},
      {"1E16", "1e+16"},
      {"9999999999999998.0", "9999999999999998.0"},
      {"1.5e-7", "1.5e-7"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},
      {"12.50", "12.5"},
      {"100.0", "100.0"},
      {"1e2", "100.0"},
      {"-2.5e300", "-2.5e+300"},
      {"5.0", "5.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {R"("q\"b\\s/\/")", R"("q\"b\\s//")"},
      {R"("\u0001\b\t\n\u000b\f\r\u001f\u007f")", "\"\\u0001\\b\\t\\n\\u000b\\f\\r\\u001f\x7f\""},
      {R"("\u00e9 caf\u00E9 \ud83d\ude00 – RM")", "\"\xc3\xa9 caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\x93 RM\""},
      {"{ \"b\" : 1 ,\n \"a\" : [ true , false , null ] }", R"({"b":1,"a":[true,false,null]})"},
      {"null", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    // Read with the records reader and written again, so a case covers both steps: what the reader
    // makes of the number or escape, and how the writer puts it down.
    auto value = records::read_json_text(c.sent);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(roraru_payload_text(*value), c.canonical);
  }
}

// Walks through the checks in their order. Most cases hold a single fault and so show which check
// answers; the first one has a bad name, revision, checksum and payload together, and the name
// must win.
TEST(ApplyRoraruDataset, ChecksComeInOrderBeforeAnythingIsApplied) {
  AgentHome home;  // no counter database: an apply that got through fails to open it
  // The payloads as received.
  const std::string users = roraru_fixture("users-r1.payload.json");
  const std::string users_sum = fixture_line("users-r1.sha256");
  // The same digest in capital letters. It names the right hash value, but the comparison is made
  // on the text, so it has to be refused.
  std::string upper_sum = users_sum;
  for (char& c : upper_sum) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string null_payload = "null";
  const std::string tables_only = R"({"note":"x"})";
  // Exactly at the promotion limit and one byte above it: a JSON string of a's.
  const std::string at_limit = "\"" + std::string(promotion_payload_limit - 2, 'a') + "\"";
  const std::string above_limit = "\"" + std::string(promotion_payload_limit - 1, 'a') + "\"";
  const std::string at_limit_sum = sha256sum_text(at_limit);
  const std::string above_limit_sum = sha256sum_text(above_limit);
  // apply_roraru_dataset expects text that has passed this check, as the center's answer has in a
  // real run. The test calls it directly and so has to do the check itself.
  for (const std::string* payload : {&users, &null_payload, &tables_only, &at_limit, &above_limit}) {
    ASSERT_TRUE(records::check_json_text(*payload).has_value());
  }
  struct Case {
    const char* name;
    std::string dataset;
    std::int64_t revision;
    std::string checksum;
    const std::string* payload;  // none: the element had no payload
    std::string error;
  };
  // The expected texts tell the layers apart. A message about tables comes from the data set's own
  // apply, so that case got through the common checks; the other messages come from the common
  // checks. At the promotion limit the answer is about tables, one byte above it about size, and
  // settings takes the larger payload without a word on size.
  const Case cases[] = {
      {"unknown name first", "nope", 0, "", nullptr, "unsupported Roraru dataset: nope"},
      {"upload-only data set", "touch_panel", 1, users_sum, &users, "unsupported Roraru dataset: touch_panel"},
      {"names keep their case", "Users", 1, users_sum, &users, "unsupported Roraru dataset: Users"},
      {"missing name", "", 1, users_sum, &users, "unsupported Roraru dataset: "},
      {"revision 0", "users", 0, users_sum, &users, "Roraru returned an invalid revision or checksum"},
      {"negative revision", "users", -4, users_sum, &users, "Roraru returned an invalid revision or checksum"},
      {"empty checksum", "users", 1, "", &users, "Roraru returned an invalid revision or checksum"},
      {"no payload", "users", 1, users_sum, nullptr, "Roraru response did not include a payload"},
      {"capital hexadecimal never matches", "users", 1, upper_sum, &users, "Roraru payload checksum does not match"},
      {"another data set's checksum", "users", 1, fixture_line("users-half.sha256"), &users,
       "Roraru payload checksum does not match"},
      {"null is a payload the users data set judges", "users", 1, fixture_line("null.sha256"), &null_payload,
       "Roraru users payload does not include tables"},
      {"payload checks come before the database", "users", 1, sha256sum_text(R"({"note":"x"})"), &tables_only,
       "Roraru users payload does not include tables"},
      {"mixnmatch at the limit passes the size check", "mixnmatch", 1, at_limit_sum, &at_limit,
       "Roraru Mix N Match payload does not include tables"},
      {"mixnmatch above the limit", "mixnmatch", 1, above_limit_sum, &above_limit,
       "Roraru Mix N Match payload is too large"},
      {"buy1free1 shares the limit and its text", "buy1free1", 1, above_limit_sum, &above_limit,
       "Roraru Mix N Match payload is too large"},
      {"settings has no limit", "settings", 1, above_limit_sum, &above_limit, "Roraru Settings payload has no tables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null pointer stands for an element without a payload and becomes nullopt. That differs
    // from the text "null", which is a payload and reaches the users apply.
    auto applied = apply_roraru_dataset(c.dataset, c.revision, c.checksum,
                                        c.payload ? std::optional<std::string_view>(*c.payload) : std::nullopt);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().message, c.error);
  }
  // No case may have created the database file, neither those stopped by the common checks nor
  // those refused by an apply.
  EXPECT_FALSE(std::filesystem::exists(home.counter_db()));
}

// The five users tables as JSON, to compare before and after.
Json users_tables(const AgentHome& home) {
  auto db = localdb::open_test_connection(home.counter_db().string());
  EXPECT_TRUE(db.has_value());
  Json tables = Json::object();
  // The names are spelled as the tables are, user_Right_Group included. They become the member
  // names of the result, so both sides of a comparison have the same layout.
  for (const char* table : {"users", "user_right", "setting_user_right", "user_right_group_list", "user_Right_Group"}) {
    auto rows = read_table_rows(*db, table);
    EXPECT_TRUE(rows.has_value()) << rows.error().message;
    // A table that can't be read is entered as null. The failure is already recorded above, and
    // the other tables are still collected.
    tables[table] = rows ? *rows : Json();
  }
  return tables;
}

// A payload applied from its received text a row at a time ends exactly as
// its value written compactly (read whole and written again) applies: the
// same refusal, or the same five tables. The texts carry white space,
// escapes, other number forms, repeated keys (first place, last value),
// repeated row keys, rows without a key, and a row the database refuses
// halfway.
TEST(ApplyRoraruDataset, TheReceivedTextAppliesAsItsValue) {
  // A group with two rights, kept apart because the first case appends it to its payload. The name
  // has blanks around it and an escaped letter, so its stored form must not depend on which text
  // it was read from.
  const std::string group =
      R"("user_right_group_list":[{"groupuuid":"g1","name":" Kaunter \u00c4 "}],)"
      R"("user_Right_Group":[{"id":1,"groupuuid":"g1","code":"A"},{"id":2,"groupuuid":"g1","code":"IsCashier"}])";
  struct Case {
    const char* name;
    std::string payload;
    const char* error;  // empty: applies
  };
  // An empty error means that the payload applies and the tables are compared in full. For a
  // refusal the tables are compared as well, which catches a form that fails with the right
  // message but leaves rows behind. In the last case the users row is acceptable and the
  // user_right row names an unknown column, so the failure comes after work has begun.
  const Case cases[] = {
      {"spaced text with escapes, numbers and repeated keys",
       " {\n \"tables\" : [] ,\"tables\": {\"users\":[{\"id\":1}],\n\"users\" : [ {\"id\":1E0,\"id\":1,\"name\":\"Ana \\u00e9\\/\\\"x\\\"\","
       "\"useruuid\":\"u1\",\"userRightGroup\":\" g1 \",\"remark\":\"\xe4\xb8\xad\xf0\x9f\x98\x80\",\"isCashier\":1.5e-7},"
       "{\"id\":2,\"name\":\"Bo\",\"useruuid\":\"u2\",\"darkmode\":-0},{\"name\":\"no key\"},{\"id\":2,\"name\":\"Bo later\"},"
       "{\"id\":3.0,\"useruuid\":\"\"}],"
       "\"user_right\":[{\"id\":1,\"useruuid\":\"u1\",\"code\":\"C\"},{\"id\":2,\"useruuid\":\"u2\",\"code\":\"C\",\"value\":1e+16}],"
       "\"setting_user_right\":[],\"extra\":{\"a\":[1,2]}," +
           group + "}}\n",
       ""},
      {"key members in another letter case",
       R"({"tables":{"users":[{"ID":4,"name":"upper","useruuid":"u4"},{"Id":5,"id":6,"name":"exact wins","useruuid":"u6"},)"
       R"({"iD":1,"name":"Ana","useruuid":"u1"},{"name":"later key","iD":7,"Id":8,"useruuid":"u7"}],)"
       R"("user_right":[{"ID":3,"useruuid":"x"}],"setting_user_right":[]}})",
       ""},
      {"tables that are no object", R"({"tables":{"users":[{"id":1}]},"tables":"x"})",
       "Roraru users payload does not include tables"},
      {"no users", R"({"tables":{"users":[],"user_right":[],"setting_user_right":[]}})",
       "Roraru users payload contains no users"},
      {"a user row that is no object", R"({"tables":{"users":[{"id":1},[1]],"user_right":[],"setting_user_right":[]}})",
       "Invalid user row"},
      {"a group right of an unknown group",
       R"({"tables":{"users":[{"id":1}],"user_right":[],"setting_user_right":[],"user_right_group_list":[],)"
       R"("user_Right_Group":[{"id":1,"groupuuid":"g9","code":"A"}]}})",
       "User Right Group not found for right"},
      {"a row the database refuses halfway",
       R"({"tables":{"users":[{"id":5,"useruuid":"u5"}],"user_right":[{"id":1,"useruuid":"u5","nope":1}],"setting_user_right":[]}})",
       "update user_right: no such column: nope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = records::read_json_text(c.payload);
    ASSERT_TRUE(value.has_value()) << value.error().text();
    const std::string compact = roraru_payload_text(*value);
    // One checksum serves both forms, because it is taken over the compact text and the received
    // text must come down to the same bytes.
    const std::string checksum = sha256sum_text(compact);
    std::string errors[2];
    Json tables[2];
    // Form 0 is the compact text and form 1 the text as received. Each gets a new database; in a
    // shared one the second apply would find revision 2 recorded already and write nothing, so the
    // comparison would prove nothing.
    for (int form = 0; form < 2; ++form) {
      AgentHome home;
      home.create_counter_db();
      auto applied = apply_roraru_dataset("users", 2, checksum, std::string_view(form == 0 ? compact : c.payload));
      errors[form] = applied ? std::string() : applied.error().message;
      tables[form] = users_tables(home);
    }
    // Form 0 is held against the expected message and form 1 against form 0, so a difference
    // between the two ways of reading shows up separately from a wrong message.
    EXPECT_EQ(errors[0], c.error);
    EXPECT_EQ(errors[1], errors[0]);
    // Compared as written text, so 1 and 1.0 count as different and the order of rows and columns
    // matters too.
    EXPECT_EQ(roraru_payload_text(tables[1]), roraru_payload_text(tables[0]));
  }
  // The checksum is over the compact text, not the text as received.
  AgentHome home;
  home.create_counter_db();
  const std::string spaced =
      R"({ "tables" : { "users" : [ { "id" : 1 } ], "user_right" : [], "setting_user_right" : [] } })";
  // The sum of the spaced text is a true SHA-256 of what is passed in, and still has to be
  // refused, because the compact text has other bytes.
  auto refused = apply_roraru_dataset("users", 2, sha256sum_text(spaced), std::string_view(spaced));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Roraru payload checksum does not match");
  // The same wrong checksum without a payload gets the message about the missing payload, since
  // that check comes first.
  auto absent = apply_roraru_dataset("users", 2, sha256sum_text(spaced), std::nullopt);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().message, "Roraru response did not include a payload");
}

// The sqlite3 shell reads PRAGMA data_version, lets the test act, and reads
// it again on the same connection: equal values mean no other connection
// committed a change in between.
std::pair<std::string, std::string> data_version_around(const AgentHome& home, const std::function<void()>& act) {
  // Two marker files set the order between the processes: the shell creates the first after its
  // first reading, and the test creates the second when its action is over.
  const auto ready = home.database_folder() / "shell-ready";
  const auto go = home.database_folder() / "shell-go";
  auto shell = platform::start_process(
      {"/usr/bin/sqlite3", {home.counter_db().string()}, platform::Stream::pipe, platform::Stream::pipe});
  EXPECT_TRUE(shell.has_value());
  std::string output;
  // finish() returns when the shell has ended, and the shell waits for the second marker. It
  // therefore runs on its own thread, or the test could never go on to act and create that marker.
  std::thread reader([&] {
    // The shell reads the version, creates the ready marker, sleeps in steps of 0.05 s until the
    // go marker exists, and reads again. Both readings come from one shell process because
    // data_version can only be compared within the same connection.
    auto outcome = shell->finish("PRAGMA data_version;\n.system touch " + ready.string() + "\n.system while [ ! -e " +
                                     go.string() + " ]; do sleep 0.05; done\nPRAGMA data_version;\n",
                                 std::chrono::steady_clock::now() + 60s);
    if (outcome) output = outcome->output;
  });
  testing::FakeRoraru::wait_until([&] { return std::filesystem::exists(ready); }, 120s);
  act();
  testing::write_text(go, "");
  reader.join();
  // The output holds one reading on each line: "2\n2\n" gives "2" and "2". If the shell delivered
  // nothing, both parts are empty and would compare equal, so a caller has to check that the first
  // is not.
  const std::size_t line = output.find('\n');
  std::string second = line == std::string::npos ? std::string() : output.substr(line + 1);
  if (second.ends_with('\n')) second.pop_back();
  return {output.substr(0, line), second};
}

// Follows one revision through its life: applied and recorded, offered again unchanged, then
// offered with other contents. The second offer must succeed without a write and the third must be
// refused, and both are held against the state after the first.
TEST(PendingDownsync, AUsersRevisionIsAppliedOnceAndAcknowledged) {
  DownsyncCounter counter;
  const std::string sum = fixture_line("users-r1.sha256");
  // The center may indent its reply; the checksum is that of the compact text.
  auto done = counter.run(element("users", "1", sum, roraru_fixture("users-r1.indented.json")));
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ(counter.acks(), std::vector<Json>{ack("users", 1, sum, "OK", "")});
  EXPECT_NE(counter.home.log_text().find(" applied and acknowledged users revision 1\n"), std::string::npos);
  const Json tables = users_tables(counter.home);
  // The full rows are compared, so columns the payload leaves to defaults are pinned together with
  // those it sets.
  EXPECT_EQ(
      roraru_payload_text(tables["users"]),
      R"([{"id":1,"userId":"ADMIN","name":"Pengurus/Admin","pw":"x9f","jobtitle":"Pengurus","mobile":"012-3456789","remark":"","useruuid":"u-admin","theme":"","isPromoter":1,"isCashier":1,"darkmode":0,"language":"ms","userRightGroup":""},)"
      R"({"id":3,"userId":"SITI","name":"Siti Nurhaliza","pw":"k2m","jobtitle":"Juruwang","mobile":"","remark":"syif pagi – kaunter 2","useruuid":"u-siti","theme":"","isPromoter":0,"isCashier":1,"darkmode":1,"language":"ms","userRightGroup":"g-cashier"}])");
  // The grouped user keeps no rights of its own; the flag right leaves the group.
  EXPECT_EQ(roraru_payload_text(tables["user_right"]),
            R"([{"id":1,"useruuid":"u-admin","code":"CAN_VOID","value":"1"}])");
  EXPECT_EQ(roraru_payload_text(tables["user_right_group_list"]), R"([{"groupuuid":"g-cashier","name":"Juruwang"}])");
  EXPECT_EQ(roraru_payload_text(tables["user_Right_Group"]),
            R"([{"id":1,"groupuuid":"g-cashier","code":"CAN_REFUND","value":"0"}])");
  EXPECT_EQ(tables["setting_user_right"].size(), 1u);
  // The revision and checksum are recorded in the counter database. The repeated offers below are
  // judged against this row.
  EXPECT_EQ(sqlite_value(counter.home,
                         "SELECT revision || ' ' || checksum FROM vontrel_roraru_applied WHERE dataset = 'users'"),
            "1 " + sum);
  // Kept for the second offer: an apply that wrote its record again could change this time even if
  // the tables stayed the same.
  const std::string applied_at = sqlite_value(counter.home,
                                              "SELECT applied_at FROM vontrel_roraru_applied WHERE dataset = 'users'");
  EXPECT_TRUE(applied_at.ends_with("+00:00")) << applied_at;

  // Offered again, it succeeds without writing anything.
  Result<void> again;
  // The payload is now the plain form where the first run had the indented one. The checksum is
  // the same for both, so it counts as the same revision.
  auto [before, after] = data_version_around(
      counter.home, [&] { again = counter.run(element("users", "1", sum, roraru_fixture("users-r1.payload.json"))); });
  ASSERT_TRUE(again.has_value()) << again.error().message;
  // Two empty readings would also be equal, so this makes sure that the shell really answered.
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(before, after);
  EXPECT_EQ(counter.acks().size(), 2u);
  EXPECT_EQ(counter.acks().back(), ack("users", 1, sum, "OK", ""));
  EXPECT_EQ(sqlite_value(counter.home, "SELECT applied_at FROM vontrel_roraru_applied WHERE dataset = 'users'"),
            applied_at);

  // The same revision under another checksum is refused and not applied.
  const std::string other = fixture_line("users-half.sha256");
  // The payload fits its own checksum, so it passes the common checks. It is refused further in,
  // where revision 1 is found recorded with the first checksum.
  auto refused = counter.run(element("users", "1", other, roraru_fixture("users-half.payload.json")));
  // The run itself succeeds although its one element is refused; the refusal is visible in the
  // acknowledgement and the log.
  ASSERT_TRUE(refused.has_value()) << refused.error().message;
  EXPECT_EQ(counter.acks().back(), ack("users", 1, other, "error", "Local applied revision has a different checksum"));
  EXPECT_NE(
      counter.home.log_text().find(" rejected users revision 1: Local applied revision has a different checksum\n"),
      std::string::npos);
  EXPECT_EQ(users_tables(counter.home), tables);
  EXPECT_EQ(counter.center.problems(), std::vector<std::string>{});
}

// Sends five faulty elements in one run and expects five acknowledgements in the same order, so no
// refusal cuts off those behind it.
TEST(PendingDownsync, RefusedElementsAreAcknowledgedAsErrorsAndTheRunGoesOn) {
  DownsyncCounter counter;
  const std::string sum = fixture_line("users-r1.sha256");
  const std::string payload = roraru_fixture("users-r1.payload.json");
  const Json before = users_tables(counter.home);
  // The string "1" and the real 5.0 both read as revision 0 and are refused for it. The third has
  // a good revision and a checksum of the right length that differs from the payload's. The fourth
  // has a revision but no name, and the name is checked first. The last is a bare number without
  // members, so name, revision and checksum fall back to empty, 0 and empty.
  auto done = counter.run(element("users", "\"1\"", sum, payload) + "," + element("users", "5.0", sum, payload) + "," +
                          element("users", "2", std::string(64, '0'), payload) + "," + R"({"revision":3})" + "," + "7");
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ(counter.acks(),
            (std::vector<Json>{ack("users", 0, sum, "error", "Roraru returned an invalid revision or checksum"),
                               ack("users", 0, sum, "error", "Roraru returned an invalid revision or checksum"),
                               ack("users", 2, std::string(64, '0'), "error", "Roraru payload checksum does not match"),
                               ack("", 3, "", "error", "unsupported Roraru dataset: "),
                               ack("", 0, "", "error", "unsupported Roraru dataset: ")}));
  EXPECT_EQ(users_tables(counter.home), before);
  EXPECT_EQ(sqlite_value(counter.home, "SELECT count(*) FROM vontrel_roraru_applied"), "0");
  EXPECT_EQ(counter.center.problems(), std::vector<std::string>{});
}

// These faults concern the reply as a whole, not one element, so the run returns an error and
// nothing is acknowledged.
TEST(PendingDownsync, RepliesThatEndTheRun) {
  struct Case {
    const char* name;
    FakeReply pending;
    std::string error;
  };
  // The status must be exactly "OK", so "ok" is refused. An array has no status of its own, even
  // with a fitting object inside it. Missing and null datasets get the same answer, because both
  // fail the test for an array. The last case never reaches the JSON: the HTTP failure is passed
  // on with its path, status and body.
  const Case cases[] = {
      {"status in small letters",
       {200, "application/json", R"({"status":"ok","datasets":[]})", false},
       "pending downsync response was not OK"},
      {"an array", {200, "application/json", R"([{"status":"OK"}])", false}, "pending downsync response was not OK"},
      {"no datasets",
       {200, "application/json", R"({"status":"OK"})", false},
       "pending downsync response did not include datasets"},
      {"datasets null",
       {200, "application/json", R"({"status":"OK","datasets":null})", false},
       "pending downsync response did not include datasets"},
      {"refused", {503, "text/plain", "busy", false}, "/vontrel_pending_downsync HTTP 503 Service Unavailable: busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownsyncCounter counter;
    // The raw reply is set here in place of well-formed elements, since its outer shape is what is
    // being tested.
    counter.center.pending_downsync_reply(c.pending);
    auto done = roraru_pending_downsync(*counter.client, counter.used, counter.token);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message, c.error);
    EXPECT_TRUE(counter.acks().empty());
  }
}

// The acknowledgement follows the apply, so a center that fails in between leaves a revision
// applied but unconfirmed. The test fixes that outcome: the record stays, and the run stops before
// the next element.
TEST(PendingDownsync, AFailedAcknowledgementStopsTheRunAfterItsApply) {
  DownsyncCounter counter;
  const std::string sum = fixture_line("users-r1.sha256");
  counter.center.ack_reply(FakeReply{500, "text/plain", "down", false});
  // The second element has the same payload under revision 2. Had the run gone on, there would be
  // a second acknowledgement and the recorded revision would be 2.
  auto done = counter.run(element("users", "1", sum, roraru_fixture("users-r1.payload.json")) + "," +
                          element("users", "2", sum, roraru_fixture("users-r1.payload.json")));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message,
            "users revision 1 acknowledgement failed: /vontrel_ack_downsync HTTP 500 Internal Server Error: down");
  EXPECT_EQ(counter.acks().size(), 1u);  // the second element is not touched
  EXPECT_EQ(sqlite_value(counter.home, "SELECT revision FROM vontrel_roraru_applied WHERE dataset = 'users'"), "1");
  // Both log lines, for applied and for rejected, are written after a successful acknowledgement,
  // so neither may appear.
  EXPECT_EQ(counter.home.log_text().find("revision 1"), std::string::npos);
}

// An apply that breaks off must not leave part of its work. The payloads fit their checksums and
// pass the common checks, so the failure comes from the users apply itself.
TEST(PendingDownsync, AFailedApplyLeavesTheUsersTablesAsTheyWere) {
  struct Case {
    const char* fixture;
    std::string message;
  };
  // The first payload names a column that the table lacks and is stopped by the database; the
  // second has a column name that is not accepted as an identifier and is stopped before it is put
  // into SQL.
  const Case cases[] = {
      {"users-half", "update setting_user_right: no such column: nosuchcolumn"},
      {"users-unsafe", "unsafe snapshot identifier: user-name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    DownsyncCounter counter;
    const Json before = users_tables(counter.home);
    const std::string sum = fixture_line(std::string(c.fixture) + ".sha256");
    auto done = counter.run(element("users", "4", sum, roraru_fixture(std::string(c.fixture) + ".payload.json")));
    ASSERT_TRUE(done.has_value()) << done.error().message;
    EXPECT_EQ(counter.acks(), std::vector<Json>{ack("users", 4, sum, "error", c.message)});
    EXPECT_EQ(users_tables(counter.home), before);
    // The record must be missing as well. If it stayed, the same revision offered again would be
    // taken as done although its rows are not there.
    EXPECT_EQ(sqlite_value(counter.home, "SELECT count(*) FROM vontrel_roraru_applied"), "0");
  }
}

// A short wait for the lock is not a failure. The shell holds the write lock for about 1.5 s, far
// less than the 15 s for which an apply waits by default.
TEST(PendingDownsync, AnApplyWaitsForAWriterAndThenSucceeds) {
  DownsyncCounter counter;
  const auto locked = counter.home.database_folder() / "locked";
  auto shell =
      platform::start_process({"/usr/bin/sqlite3", {counter.home.counter_db().string()}, platform::Stream::pipe});
  ASSERT_TRUE(shell.has_value());
  // The shell runs on its own thread so that the apply can start while the lock is held. The
  // marker is created after the UPDATE, when the transaction certainly has the lock, and the sleep
  // keeps it until COMMIT.
  std::thread holder([&] {
    (void)shell->finish("BEGIN IMMEDIATE;\nUPDATE users SET remark = 'held' WHERE id = 1;\n.system touch " +
                            locked.string() + "\n.system sleep 1.5\nCOMMIT;\n",
                        std::chrono::steady_clock::now() + 60s);
  });
  // Without this wait the apply could finish before the shell has begun, and the test would pass
  // without any waiting for the lock.
  ASSERT_TRUE(testing::FakeRoraru::wait_until([&] { return std::filesystem::exists(locked); }, 120s));
  const std::string sum = fixture_line("users-r1.sha256");
  auto done = counter.run(element("users", "1", sum, roraru_fixture("users-r1.payload.json")));
  // Joined before the checks, because a failing ASSERT leaves the function and destroying a thread
  // that is still joinable ends the whole program.
  holder.join();
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ(counter.acks(), std::vector<Json>{ack("users", 1, sum, "OK", "")});
  // The writer's row is overwritten: the apply came after its commit.
  EXPECT_EQ(sqlite_value(counter.home, "SELECT remark FROM users WHERE id = 1"), "");
}

// A writer that commits and takes the write lock again at once, as the
// program does saving bill after bill, leaves the lock free only for a
// moment between two transactions, again and again: an apply behind it
// takes the lock in one of those moments instead of failing when its wait
// runs out. The writer goes on until the apply has ended.
TEST(PendingDownsync, AnApplyBehindAWriterThatNeverPausesTakesTheLockBetweenItsTransactions) {
  // The apply is called directly, without a center, so its wait for the lock is the one thing
  // under test.
  AgentHome home;
  home.create_counter_db();
  // The writer has its own connection. SQLite's lock is between connections, so sharing one with
  // the apply would not make them compete.
  auto writer_db = localdb::open_test_connection(home.counter_db().string());
  ASSERT_TRUE(writer_db.has_value()) << writer_db.error().message;
  std::atomic<bool> apply_ended = false;
  std::atomic<int> transactions = 0;
  // Filled by the writer thread and read after join(), so it needs no lock.
  std::vector<std::string> writer_failures;
  std::thread writer([&] {
    while (!apply_ended) {
      // BEGIN IMMEDIATE takes the write lock at once instead of at the first write, so the lock is
      // held from here to the COMMIT.
      auto begun = writer_db->exec("BEGIN IMMEDIATE; UPDATE users SET remark = 'writer' WHERE id = 1");
      if (!begun) {
        writer_failures.push_back(begun.error().message);
        break;
      }
      // Counted while the lock is held, which lets the main thread see that a transaction is under
      // way.
      ++transactions;
      // A bill's save: a moment's work while the lock is held.
      std::this_thread::sleep_for(20ms);
      if (auto committed = writer_db->exec("COMMIT"); !committed) {
        writer_failures.push_back(committed.error().message);
        break;
      }
    }
  });
  // The writer holds the lock before the apply begins.
  ASSERT_TRUE(testing::FakeRoraru::wait_until([&] { return transactions > 1; }, 120s));
  // The payload string is a temporary that lives to the end of this statement, so the view on it
  // stays valid during the whole apply.
  auto applied = apply_roraru_dataset("users", 1, fixture_line("users-r1.sha256"),
                                      std::string_view(roraru_fixture("users-r1.payload.json")));
  // Set before join() and before the result is checked, since the writer loops until it sees this.
  apply_ended = true;
  writer.join();
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
  // The writer must come through as well: an apply that got the lock by making the other side fail
  // would be no success.
  EXPECT_EQ(writer_failures, std::vector<std::string>{});
  // Read after both sides have ended, so it shows that the record outlasted the writer's later
  // transactions.
  EXPECT_EQ(sqlite_value(home, "SELECT revision FROM vontrel_roraru_applied WHERE dataset = 'users'"), "1");
}

// The desktop program keeps working on the counter database while the agent
// applies data set after data set: bills saved, a setting changed, bill
// numbers changed, each through the program's own database layer. Every
// apply is far shorter than the busy timeout of either side, so each side
// waits for the other's write lock (the agent looks for it often enough to
// take it between two of the program's saves) and not one write is lost.
TEST(PendingDownsync, EveryProgramWriteLandsWhileTheAgentApplies) {
  AgentHome home;
  home.create_counter_db();
  home.sql("INSERT INTO st_pricetag (code) VALUES ('VIP')");  // the member price tag the settings name
  // The least number of rounds for each side. Either may do more while it waits for the other to
  // get there.
  constexpr int rounds = 25;
  struct Dataset {
    const char* name;
    std::string payload;  // as received
    std::string sum;
  };
  const Dataset datasets[] = {
      {"users", roraru_fixture("users-r1.payload.json"), fixture_line("users-r1.sha256")},
      {"settings", roraru_fixture("settings-r1.payload.json"), fixture_line("settings-r1.sha256")},
  };
  // The applies below are called directly with these texts, so the check that a run makes on the
  // center's answer is made here, once for all rounds.
  for (const Dataset& d : datasets) ASSERT_TRUE(records::check_json_text(d.payload).has_value()) << d.name;
  std::atomic<int> program_rounds = 0;
  std::atomic<int> agent_rounds = 0;
  std::vector<std::string> agent_failures;
  // Both sides go on until each has done its rounds, so they overlap
  // whichever starts first.
  std::thread agent([&] {
    // The revision rises with each pass, so the unchanged payloads count as new and are written
    // again. With a fixed revision, the passes after the first would find it recorded and hardly
    // touch the lock.
    for (int revision = 1; revision <= rounds || program_rounds < rounds; ++revision) {
      for (const Dataset& d : datasets) {
        auto applied = apply_roraru_dataset(d.name, revision, d.sum, std::string_view(d.payload));
        if (!applied) agent_failures.push_back(std::string(d.name) + " " + applied.error().message);
      }
      // Set after both data sets are through, so the number stands for a finished pass and can be
      // compared with the recorded revisions at the end.
      agent_rounds = revision;
    }
  });

  localdb::LocalDb program(home.database_folder());
  std::vector<std::string> program_failures;
  // Failures are collected with the step and round instead of asserted on the spot, because
  // leaving the function here would skip the join of the agent thread.
  auto expect_done = [&](const char* what, int round, const auto& done) {
    if (!done) program_failures.push_back(fmt::format("{} {}: {}", what, round, done.error().message));
  };
  if (auto paths = localdb::init_pos_db_paths(program); !paths) program_failures.push_back(paths.error().message);
  int round = 0;
  while (program_failures.empty() && (round < rounds || agent_rounds < rounds)) {
    ++round;
    // The round is padded to five digits: round 7 gives T-00007. The bill's key is the round
    // itself, which keeps both unique.
    const std::string docno = fmt::format("T-{:05}", round);
    expect_done("bill", round,
                localdb::pos_db_execute(program,
                                        "INSERT INTO sl_cs (dockey, docdate, docno, p_docno, usc_closed, "
                                        "usc_closeCb_hd_Id, cancelled, usc_posted) VALUES (?, '2025-01-31', ?, ?, 1, "
                                        "0, 0, 0)",
                                        {std::int64_t{round}, docno, docno}));
    // Hits a table that the agent's settings apply also writes, so the two sides meet in the same
    // data as well as at the same lock.
    expect_done("setting", round,
                localdb::pos_db_execute(program, "UPDATE setting_preference SET VALUE = ? WHERE CODE = 'g_footer1'",
                                        {fmt::format("[round {}]", round)}));
    // Renames the bill just saved, T-00007 to R-T-00007 in round 7. The change finds it by round
    // and docno, so the insert above must be committed by then.
    const records::ChangeBillNumberRequest change{round, docno, "R-" + docno, "CHANGE", "ANN",
                                                  "Ann", "SUP", "Supervisor", true,     std::nullopt};
    expect_done("bill number", round,
                localdb::bill_number_change_run(program, change, std::chrono::system_clock::now()));
    program_rounds = round;
  }
  // After this, agent_failures and the final agent_rounds can be read without the other thread
  // changing them.
  agent.join();
  (void)localdb::pos_db_close(program);

  EXPECT_EQ(program_failures, std::vector<std::string>{});
  EXPECT_EQ(agent_failures, std::vector<std::string>{});
  // A lost insert or a lost rename would each leave the count below the number of rounds, so this
  // one query covers both. The audit rows are counted separately below.
  EXPECT_EQ(sqlite_value(home, "SELECT count(*) FROM sl_cs WHERE docno LIKE 'R-T-%'"), std::to_string(round));
  EXPECT_EQ(sqlite_value(home, "SELECT count(*) FROM log_audit WHERE activityType = 'BILL_NUMBER_CHANGE'"),
            std::to_string(round));
  // The value from the program's last round must stand, which shows that a settings apply did not
  // put an older footer back over it.
  EXPECT_EQ(sqlite_value(home, "SELECT VALUE FROM setting_preference WHERE CODE = 'g_footer1'"),
            fmt::format("[round {}]", round));
  // Both data sets must be recorded at the agent's last revision: after 27 passes the text is
  // "settings 27, users 27". The inner query sorts by name to fix that order.
  EXPECT_EQ(sqlite_value(home, "SELECT group_concat(dataset || ' ' || revision, ', ') FROM "
                               "(SELECT dataset, revision FROM vontrel_roraru_applied ORDER BY dataset)"),
            fmt::format("settings {0}, users {0}", agent_rounds.load()));
}

}  // namespace
}  // namespace vontrel::roraru_agent
