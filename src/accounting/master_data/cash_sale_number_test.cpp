// The cash sale number check over the loopback API against the real
// Firebird server (SL_CS holds CS00001, CS00002, CS00004, CS005 and CS7),
// and the search for the first free number.
#include "accounting/master_data/cash_sale_number.hpp"

#include <limits>

#include "accounting/master_data/test_support.hpp"

namespace vontrel::accounting::master_data {
namespace {

using test::MasterDataApi;

// Each body is posted against the same stored rows, which the check only reads, so the cases do
// not depend on their order.
TEST_F(MasterDataApi, ATakenNumberAnswersTheNextFreeNumberOfItsSeries) {
  // Width 3 pads 8 to 008, 0 is raised to 1 and leaves a bare 3, 50 is cut to twenty digits, the
  // unreadable x falls back to 5, and the text 7 is read as a number. CS00001 skips to 3 because 2
  // is taken. The docno with quotes in it must reach the query as one literal, so it matches no
  // row and comes back as available.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"docno":"CS00002","prefix":"CS"})", R"({"status":0,"available":false,"nextNo":3,"nextDocNo":"CS00003"})"},
      // The gap below the requested number is not offered; CS005 and CS7
      // count as 5 and 7.
      {R"({"docno":"CS00004","prefix":"CS"})", R"({"status":0,"available":false,"nextNo":6,"nextDocNo":"CS00006"})"},
      {R"({"docno":"CS7","prefix":"CS","numberWidth":3})",
       R"({"status":0,"available":false,"nextNo":8,"nextDocNo":"CS008"})"},
      {R"({"docno":"CS00002","prefix":"CS","numberWidth":0})",
       R"({"status":0,"available":false,"nextNo":3,"nextDocNo":"CS3"})"},
      {R"({"docno":"CS00002","prefix":"CS","numberWidth":50})",
       R"({"status":0,"available":false,"nextNo":3,"nextDocNo":"CS00000000000000000003"})"},
      {R"({"docno":"CS00002","prefix":"CS","numberWidth":"x"})",
       R"({"status":0,"available":false,"nextNo":3,"nextDocNo":"CS00003"})"},
      {R"({"docno":" CS00001 ","prefix":"CS","numberWidth":"7"})",
       R"({"status":0,"available":false,"nextNo":3,"nextDocNo":"CS0000003"})"},
      {R"({"docno":"CS00009","prefix":"CS"})", R"({"status":0,"available":true})"},
      {R"({"docno":"CS00009","prefix":"INV"})", R"({"status":0,"available":true})"},
      {R"({"docno":"CS00002' OR ''='"})", R"({"status":0,"available":true})"},
      {R"({"prefix":"CS"})", R"({"status":"error","error_message":"Missing docno"})"},
      {R"({"docno":"   "})", R"({"status":"error","error_message":"Missing docno"})"},
      {"[]", R"({"status":"error","error_message":"Missing docno"})"},
  };
  for (const auto& [body, answer] : cases) {
    auto reply = post("/check_sl_cs_no_available", body);
    // A missing number is also a 200; its error status lives in the body alone.
    EXPECT_EQ(reply.status, 200) << body << ": " << reply.text;
    // Comparing the raw text pins the key order as well as the values.
    EXPECT_EQ(reply.text, answer) << body;
  }
}

// CS00002 exists, so the check goes on to read its digits and finds no number under the given
// prefix. A free number with the same prefixes would simply be available.
TEST_F(MasterDataApi, ATakenNumberOutsideItsSeriesIsAFailure) {
  const std::string failure =
      R"({"status":"error","error_message":"/check_sl_cs_no_available direct handler failed: Cannot determine the )"
      R"(numeric sequence for CS00002"})";
  // A prefix that is no text counts as none.
  for (const std::string body : {R"({"docno":"CS00002","prefix":"INV"})", R"({"docno":"CS00002","prefix":5})",
                                 R"({"docno":"CS00002","prefix":"cs"})"}) {
    // The lower-case cs shows that the prefix is matched with case. The numeric 5 becomes an empty
    // prefix, under which CS00002 has no numeric run.
    auto reply = post("/check_sl_cs_no_available", body);
    EXPECT_EQ(reply.status, 500) << body;
    EXPECT_EQ(reply.text, failure) << body;
  }
}

TEST_F(MasterDataApi, TheCheckRefusesBadHeadersAndFailsWithoutADatabase) {
  // Mode 4 is refused while the settings are read from the headers, so the reply is a 400 rather
  // than the 500 of a failed check.
  auto reply = server->call("POST", "/check_sl_cs_no_available", accounting_headers("4"), R"({"docno":"CS00002"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.text,
            R"({"status":"error","error_message":"Unsupported Ardeno Accounting database connection mode."})");

  // No connection: a blank number is answered as missing before any
  // connection is tried; a number meets the connection failure.
  const std::string server_ip = fmt::format("127.0.0.1/{}", closed_port());
  for (const std::string body : {R"({"docno":" "})", R"({"prefix":"CS"})"}) {
    reply = server->call("POST", "/check_sl_cs_no_available", accounting_headers("2", server_ip), body);
    EXPECT_EQ(reply.status, 200) << body;
    EXPECT_EQ(reply.text, R"({"status":"error","error_message":"Missing docno"})") << body;
  }
  reply = server->call("POST", "/check_sl_cs_no_available", accounting_headers("2", server_ip),
                       R"({"docno":"CS00002"})");
  ASSERT_EQ(reply.status, 500) << reply.text;
  const std::string message = reply_json(reply)["error_message"].get<std::string>();
  // Only the two ends of the message are fixed: the route's own words and the database in
  // brackets. The text between them comes from the connection failure.
  EXPECT_TRUE(message.starts_with("/check_sl_cs_no_available direct handler failed: ")) << message;
  EXPECT_TRUE(message.ends_with(fmt::format("[{}:{}]", server_ip, db->path()))) << message;

  // The primary refuses and the alternate answers, and the caller sees just the alternate's result
  // with no trace of the first failure.
  auto answer = sl_cs_number_available_check(closed_primary_with_working_alternate(),
                                             Json{{"docno", "CS00002"}, {"prefix", "CS"}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->dump(), R"({"status":0,"available":false,"nextNo":3,"nextDocNo":"CS00003"})");
}

TEST(FirstUnusedNumber, CountsUpFromTheLargerOfTheStartAndOne) {
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t start;
    std::unordered_set<std::int64_t> used;
    std::int64_t next;
  };
  // Starts 0 and -5 are lifted to 1, so -5 with 1 and 2 used gives 3. Start 2 passes 2 and 3 and
  // stops at the gap 4. Start 4 is free and comes back as it is. The last case may still step onto
  // the largest value.
  const std::vector<Case> cases = {
      {0, {}, 1}, {-5, {1, 2}, 3}, {2, {1, 2, 3, 5}, 4}, {4, {1, 2}, 4}, {largest - 1, {largest - 1}, largest},
  };
  for (const Case& c : cases) {
    auto next = first_unused_number(c.start, c.used);
    // Stops here on a failure, because the next line dereferences the result.
    ASSERT_TRUE(next) << c.start;
    EXPECT_EQ(*next, c.next) << c.start;
  }
  // With the two largest values used, the search stands on the maximum and has nowhere to go, so
  // it must fail instead of wrapping round.
  auto beyond = first_unused_number(largest - 1, {largest - 1, largest});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message, "Bill number sequence exceeded its supported range");
}

}  // namespace
}  // namespace vontrel::accounting::master_data
