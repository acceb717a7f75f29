// Voucher batches over the loopback API against the real Firebird server:
// creation with its points debit and refusals, the guarded edit, and single
// and whole-batch delete.
#include <fmt/format.h>

#include <atomic>
#include <latch>
#include <thread>

#include "accounting/loyalty/keyed_locks.hpp"
#include "accounting/loyalty/test_support.hpp"

namespace vontrel::accounting::loyalty {
namespace {

using test::LoyaltyApi;
using VoucherBatches = LoyaltyApi;

// A free amount batch of three vouchers valid from today for 30 days.
Json new_batch(const std::string& batch_id, std::vector<std::string> numbers) {
  // The dates stay empty here because the tests take them from the database; batch() below fills
  // them in before a body is sent. The numbers go in exactly as the caller gives them.
  return {{"batchId", batch_id},
          {"numbers", numbers},
          {"validFrom", ""},
          {"expireDate", ""},
          {"voucherKind", "free"},
          {"valueType", "amount"},
          {"target", "all"},
          {"value", 10},
          {"redeemPoints", 0},
          {"minBillAmount", 0},
          {"name", "Opening"},
          {"description", "Opening week"},
          {"createdBy", "Nurul Izzah binti"}};
}

// Fixture of the batch tests: it adds the database's own dates to the loopback API and helpers for
// sending a save and counting voucher rows. The fixed keys expected below (HD-7, vouchers 62 to
// 64) rely on a test starting with the header generator at 6 and the voucher generator at 61, so
// an extra save before such a check shifts them.
class VoucherBatchApi : public VoucherBatches {
 protected:
  void SetUp() override {
    VoucherBatches::SetUp();
    // A skip or fatal failure inside the base SetUp returns from that function alone, so without
    // this check the queries below would run on a setup that is not there.
    if (IsSkipped() || HasFatalFailure()) return;
    // Today is asked of the database, not of the test process, so a different clock or time zone
    // on the two sides cannot make the expected dates disagree with CURRENT_DATE. The cast gives
    // the text form YYYY-MM-DD, which serves both as request value and as SQL literal.
    today = scalar("SELECT CAST(CURRENT_DATE AS VARCHAR(10)) FROM RDB$DATABASE").get<std::string>();
    in_30_days = scalar("SELECT CAST(CURRENT_DATE + 30 AS VARCHAR(10)) FROM RDB$DATABASE").get<std::string>();
  }

  // A body that passes the checks as it stands. The refusal tests rely on this: they change one
  // key, so the answer can be put down to that key.
  Json batch(const std::string& batch_id, std::vector<std::string> numbers) const {
    Json body = new_batch(batch_id, std::move(numbers));
    body["validFrom"] = today;
    body["expireDate"] = in_30_days;
    return body;
  }

  // The reply of a save that must succeed.
  Json saved(const Json& body) {
    auto reply = post("/save_vouchers", body);
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. After a failed save the test goes on with the error reply, and its text is in the
    // log.
    EXPECT_EQ(reply.status, 200) << reply.text;
    return reply_json(reply);
  }

  // The condition is pasted into the SQL as it is, so a caller must quote its values and double
  // any apostrophe in them, as in 'It''s new'.
  std::int64_t count(const std::string& where) {
    return scalar("SELECT COUNT(*) FROM SL_PT WHERE " + where).get<std::int64_t>();
  }

  std::string today;
  std::string in_30_days;
};

TEST_F(VoucherBatchApi, ANewBatchWritesItsHeaderAndVouchersInOneGo) {
  // The three spellings show what happens to a number before it is stored: lower case is kept
  // (op-001), and outer blanks are cut (" OP-003 " becomes OP-003).
  Json body = batch("OPEN-24", {"op-001", "OP-002", " OP-003 "});
  body["target"] = "one";  // ignored for a free batch
  body["memberCode"] = "M001";
  body["ownerOnly"] = true;
  // The header generator stood at 6, the voucher generator at 61.
  EXPECT_EQ(saved(body).dump(), R"({"status":0,"batchId":"HD-7","saved":3})");

  // Dates are cast to text and amounts to double so that the dump of a row compares as one fixed
  // string. The order by key also shows that keys are handed out in request order.
  auto rows = ardenoacc_query_rows(
      *connection,
      "SELECT DOCKEY, DOCNO, CAST(DOCDATE AS VARCHAR(10)) AS DOCDATE, CODE, FROMDOCTYPE, FROMDOCNO, CAST(POINTS AS "
      "DOUBLE PRECISION) AS POINTS, REMARK1, REMARK2, REMARK3, CANCELLED, ROWVER, CAST(VOUCHERVALUE AS DOUBLE "
      "PRECISION) AS VOUCHERVALUE, VALUETYPE, USEDBYOWNERONLY, USEDBYDOCNO FROM SL_PT WHERE FROMDOCNO='OPEN-24' ORDER "
      "BY DOCKEY");
  // The checks on the result are fatal, because the lines after them index into the rows.
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 3u);
  // The first voucher takes key 62, the one after 61. The member code and owner flag that were
  // sent do not reach the row: CODE is empty and USEDBYOWNERONLY false, as the batch is free.
  EXPECT_EQ((*rows)[0].dump(),
            fmt::format(R"({{"DOCKEY":62,"DOCNO":"op-001","DOCDATE":"{}","CODE":"","FROMDOCTYPE":"GN",)"
                        R"("FROMDOCNO":"OPEN-24","POINTS":0.0,"REMARK1":"Opening","REMARK2":"Nurul Izzah binti",)"
                        R"("REMARK3":"FREE","CANCELLED":false,"ROWVER":0,"VOUCHERVALUE":10.0,"VALUETYPE":1,)"
                        R"("USEDBYOWNERONLY":false,"USEDBYDOCNO":null}})",
                        today));
  EXPECT_EQ((*rows)[2]["DOCNO"], "OP-003");
  EXPECT_EQ((*rows)[2]["DOCKEY"], 64);

  // The header is read by key 7, the number answered as HD-7. STARTNO holds the batch id padded
  // with blanks to 20 characters, the longest id accepted; SQL equality ignores such trailing
  // blanks, so the tests can search with STARTNO='PTS-2'.
  auto header = ardenoacc_query_rows(*connection, "SELECT VOUCHERTYPE, TYPEFOR, CODE, STARTNO, QUANTITY, RECORDBY, "
                                                  "USEDBYOWNERONLY, DESCRIPTION FROM VOUCHER_HD WHERE DOCKEY=7");
  ASSERT_TRUE(header) << header.error().message;
  ASSERT_EQ(header->size(), 1u);
  // RECORDBY keeps the first ten characters of the creator.
  EXPECT_EQ(header->front().dump(),
            R"({"VOUCHERTYPE":1,"TYPEFOR":1,"CODE":"","STARTNO":"OPEN-24             ","QUANTITY":3,)"
            R"("RECORDBY":"Nurul Izza","USEDBYOWNERONLY":false,"DESCRIPTION":"Opening week"})");
}

TEST_F(VoucherBatchApi, APointsBatchForOneMemberIsPaidFromTheBalance) {
  // M001 holds 75 points.
  Json body = batch("PTS-1", {"P-1", "P-2"});
  // The cost is per voucher: two vouchers at 30 points take 60 from the 75 held, which leaves the
  // 15 checked below.
  body["voucherKind"] = "points";
  body["target"] = "one";
  body["memberCode"] = "M001";
  body["memberName"] = "Siti Aminah";
  body["redeemPoints"] = 30;
  // The flag is sent as the text "yes" on purpose; the rows below must still carry TRUE.
  body["ownerOnly"] = "yes";
  EXPECT_EQ(saved(body)["saved"], 2);
  EXPECT_EQ(post("/get_point_balance", Json{{"code", "M001"}}).text, R"({"status":0,"balance":15.0})");
  EXPECT_EQ(count("FROMDOCNO='PTS-1' AND CODE='M001' AND USEDBYOWNERONLY=TRUE AND REMARK3='POINTS'"), 2);

  // The same body goes on with a new id and number, so the kind, target and member stay as set
  // above. One voucher at 20 points is more than the 15 left, and the refusal names both figures
  // with three decimals.
  body["batchId"] = "PTS-2";
  body["numbers"] = {"P-3"};
  body["redeemPoints"] = 20;
  EXPECT_EQ(body_failure(post("/save_vouchers", body), "save_vouchers"),
            "Insufficient member points: required 20.000, available 15.000");
  // Neither vouchers nor a header may be left behind by the refused save. The next save uses the
  // same batch id and number again and would fail on any remains.
  EXPECT_EQ(count("FROMDOCNO='PTS-2'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM VOUCHER_HD WHERE STARTNO='PTS-2'"), 0);

  // For all members: no balance is checked, the rows carry the cost.
  body["target"] = "all";
  // 500 is far above the balance of M001, whose code is still in the body. The save passes because
  // the target is now all members, and the empty CODE shows that the code sent was dropped.
  body["redeemPoints"] = 500;
  EXPECT_EQ(saved(body)["saved"], 1);
  // The cost is stored with a minus sign: 500 points asked become -500 in the row.
  EXPECT_EQ(scalar("SELECT CAST(POINTS AS DOUBLE PRECISION) FROM SL_PT WHERE DOCNO='P-3'"), -500.0);
  EXPECT_EQ(scalar("SELECT CODE FROM SL_PT WHERE DOCNO='P-3'"), "");
}

TEST_F(VoucherBatchApi, ARequestThatBreaksARuleIsRefusedBeforeAnyWrite) {
  // One change to a valid body and the refusal it must bring. A null value means that the key is
  // taken out, with one exception handled in the loop.
  struct Case {
    const char* key;
    Json value;
    std::string failure;
  };
  // One number more than the limit of 1,000.
  std::vector<std::string> thousand_and_one;
  for (int i = 0; i < 1001; ++i) thousand_and_one.push_back(fmt::format("N-{}", i));
  // Each entry breaks one rule. A number that is not text (7) leaves the name in the message
  // empty. A blank inside a number ("A 2") is refused although outer blanks are cut. Duplicates
  // are compared without regard to case, and the later one is named as it was sent. Points with a
  // fourth decimal (2.1255) are refused, not rounded. The member code is measured even for a free
  // batch, which does not use it.
  const std::vector<Case> cases = {
      {"numbers", nullptr, "Voucher numbers are required"},
      {"batchId", "AB", "Invalid voucher batch ID"},
      {"batchId", std::string(21, 'B'), "Invalid voucher batch ID"},
      {"batchId", "AB_C", "Invalid voucher batch ID"},
      {"numbers", Json::array(), "QTY must be from 1 to 1,000"},
      {"numbers", thousand_and_one, "QTY must be from 1 to 1,000"},
      {"numbers", {"A-1", 7}, "Invalid voucher number: "},
      {"numbers", {"A-1", "A 2"}, "Invalid voucher number: A 2"},
      {"numbers", {"abc-1", "ABC-1"}, "Duplicate voucher number in preview: ABC-1"},
      {"expireDate", "2000-01-01", "Invalid voucher validity dates"},
      {"validFrom", "01/06/2024", "Invalid voucher validity dates"},
      {"value", 0, "Invalid voucher value"},
      {"value", "lots", "Invalid voucher value"},
      {"redeemPoints", 2.1255, "Invalid redemption points"},
      {"redeemPoints", -1, "Invalid redemption points"},
      {"minBillAmount", nullptr, "Invalid voucher settings"},
      {"valueType", "Amount", "Invalid voucher settings"},
      {"voucherKind", "gift", "Invalid voucher settings"},
      {"name", std::string(201, 'n'), "Voucher text or member exceeds Ardeno Account field limits"},
      {"description", std::string(81, 'd'), "Voucher text or member exceeds Ardeno Account field limits"},
      {"createdBy", std::string(201, 'c'), "Voucher text or member exceeds Ardeno Account field limits"},
      {"memberCode", "M0000000011", "Voucher text or member exceeds Ardeno Account field limits"},
      // An edit is chosen by the key alone.
      {"editBatchId", nullptr, "Voucher rows are required"},
  };
  for (const Case& c : cases) {
    Json body = batch("REFUSED", {"R-1"});
    // For editBatchId the null is sent as a value, because the presence of the key, whatever it
    // holds, turns the request into an edit. Erasing it would send a plain valid batch, which
    // would be saved.
    if (c.value.is_null() && std::string(c.key) != "editBatchId") {
      body.erase(c.key);
    } else {
      body[c.key] = c.value;
    }
    EXPECT_EQ(body_failure(post("/save_vouchers", body), "save_vouchers"), c.failure) << c.key << "=" << c.value;
  }
  // A points batch for one member without a member code. It gets the same message as texts that
  // are too long.
  Json points = batch("REFUSED", {"R-1"});
  points["voucherKind"] = "points";
  points["target"] = "one";
  points["redeemPoints"] = 5;
  EXPECT_EQ(body_failure(post("/save_vouchers", points), "save_vouchers"),
            "Voucher text or member exceeds Ardeno Account field limits");
  points["target"] = "all";
  // Zero is refused here although new_batch() sends zero for a free batch without harm: the lower
  // bound depends on the kind of voucher.
  points["redeemPoints"] = 0;
  EXPECT_EQ(body_failure(post("/save_vouchers", points), "save_vouchers"), "Invalid redemption points");
  Json discount = batch("REFUSED", {"R-1"});
  discount["valueType"] = "discount";
  // A discount is a percentage, so 100.5 is over the top.
  discount["value"] = 100.5;
  EXPECT_EQ(body_failure(post("/save_vouchers", discount), "save_vouchers"), "Invalid voucher value");
  // The body goes out as raw text, valid JSON but not an object. It must be answered like a body
  // without numbers.
  EXPECT_EQ(body_failure(post("/save_vouchers", "[1]"), "save_vouchers"), "Voucher numbers are required");
  // The loop and the cases after it all use the batch id REFUSED, apart from those that change the
  // id, so one count covers their vouchers.
  EXPECT_EQ(count("FROMDOCNO='REFUSED'"), 0);
}

TEST_F(VoucherBatchApi, ABatchIdOrNumberAlreadyStoredIsRefusedAndNothingStays) {
  ASSERT_EQ(saved(batch("DUP-1", {"D-1"}))["saved"], 1);
  // The number D-9 is new, so the refusal can come from the batch id alone.
  EXPECT_EQ(body_failure(post("/save_vouchers", batch("DUP-1", {"D-9"})), "save_vouchers"),
            "This voucher batch was already saved");
  // V-Open is stored; the two before it go with the rollback.
  EXPECT_EQ(body_failure(post("/save_vouchers", batch("DUP-2", {"D-2", "D-3", "v-open"})), "save_vouchers"),
            "Voucher number v-open already exists in Ardeno Account. Generate a new preview.");
  EXPECT_EQ(count("FROMDOCNO='DUP-2'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM VOUCHER_HD WHERE STARTNO='DUP-2'"), 0);
}

// A voucher the database refuses among a thousand, which travel in blocks,
// is named by its own insert, and nothing of the batch stays.
TEST_F(VoucherBatchApi, AVoucherTheDatabaseRefusesIsNamedByItsOwnInsert) {
  // The constraint makes the database itself refuse one number that passes the checks of the
  // program, which is the way to reach the failure path of the insert.
  ASSERT_TRUE(db->run_isql("ALTER TABLE SL_PT ADD CONSTRAINT SL_PT_NOT_REFUSED CHECK (DOCNO <> 'R-0700'); COMMIT;"));
  std::vector<std::string> numbers;
  // Padding to four digits makes index and number agree: numbers[700] is R-0700, the one refused.
  // A thousand is also the largest batch allowed.
  for (int i = 0; i < 1000; ++i) numbers.push_back(fmt::format("R-{:04}", i));
  const std::string failure = body_failure(post("/save_vouchers", batch("REFUSED-1", numbers)), "save_vouchers");
  EXPECT_TRUE(failure.starts_with("Insert SL_PT failed: ")) << failure;
  EXPECT_NE(failure.find("SL_PT_NOT_REFUSED"), std::string::npos) << failure;
  // The position is kept because the searches below start at the SQL text. They look for the
  // refused number and for its neighbour R-0699: a statement that held a whole block of rows would
  // show both, the insert of a single voucher shows one.
  const std::size_t statement = failure.find(" | SQL: INSERT INTO SL_PT (");
  ASSERT_NE(statement, std::string::npos) << failure;
  EXPECT_NE(failure.find("'R-0700'", statement), std::string::npos) << failure;
  EXPECT_EQ(failure.find("'R-0699'", statement), std::string::npos) << failure;
  EXPECT_EQ(count("FROMDOCNO='REFUSED-1'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM VOUCHER_HD WHERE STARTNO='REFUSED-1'"), 0);
  // Without the refused number the same batch is saved whole.
  numbers[700] = "R-X700";
  // The same batch id is used again, so this save would be refused if the failed one had left its
  // header or vouchers.
  EXPECT_EQ(saved(batch("REFUSED-1", numbers))["saved"], 1000);
  EXPECT_EQ(count("FROMDOCNO='REFUSED-1'"), 1000);
}

// Only stored numbers equal to one of the batch's refuse it: in any case,
// with blanks around them, first or last among a full batch, beside numbers
// of other lengths. Numbers that only share a beginning with stored ones
// are saved, whichever of the two is the longer ("V10" stored and "V1" in
// the batch, "V10" stored and "V100" in it).
TEST_F(VoucherBatchApi, OnlyAStoredNumberEqualToOneOfTheBatchRefusesIt) {
  // These rows are written straight into the table, past the trimming and checks of the API, so
  // that a number with blanks around it can be stored at all. Their keys are far above those the
  // generator hands out in this test.
  ASSERT_TRUE(db->run_isql("INSERT INTO SL_PT (DOCKEY, DOCNO, FROMDOCNO) VALUES (9000900, '  x-0999 ', 'OLD'); "
                           "INSERT INTO SL_PT (DOCKEY, DOCNO, FROMDOCNO) VALUES (9000901, 'Q-0000', 'OLD'); "
                           "INSERT INTO SL_PT (DOCKEY, DOCNO, FROMDOCNO) VALUES (9000902, 'P-LONG-NUMBER-12', 'OLD'); "
                           "INSERT INTO SL_PT (DOCKEY, DOCNO, FROMDOCNO) VALUES (9000903, 'V10', 'OLD'); "
                           "COMMIT;"));
  std::vector<std::string> full;
  // X-0000 to X-0999: the last one equals the stored '  x-0999 ' once blanks and case are set
  // aside.
  for (int i = 0; i < 1000; ++i) full.push_back(fmt::format("X-{:04}", i));
  std::vector<std::string> full_from_q = full;
  // This list now meets two stored numbers, q-0000 at its start and X-0999 at its end. The refusal
  // must name the first in batch order.
  full_from_q.front() = "q-0000";
  struct Case {
    std::string batch_id;
    std::vector<std::string> numbers;
    std::string refused;  // empty: saved
  };
  // The cases run in order on one database, so what an accepted case saves is there for the later
  // ones: when v100 is sent, both V10 and the V1 of EQ-6 are stored, and both are beginnings of
  // it. EQ-5 mixes numbers one character shorter and one longer than stored ones.
  const std::vector<Case> cases = {
      {"EQ-1", full, "X-0999"},
      {"EQ-2", full_from_q, "q-0000"},
      {"EQ-3", {"A", "X-0999"}, "X-0999"},
      {"EQ-4", {"p-long-number-12", "B"}, "p-long-number-12"},
      {"EQ-5", {"X-099", "X-09999", "Q-000", "P-LONG-NUMBER-1", "V", "V-OPEN1"}, ""},
      {"EQ-6", {"V1"}, ""},
      {"EQ-7", {"v100"}, ""},
      {"EQ-8", {"V2", "v10"}, "v10"},
  };
  for (const Case& c : cases) {
    auto reply = post("/save_vouchers", batch(c.batch_id, c.numbers));
    if (c.refused.empty()) {
      EXPECT_EQ(reply.status, 200) << c.batch_id << ": " << reply.text;
      // Counting the rows shows that an accepted batch was written whole, not merely answered with
      // 200.
      EXPECT_EQ(count(fmt::format("FROMDOCNO='{}'", c.batch_id)), static_cast<std::int64_t>(c.numbers.size()));
    } else {
      EXPECT_EQ(body_failure(reply, "save_vouchers"),
                fmt::format("Voucher number {} already exists in Ardeno Account. Generate a new preview.", c.refused))
          << c.batch_id;
      EXPECT_EQ(count(fmt::format("FROMDOCNO='{}'", c.batch_id)), 0) << c.batch_id;
    }
  }
}

TEST_F(VoucherBatchApi, TwoSavesOfOneBatchAtOnceWriteItOnce) {
  // All threads send this one body, so they compete for the batch id as well as for the numbers.
  const Json body = batch("RACE-1", {"RC-1", "RC-2", "RC-3", "RC-4", "RC-5"});
  constexpr int savers = 6;
  std::atomic<int> succeeded = 0;
  // One slot for each thread, made before they start. No two threads write the same element, so no
  // lock is needed; a slot that stays empty means that save succeeded.
  std::vector<std::string> failures(savers);
  std::vector<std::thread> threads;
  for (int i = 0; i < savers; ++i) {
    // The index is captured by value, since the loop goes on changing i while the threads run.
    threads.emplace_back([&, i] {
      auto reply = post("/save_vouchers", body);
      if (reply.status == 200) {
        ++succeeded;
      } else {
        failures[i] = reply_json(reply)["error_message"].get<std::string>();
      }
    });
  }
  // The results are read after the joins, when no thread can still be writing them.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(succeeded, 1);
  for (const std::string& failure : failures) {
    if (!failure.empty()) {
      // This is the message as it stands in the reply, with the route's prefix. The losers must be
      // told that the batch was saved, not that a number exists, so the batch id has to be checked
      // before the numbers.
      EXPECT_EQ(failure, "/save_vouchers direct handler failed: This voucher batch was already saved");
    }
  }
  EXPECT_EQ(count("FROMDOCNO='RACE-1'"), 5);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM VOUCHER_HD WHERE STARTNO='RACE-1'"), 1);
}

TEST_F(VoucherBatchApi, BatchesOfTwoCountersSharingNumbersStoreEachNumberOnce) {
  // The loyalty routes of a second program on the same database.
  LoyaltyState other_state;
  http_api::Router router;
  ASSERT_TRUE(add_routes(router, login, other_state));
  const http_api::test::TestServer other(std::move(router));
  constexpr int batches_at_once = 4;
  constexpr std::size_t shared_numbers = 50;
  // Which save gets ahead differs from run to run, so the race is repeated. The round is part of
  // the batch ids and numbers, which keeps a round clear of what earlier ones stored.
  for (int round = 0; round < 10; ++round) {
    std::vector<std::string> numbers;
    for (std::size_t n = 0; n < shared_numbers; ++n) numbers.push_back(fmt::format("SN{}-{}", round, n));
    std::vector<http_api::CollectedReply> replies(batches_at_once);
    // The latch lets the threads go when the last of them has arrived, so that the saves really
    // overlap.
    std::latch start(batches_at_once);
    std::vector<std::thread> threads;
    for (int i = 0; i < batches_at_once; ++i) {
      threads.emplace_back([&, i] {
        // The batches have different ids (SB0-0 to SB0-3 in the first round), so a lock held by
        // batch id does not put them in order; the write lock in the database has to. The body is
        // built before the wait to keep the starts close together.
        const std::string body = batch(fmt::format("SB{}-{}", round, i), numbers).dump();
        start.arrive_and_wait();
        // Even indexes go to the fixture's server and odd ones to the second, two saves each. Both
        // kinds of race are covered: within one server and between the two.
        replies[i] = i % 2 == 0 ? post("/save_vouchers", body)
                                : other.call("POST", "/save_vouchers", accounting_headers(), body);
      });
    }
    for (auto& thread : threads) thread.join();
    int saved_batches = 0;
    for (const http_api::CollectedReply& reply : replies) {
      if (reply.status == 200) {
        ++saved_batches;
        EXPECT_EQ(reply_json(reply)["saved"], shared_numbers) << reply.text;
      } else {
        // A loser finds all 50 numbers stored and names the first of its own list, SN0-0 in the
        // first round.
        EXPECT_EQ(body_failure(reply, "save_vouchers"),
                  fmt::format("Voucher number {} already exists in Ardeno Account. Generate a new preview.",
                              numbers.front()));
      }
    }
    EXPECT_EQ(saved_batches, 1) << "round " << round;
    EXPECT_EQ(count(fmt::format("DOCNO STARTING WITH 'SN{}-'", round)), static_cast<std::int64_t>(shared_numbers))
        << "round " << round;
    // One header for the round shows that the three losing batches left none behind.
    EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM VOUCHER_HD WHERE STARTNO STARTING WITH 'SB{}-'", round)), 1);
  }
}

TEST_F(VoucherBatchApi, AnEditChangesOnlyTheVouchersThatAreStillUnused) {
  ASSERT_EQ(saved(batch("EDIT-1", {"E-1", "E-2", "E-3"}))["batchId"], "HD-7");
  // E-2 was redeemed meanwhile.
  ASSERT_TRUE(db->run_isql("UPDATE SL_PT SET USEDBYDOCTYPE='CS', USEDBYDOCNO='CS-00200' WHERE DOCNO='E-2'; COMMIT;"));
  // Tomorrow differs from the date the batch was created with, so a row that carries it must have
  // been changed by the edit.
  const std::string new_from =
      scalar("SELECT CAST(CURRENT_DATE + 1 AS VARCHAR(10)) FROM RDB$DATABASE").get<std::string>();
  // The rows name vouchers by key and number, and voucherNo repeats originalNo because numbers
  // cannot be edited. The apostrophe in the description tests that text reaches the SQL intact.
  Json edit = {{"editBatchId", "HD-7"},
               {"validFrom", new_from},
               {"expireDate", in_30_days},
               {"description", "It's new"},
               {"name", "Renamed"},
               {"minBillAmount", 50},
               {"ownerOnly", true},
               {"rows",
                {{{"voucherId", 62}, {"voucherNo", "E-1"}, {"originalNo", "E-1"}},
                 {{"voucherId", 63}, {"voucherNo", "E-2"}, {"originalNo", "E-2"}},
                 {{"voucherId", 64}, {"voucherNo", "E-3"}, {"originalNo", "E-3"}}}}};
  EXPECT_EQ(post("/save_vouchers", edit).text, R"({"status":0,"updated":2,"skipped":1,"batchId":"HD-7"})");
  // Two dates of a voucher follow the new start, DOCDATE and FROMDOCDATE.
  EXPECT_EQ(count(fmt::format("FROMDOCNO='EDIT-1' AND DOCDATE='{0}' AND FROMDOCDATE='{0}' AND DESCRIPTION='It''s new' "
                              "AND REMARK1='Renamed' AND MINAMOUNT=50 AND USEDBYOWNERONLY=TRUE",
                              new_from)),
            2);
  EXPECT_EQ(count(fmt::format("DOCNO='E-2' AND DOCDATE='{}' AND REMARK1='Opening'", today)), 1);
  EXPECT_EQ(scalar("SELECT CAST(DOCDATE AS VARCHAR(10)) || DESCRIPTION FROM VOUCHER_HD WHERE DOCKEY=7"),
            new_from + "It's new");

  // A voucher that left the batch fails the whole edit, rows before it too.
  edit["description"] = "Third";
  // Key 40 belongs to V-Open of batch HD-5, so it is not found in HD-7 and the row fails. E-1
  // comes earlier in the list and could already have been changed; the count of zero shows that
  // this was rolled back.
  edit["rows"][2]["voucherId"] = 40;
  EXPECT_EQ(body_failure(post("/save_vouchers", edit), "save_vouchers"), "Voucher E-3 changed. Refresh and try again.");
  EXPECT_EQ(count("DESCRIPTION='Third'"), 0);

  // Only used vouchers listed: nothing changes, the header neither.
  edit["rows"] = {{{"voucherId", 63}, {"voucherNo", "E-2"}, {"originalNo", "E-2"}}};
  EXPECT_EQ(post("/save_vouchers", edit).text, R"({"status":0,"updated":0,"skipped":1,"batchId":"HD-7"})");
  // The body still says "Third". The header keeps "It's new" because no voucher was updated,
  // although the request as such succeeded.
  EXPECT_EQ(scalar("SELECT DESCRIPTION FROM VOUCHER_HD WHERE DOCKEY=7"), "It's new");
}

TEST_F(VoucherBatchApi, AnEditThatBreaksARuleIsRefused) {
  // Description and name are left out, and the save below passes without them; minBillAmount, by
  // contrast, is required, as the last case shows.
  const Json good = {{"editBatchId", "HD-5"},
                     {"validFrom", today},
                     {"expireDate", in_30_days},
                     {"minBillAmount", 0},
                     {"rows", {{{"voucherId", 40}, {"voucherNo", "V-Open"}, {"originalNo", "V-Open"}}}}};
  // The unchanged body has to succeed first, otherwise the refusals below would prove nothing
  // about the key they change.
  EXPECT_EQ(post("/save_vouchers", good).text, R"({"status":0,"updated":1,"skipped":0,"batchId":"HD-5"})");
  // HD-999 is well formed and fails because there is no such header, unlike "HD-" and "HD-5a",
  // which are not read as a key at all. A voucher key sent as text ("40") is refused, not
  // converted, and the same voucher may not be listed twice.
  const std::vector<std::tuple<const char*, Json, std::string>> cases = {
      {"rows", "x", "Voucher rows are required"},
      {"rows", Json::array(), "Invalid voucher changes"},
      {"description", std::string(81, 'd'), "Invalid voucher changes"},
      {"minBillAmount", -1, "Invalid voucher changes"},
      {"expireDate", "2000-01-01", "Invalid voucher changes"},
      {"validFrom", "2024/06/01", "Invalid voucher changes"},
      {"editBatchId", "HD-", "Invalid voucher batch ID"},
      {"editBatchId", "HD-5a", "Invalid voucher batch ID"},
      {"editBatchId", "PLAIN_1", "Invalid voucher batch ID"},
      {"editBatchId", "HD-999", "Voucher batch no longer exists"},
      {"rows",
       {{{"voucherId", 40}, {"voucherNo", "V-New"}, {"originalNo", "V-Open"}}},
       "Voucher numbers cannot be edited"},
      {"rows", {{{"voucherId", "40"}, {"voucherNo", "V-Open"}, {"originalNo", "V-Open"}}}, "Invalid voucher reference"},
      {"rows",
       {{{"voucherId", 40}, {"voucherNo", "V-Open"}, {"originalNo", "V-Open"}},
        {{"voucherId", 40}, {"voucherNo", "V-Open"}, {"originalNo", "V-Open"}}},
       "Invalid voucher reference"},
  };
  for (const auto& [key, value, failure] : cases) {
    Json body = good;
    body.erase("minBillAmount");
    body["minBillAmount"] = good["minBillAmount"];
    body[key] = value;
    EXPECT_EQ(body_failure(post("/save_vouchers", body), "save_vouchers"), failure) << key << "=" << value;
  }
  Json missing_minimum = good;
  missing_minimum.erase("minBillAmount");
  EXPECT_EQ(body_failure(post("/save_vouchers", missing_minimum), "save_vouchers"), "Invalid voucher changes");
}

TEST_F(VoucherBatchApi, SingleDeletesKeepTheHeaderInStep) {
  ASSERT_EQ(saved(batch("DEL-1", {"X-1", "X-2", "X-3"}))["batchId"], "HD-7");
  ASSERT_TRUE(db->run_isql("UPDATE SL_PT SET CANCELLED=TRUE WHERE DOCNO='X-3'; COMMIT;"));
  // Sends the key and the number together. Both must fit the stored voucher, so a screen that is
  // out of date cannot delete a different one.
  const auto remove = [&](std::int64_t id, const char* number) {
    return post("/delete_voucher_batch", Json{{"batchId", "HD-7"}, {"voucherId", id}, {"voucherNo", number}});
  };
  EXPECT_EQ(remove(62, "X-1").text, R"({"status":0,"deleted":1})");
  // The header's QUANTITY follows the delete: three saved, one gone, two left.
  EXPECT_EQ(scalar("SELECT QUANTITY FROM VOUCHER_HD WHERE DOCKEY=7"), 2);
  EXPECT_EQ(body_failure(remove(64, "X-3"), "delete_voucher_batch"),
            "Voucher was used, cancelled, or changed. Refresh and try again.");
  // Key 63 exists and is unused, but its number is X-2. The mismatch alone is enough to refuse.
  EXPECT_EQ(body_failure(remove(63, "X-9"), "delete_voucher_batch"),
            "Voucher was used, cancelled, or changed. Refresh and try again.");
  EXPECT_EQ(remove(63, "X-2").text, R"({"status":0,"deleted":1})");
  // The cancelled voucher still counts.
  EXPECT_EQ(scalar("SELECT QUANTITY FROM VOUCHER_HD WHERE DOCKEY=7"), 1);
  // X-3 has to be made valid again so that the last voucher of the batch can be deleted.
  ASSERT_TRUE(db->run_isql("UPDATE SL_PT SET CANCELLED=FALSE WHERE DOCNO='X-3'; COMMIT;"));
  EXPECT_EQ(remove(64, "X-3").text, R"({"status":0,"deleted":1})");
  // With the last voucher gone the header goes too. A repeat of the same delete then reports the
  // missing batch, not the missing voucher, because the batch is looked up first.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM VOUCHER_HD WHERE DOCKEY=7"), 0);
  EXPECT_EQ(body_failure(remove(64, "X-3"), "delete_voucher_batch"), "Voucher batch no longer exists");

  // A voucherId that is present but unusable must be refused, null included. Taking it as absent
  // would turn the delete of one voucher into that of the whole batch.
  for (const Json& voucher_id : {Json(0), Json(-3), Json("62"), Json(nullptr), Json(1.5)}) {
    EXPECT_EQ(body_failure(post("/delete_voucher_batch",
                                Json{{"batchId", "HD-7"}, {"voucherId", voucher_id}, {"voucherNo", "X-1"}}),
                           "delete_voucher_batch"),
              "Invalid voucher ID")
        << voucher_id;
  }
  // With a voucherId the number is required as well; its absence gets the same message.
  EXPECT_EQ(
      body_failure(post("/delete_voucher_batch", Json{{"batchId", "HD-7"}, {"voucherId", 62}}), "delete_voucher_batch"),
      "Invalid voucher ID");
  // An empty id, one with a blank, and one of 21 letters, a byte over the limit.
  for (const char* batch_id : {"", "HAS SPACE", "ABCDEFGHIJKLMNOPQRSTU"}) {
    EXPECT_EQ(body_failure(post("/delete_voucher_batch", Json{{"batchId", batch_id}}), "delete_voucher_batch"),
              "Invalid voucher batch ID")
        << batch_id;
  }
}

TEST_F(VoucherBatchApi, AWholeBatchGoesOnlyWhileEveryVoucherIsUnusedAndValid) {
  ASSERT_EQ(saved(batch("WHOLE-1", {"W-1", "W-2"}))["batchId"], "HD-7");
  // The second save takes header key 8, the next after 7.
  ASSERT_EQ(saved(batch("WHOLE-2", {"W-3", "W-4"}))["batchId"], "HD-8");
  // A plain batch of three without a header.
  ASSERT_TRUE(db->run_isql(
      "INSERT INTO SL_PT (DOCKEY, DOCNO, DOCDATE, EXPIREDATE, FROMDOCTYPE, FROMDOCNO, VOUCHERVALUE, VALUETYPE, "
      "CANCELLED) "
      "VALUES (900, 'PL-1', CURRENT_DATE, CURRENT_DATE + 5, 'VC', 'PLAIN-A', 5, 1, FALSE);"
      "INSERT INTO SL_PT (DOCKEY, DOCNO, DOCDATE, EXPIREDATE, FROMDOCTYPE, FROMDOCNO, VOUCHERVALUE, VALUETYPE) "
      "VALUES (901, 'PL-2', CURRENT_DATE, CURRENT_DATE + 5, 'VC', 'PLAIN-A', 5, 1);"
      "INSERT INTO SL_PT (DOCKEY, DOCNO, DOCDATE, EXPIREDATE, FROMDOCTYPE, FROMDOCNO, VOUCHERVALUE, VALUETYPE) "
      "VALUES (902, 'PL-3', CURRENT_DATE, CURRENT_DATE, 'VC', 'PLAIN-B', 5, 1);"
      "UPDATE SL_PT SET USEDBYDOCTYPE='CS', USEDBYDOCNO='CS-00300' WHERE DOCNO='W-4'; COMMIT;"));

  // Without a voucherId the request means the whole batch.
  const auto remove = [&](const char* batch_id) { return post("/delete_voucher_batch", Json{{"batchId", batch_id}}); };
  // W-4 is used, and that blocks the delete of W-3 as well.
  EXPECT_EQ(body_failure(remove("HD-8"), "delete_voucher_batch"),
            "Cannot delete: one or more vouchers have been used or cancelled");
  // PL-3 expires today, and that already counts as reached: a voucher must expire tomorrow or
  // later for its batch to be deleted.
  EXPECT_EQ(body_failure(remove("PLAIN-B"), "delete_voucher_batch"),
            "Cannot delete: one or more vouchers have reached their expiry date");
  EXPECT_EQ(body_failure(remove("NO-SUCH"), "delete_voucher_batch"), "Voucher batch no longer exists");
  EXPECT_EQ(body_failure(remove("HD-999"), "delete_voucher_batch"), "Voucher batch no longer exists");
  // The two vouchers of WHOLE-2 and the one of PLAIN-B are still there after the refusals.
  EXPECT_EQ(count("FROMDOCNO IN ('WHOLE-2', 'PLAIN-B')"), 3);

  EXPECT_EQ(remove("HD-7").text, R"({"status":0,"deleted":2})");
  EXPECT_EQ(count("FROMDOCNO='WHOLE-1'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM VOUCHER_HD WHERE DOCKEY=7"), 0);
  // PLAIN-A has two vouchers and no header. PL-2 was inserted without a value for CANCELLED and
  // must still count as not cancelled.
  EXPECT_EQ(remove("PLAIN-A").text, R"({"status":0,"deleted":2})");
  EXPECT_EQ(count("FROMDOCNO='PLAIN-A'"), 0);
}

TEST(KeyedLocks, HoldersOfOneKeyFollowEachOtherAndOtherKeysRunAlongside) {
  KeyedLocks locks;
  std::atomic<bool> second_held = false;
  // Declared outside the block so that it can be joined after the block has given up B-1. A join
  // inside would wait for a thread that is itself waiting for the lock.
  std::thread second;
  {
    auto held = locks.hold("B-1");
    second = std::thread([&] {
      auto mine = locks.hold("B-1");
      second_held = true;
    });
    // Another key is free while B-1 is held.
    { auto other = locks.hold("B-2"); }
    // Gives the second thread time to get the lock if nothing held it back. A slow start of that
    // thread cannot fail the check, since the flag then stays false too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_held);
  }
  // B-1 was released at the end of the block, so the second thread can go on and the join returns.
  // The flag then proves that it did get the lock.
  second.join();
  EXPECT_TRUE(second_held);
  // The key is free again.
  { auto again = locks.hold("B-1"); }
}

}  // namespace
}  // namespace vontrel::accounting::loyalty
